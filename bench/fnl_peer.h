// FastNoiseLite, a peer library, on the benchmark's points: each kind set up as the node it is
// compared with (frequency, octaves, lacunarity, jitter), compiled on its own with the
// machine's full instruction set, as the plug-ins' own hot loops are.
#pragma once

namespace tessera::bench::fnl {

enum class Kind {
    cellular,     // cellular F2 - F1, Euclidean, as qnPxrWorley's cells
    cellularFbm,  // the same in a 3-octave FBm of lacunarity 2, as qnPxrWorleyFractalizer's layers
    ridged,       // Perlin ridged, 7 octaves of lacunarity 2.5, as qnRidgedMF
    fbm,          // Perlin FBm, 6 octaves of lacunarity 2, as qnPxrFractalFractalizer
    perlin,       // one octave of 3D Perlin noise, as the host's Noise
};

// The frequency each kind lays its noise at: the compared node's default frequency.
void setFrequency(Kind kind, float frequency);

// The peer's noise of the kind summed over n points (x, y, z consecutive floats), so that no call
// can be optimised away.
float sumOver(Kind kind, const float* xyz, int n);

}  // namespace tessera::bench::fnl
