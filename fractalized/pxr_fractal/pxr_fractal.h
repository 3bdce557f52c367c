// Band-limited fractal noise: octaves of smoothstepped host noise whose weights fall off with a
// fractal-dimension law modulated by erosion. Each octave fades to the mean 0.5 as its filter
// footprint approaches one noise cell, and the sum stops once the weights become negligible.
#pragma once

#include <cmath>

#include "numeric.h"
#include "rix/services.h"

namespace tessera {

struct PxrFractalParams {
    int layers = 6;  // octaves; at least one is evaluated
    float frequency = 1.f, lacunarity = 2.f, dimension = 1.f, erosion = 0.f;
    float variation = 0.f;  // the seed every noise lookup takes
};

// One octave at p, frequency fo, footprint r: the noise faded towards 0.5 as r grows from 0.25
// to 1, and 0.5 without a lookup from 1 on (a NaN footprint takes the noise).
inline float bandLimitedSample(RtPoint3 p, float fo, float r, float variation,
                               const RixShadeFunctions& sf) {
    if (r >= 1.f) return 0.5f;
    const RtPoint3 q = p * fo;
    const float n = smoothstep(0.2f, 0.8f, sf.Noise(&q, variation));
    return lerp(n, 0.5f, smoothstep(0.25f, 1.f, r));
}

// The octave frequencies and dimension-law weights (without erosion) of one setting of
// frequency, lacunarity and dimension, for its first kMax octaves: computed once per batch for
// the first point's setting and shared by every point with the same bits, the usual case,
// instead of a power per octave and point.
struct OctaveWeights {
    static constexpr int kMax = 32;
    float frequency = 0.f, lacunarity = 0.f, dimension = 0.f;
    int count = 0;  // octaves 1 to count - 1 have entries
    float fo[kMax] = {}, w[kMax] = {};

    static OctaveWeights of(const PxrFractalParams& f) {
        OctaveWeights t;
        t.frequency = f.frequency, t.lacunarity = f.lacunarity, t.dimension = f.dimension;
        const float exponent = 3.f - 2.f * f.dimension;
        float fo = f.frequency;
        t.count = f.layers < kMax ? (f.layers > 1 ? f.layers : 1) : kMax;
        for (int k = 1; k < t.count; ++k) {
            fo = fo * f.lacunarity;
            t.fo[k] = fo;
            t.w[k] = 1.f / std::pow(fo, exponent + 0.f);
        }
        return t;
    }
    bool serves(const PxrFractalParams& f) const {
        return sameBits(f.frequency, frequency) && sameBits(f.lacunarity, lacunarity) &&
               sameBits(f.dimension, dimension);
    }
};

// The weighted mean of the octaves at Q. Octave 0's footprint is the layer's radius; the later
// octaves' footprints come from the manifold's own radius. Octaves the table holds for this
// setting take its frequency, and its weight where erosion leaves the exponent alone.
inline float pxrFractal(const PxrFractalParams& f, RtPoint3 Q, float layerRadius,
                        float manifoldRadius, const OctaveWeights& table,
                        const RixShadeFunctions& sf) {
    const int tabled = table.serves(f) ? table.count : 1;
    float fo = f.frequency;
    float v = bandLimitedSample(Q, fo, layerRadius * fo, f.variation, sf);
    float s = 1.f;
    const float exponent = 3.f - 2.f * f.dimension;
    for (int k = 1; k < f.layers; ++k) {
        fo = k < tabled ? table.fo[k] : fo * f.lacunarity;
        const float e = lerpAtRatio(-f.erosion, f.erosion, v, s);
        const float w = k < tabled && e == 0.f ? table.w[k] : 1.f / std::pow(fo, exponent + e);
        if (w < 0.01f) break;
        v = v + w * bandLimitedSample(Q, fo, manifoldRadius * fo, f.variation, sf);
        s = s + w;
    }
    return v / s;
}

}  // namespace tessera
