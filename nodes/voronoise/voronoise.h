// Voronoise: each point takes a weighted average of the random values of the 64 cells around
// it, each weight falling off with the distance to the cell's feature point; octaves of it are
// summed and faded to 0.5 as the filter width grows.
#pragma once

#include <cmath>

#include <tessera/framework/cell_cache.h>
#include <tessera/framework/counts.h>
#include <tessera/framework/numeric.h>

namespace tessera {

// The fall-off exponent of a smoothness: 1 + 63 (1 - smoothness)^4, the difference taken in
// double precision. Smoothness 1 gives 1 (a soft blend), 0 gives 64 (near-flat cells).
inline float falloffExponent(float smoothness) {
    const float sharpness = static_cast<float>(1.0 - double(smoothness));
    return 1.f + 63.f * std::pow(sharpness, 4.f);
}

// Marks an exponent that each point computes from its own smoothness.
constexpr float kExponentPerPoint = -1.f;

struct VoronoiseParams {
    float frequency = 1.f;
    int octaves = 3;
    float gain = 0.5f;
    float lacunarity = 2.f;
    bool turbulent = false;
    float jitter = 0.f;
    float smoothness = 1.f;
    float exponent = 1.f;  // the batch's fall-off exponent, or kExponentPerPoint
};

// The smallest squared distance whose square root reaches 1.414, the end of the fall-off: a
// cell at least this far weighs (1 - 1)^k, so neither the root nor the ramp is needed for it.
inline constexpr float kFalloffEndSquared = 0x1.ffd86ap+0f;

// The lattice point B = floor(P + 0.5) the blend's 64 cells surround.
inline RtPoint3 blendAnchor(RtPoint3 P) {
    return {std::floor(P.x + 0.5f), std::floor(P.y + 0.5f), std::floor(P.z + 0.5f)};
}

// The blend of the 64 cells B + g, g in {-2..1}^3, around P + 0.5. A cell's random vector R
// moves its feature point by R j from the lattice point and its first component is the cell's
// value. The weight of a cell is (1 - smoothstep(0, 1.414, d))^k at distance d.
template <class VectorValue>
inline float cellBlend(RtPoint3 P, float jitter, float k, const VectorValue& cellVector) {
    const RtPoint3 A{P.x + 0.5f, P.y + 0.5f, P.z + 0.5f};
    const RtPoint3 B = blendAnchor(P);
    const RtFloat3 f = A - B;
    // The 64 lookups first, as in the Worley search: they are calls the compiler cannot see
    // into (or reads of a per-batch cache), and the weighting loop then keeps its sums in
    // registers.
    RtFloat3 R[64];
    fetchNeighbourhood<BlendCells>(cellVector, B, R);

    const float farWeight = k == 1.f ? 0.f : std::pow(0.f, k);
    float S = 0.f, W = 0.f;
    int c = 0;
    for (float z = -2.f; z <= 1.f; z += 1.f)
        for (float y = -2.f; y <= 1.f; y += 1.f)
            for (float x = -2.f; x <= 1.f; x += 1.f, ++c) {
                const RtFloat3 dv{((x - f.x) + R[c].x * jitter) + 0.5f,
                                  ((y - f.y) + R[c].y * jitter) + 0.5f,
                                  ((z - f.z) + R[c].z * jitter) + 0.5f};
                const float squared = dot(dv, dv);
                float w = farWeight;
                if (!(squared >= kFalloffEndSquared)) {
                    const float d = std::sqrt(squared);
                    const float base = clamp(
                        static_cast<float>(1.0 - double(smoothstep(0.f, 1.414f, d))), 0.f, 1.f);
                    // powf(x, 1) is x exactly; the default smoothness skips the call.
                    w = k == 1.f ? base : std::pow(base, k);
                }
                S = S + R[c].x * w;
                W = W + w;
            }
    return W != 0.f ? S / W : 0.00001f;
}

// The octave sum at Q with filter radius Qradius, blend(o, P) giving octave o's blend at its
// position P. Octaves whose filter width reaches 1 count as 0.5 without a blend; the sum stops
// once the amplitude falls below 0.001. When no octave contributes the value is 0.5, the value of
// a fully faded octave.
template <class Blend>
inline float octaveSum(const VoronoiseParams& p, RtPoint3 Q, float Qradius, const Blend& blend) {
    RtPoint3 P{Q.x * p.frequency, Q.y * p.frequency, Q.z * p.frequency};
    float fw = Qradius * p.frequency;
    float a = 1.f, S = 0.f, W = 0.f;
    for (int o = 0; o < capped(p.octaves, kMaxOctaves); ++o) {
        a = a * p.gain;
        if (a < 0.001f) break;
        float val = 0.5f;
        if (fw < 1.f) val = lerp(blend(o, P), 0.5f, smoothstep(0.25f, 1.f, fw));
        if (p.turbulent) val = std::fabs(1.f - 2.f * val);
        S = S + a * val;
        P = P * p.lacunarity;
        fw = fw * p.lacunarity;
        W = W + a;
    }
    return W == 0.f ? 0.5f : S / W;
}

// Voronoise at Q; octaveCells(o) gives octave o's cell vectors (a source, or a per-batch cache).
template <class OctaveCells>
inline float voronoise(const VoronoiseParams& p, RtPoint3 Q, float Qradius,
                       const OctaveCells& octaveCells) {
    const float k = p.exponent == kExponentPerPoint ? falloffExponent(p.smoothness) : p.exponent;
    return octaveSum(p, Q, Qradius,
                     [&](int o, RtPoint3 P) { return cellBlend(P, p.jitter, k, octaveCells(o)); });
}

// The blend anchor octave o of the sum at Q uses, or NaN when that octave makes no lookup.
inline RtPoint3 octaveAnchor(const VoronoiseParams& p, RtPoint3 Q, float Qradius, int octave) {
    RtPoint3 anchor{NAN, NAN, NAN};
    octaveSum(p, Q, Qradius, [&](int o, RtPoint3 P) {
        if (o == octave) anchor = blendAnchor(P);
        return 0.5f;
    });
    return anchor;
}

}  // namespace tessera
