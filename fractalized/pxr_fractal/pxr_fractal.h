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
    float variation = 0.f;  // the fourth coordinate of every noise lookup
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

// The weighted mean of the octaves at Q. Octave 0's footprint is the layer's radius; the later
// octaves' footprints come from the manifold's own radius.
inline float pxrFractal(const PxrFractalParams& f, RtPoint3 Q, float layerRadius,
                        float manifoldRadius, const RixShadeFunctions& sf) {
    float fo = f.frequency;
    float v = bandLimitedSample(Q, fo, layerRadius * fo, f.variation, sf);
    float s = 1.f;
    const float exponent = 3.f - 2.f * f.dimension;
    for (int k = 1; k < f.layers; ++k) {
        fo = fo * f.lacunarity;
        const float e = lerp(-f.erosion, f.erosion, v / s);
        const float w = 1.f / std::pow(fo, exponent + e);
        if (w < 0.01f) break;
        v = v + w * bandLimitedSample(Q, fo, manifoldRadius * fo, f.variation, sf);
        s = s + w;
    }
    return v / s;
}

}  // namespace tessera
