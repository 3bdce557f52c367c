// Ridged multifractal: octaves of host noise, each folded into a ridge (offset - |2n - 1|)
// raised to a power and weighted by the previous octave's signal, so detail gathers on ridges.
#pragma once

#include <cmath>

#include "numeric.h"
#include "rix/services.h"

namespace tessera {

struct RidgedParams {
    float seed = 0.f;  // the seed every noise lookup takes
    float h = 0.8f;    // octave k is weighted by lacunarity^(-k h)
    float lacunarity = 2.5f;
    int octaves = 7;
    float offset = 0.9f, sharpness = 4.f, threshold = 10.f;
};

// One octave's ridge signal at p. A negative base with a fractional sharpness has no real power;
// the signal is then 0 rather than a NaN that would spread through the sum and downstream.
// Every real power, also of a negative base with an integral sharpness, is kept as it is.
inline float ridgeSignal(RtPoint3 p, const RidgedParams& r, const RixShadeFunctions& sf) {
    float s = 2.f * sf.Noise(&p, r.seed) - 1.f;
    s = std::fabs(s);
    s = r.offset - s;
    s = std::pow(s, r.sharpness);
    return std::isnan(s) ? 0.f : s;
}

// The octave amplitudes lacunarity^(-k h) of one setting of lacunarity and h, for its first
// kMax octaves: computed once per batch for the first point's setting and shared by every point
// with the same bits, the usual case, instead of a power per octave and point.
struct OctaveAmplitudes {
    static constexpr int kMax = 32;
    float lacunarity = 0.f, h = 0.f;
    int count = 0;  // octaves 1 to count - 1 have entries
    float fk[kMax] = {};

    static OctaveAmplitudes of(const RidgedParams& r) {
        OctaveAmplitudes t;
        t.lacunarity = r.lacunarity, t.h = r.h;
        t.count = r.octaves < kMax ? (r.octaves > 1 ? r.octaves : 1) : kMax;
        for (int k = 1; k < t.count; ++k) t.fk[k] = amplitude(r, k);
        return t;
    }
    static float amplitude(const RidgedParams& r, int k) {
        return std::pow(r.lacunarity, static_cast<float>(-k) * r.h);
    }
    bool serves(const RidgedParams& r) const {
        return sameBits(r.lacunarity, lacunarity) && sameBits(r.h, h);
    }
};

// The octave sum at Q. No octave (octaves <= 0) gives 0.
inline float ridgedMultifractal(const RidgedParams& r, RtPoint3 Q, const OctaveAmplitudes& table,
                                const RixShadeFunctions& sf) {
    if (r.octaves <= 0) return 0.f;
    const int tabled = table.serves(r) ? table.count : 1;
    RtPoint3 p = Q;
    float s = ridgeSignal(p, r, sf);
    float sum = s;
    for (int k = 1; k < r.octaves; ++k) {
        const float fk = k < tabled ? table.fk[k] : OctaveAmplitudes::amplitude(r, k);
        p = p * r.lacunarity;
        const float weight = clamp(s * r.threshold, 0.f, 1.f);
        s = ridgeSignal(p, r, sf) * weight;
        sum = sum + s * fk;
    }
    return sum;
}

}  // namespace tessera
