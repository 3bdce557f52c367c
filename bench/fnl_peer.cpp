// The peer's side of the FastNoiseLite lines: nothing here includes the project's headers, so
// this file alone is compiled for the machine's own instruction set.
#include "fnl_peer.h"

#include <FastNoiseLite.h>

namespace tessera::bench::fnl {

namespace {

// Builds one configured FastNoiseLite generator per Kind and sums its noise over a batch of
// points. make chooses the noise and fractal settings, peer keeps the generators for the life of
// the process, and sumOver reads the one that setFrequency changes. The frequency is shared state
// with no lock, so set it before timing starts; until then a generator runs at the library's
// default of 0.01.
FastNoiseLite make(Kind kind) {
    FastNoiseLite noise;
    switch (kind) {
        case Kind::cellular:
        case Kind::cellularFbm:
            noise.SetNoiseType(FastNoiseLite::NoiseType_Cellular);
            noise.SetCellularDistanceFunction(FastNoiseLite::CellularDistanceFunction_Euclidean);
            noise.SetCellularReturnType(FastNoiseLite::CellularReturnType_Distance2Sub);
            noise.SetCellularJitter(0.75f);
            // The plain kind stays at a single octave; this one samples at 1, 2 and 4 times the
            // set frequency.
            if (kind == Kind::cellularFbm) {
                noise.SetFractalType(FastNoiseLite::FractalType_FBm);
                noise.SetFractalOctaves(3);
                noise.SetFractalLacunarity(2.f);
            }
            break;
        case Kind::ridged:
            noise.SetNoiseType(FastNoiseLite::NoiseType_Perlin);
            noise.SetFractalType(FastNoiseLite::FractalType_Ridged);
            noise.SetFractalOctaves(7);
            noise.SetFractalLacunarity(2.5f);
            break;
        case Kind::fbm:
            noise.SetNoiseType(FastNoiseLite::NoiseType_Perlin);
            noise.SetFractalType(FastNoiseLite::FractalType_FBm);
            noise.SetFractalOctaves(6);
            noise.SetFractalLacunarity(2.f);
            break;
        case Kind::perlin:
            noise.SetNoiseType(FastNoiseLite::NoiseType_Perlin);
            break;
    }
    return noise;
}

FastNoiseLite& peer(Kind kind) {
    // Indexed by the enumerator's value, so the order must match Kind: ridged is 2 and picks the
    // third entry.
    static FastNoiseLite peers[] = {make(Kind::cellular), make(Kind::cellularFbm),
                                    make(Kind::ridged), make(Kind::fbm), make(Kind::perlin)};
    return peers[static_cast<int>(kind)];
}

}  // namespace

void setFrequency(Kind kind, float frequency) { peer(kind).SetFrequency(frequency); }

float sumOver(Kind kind, const float* xyz, int n) {
    const FastNoiseLite& noise = peer(kind);
    float sum = 0.f;
    // Each step moves three floats, so xyz must hold 3 * n of them; n = 0 returns 0.
    for (int i = 0; i < n; ++i, xyz += 3) sum += noise.GetNoise(xyz[0], xyz[1], xyz[2]);
    return sum;
}

}  // namespace tessera::bench::fnl
