// Waves: a periodic wave along one coordinate of space (an axis, the distance from a centre or
// an angle around an axis), with square, triangle and smooth cells whose edges and levels can
// be jittered per cell by cell noise, or host noise and cell noise along the coordinate.
#pragma once

#include <cmath>
#include <cstdint>

#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/services.h>

namespace tessera {

enum WaveShape : int {
    kSquare = 0,
    kTriangle = 1,
    kSmooth = 2,
    kNoiseWave = 3,
    kCellNoiseWave = 4
};

struct WaveParams {
    float seed = 0.f;  // the seed every lookup takes
    int shape = kSquare;
    int domain = 0;
    float shapeFactor = 0.f;   // bias of the cell ramp, or gain of the noise
    float freqVariance = 0.f;  // jitter of the cell edges
    float ampVariance = 0.f;   // jitter of the cell levels
    float min = 0.f, max = 1.f;
    float frequency = 2.f;  // waves per unit
    float velocity = 0.f;   // subtracted from the coordinate
};

// The coordinate of Q the wave runs along. The radial and angular domains centre on
// (-1, -1, -1). A code outside 0-6 selects no coordinate and gives 0, the same for every
// point, so that no result depends on the order of the points.
inline float waveCoordinate(int domain, RtPoint3 Q, float frequency) {
    const RtPoint3 v{Q.x + 1.f, Q.y + 1.f, Q.z + 1.f};
    const float k = 2.f * frequency;
    const RtPoint3 s{v.x * k, v.y * k, v.z * k};
    const auto around = [k](float y, float x) {
        const float angle = std::atan2(y, x);
        return static_cast<float>(double(k) * (double(angle) + 3.141592653589793) /
                                  double(6.2831855f));
    };
    switch (domain) {
        case 0:
            return s.x;
        case 1:
            return s.y;
        case 2:
            return s.z;
        case 3:
            return std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        case 4:
            return around(v.y, v.x);
        case 5:
            return around(v.z, v.y);
        case 6:
            return around(v.z, v.x);
        default:
            return 0.f;
    }
}

// The gain curve of the noise wave: c = g clamped to [0.0001, 0.999], unclamped result.
inline float waveGain(float g, float x) {
    const float c = clamp(g, 0.0001f, 0.999f);
    const float t = (1.f / c - 2.f) * (1.f - 2.f * x);
    return x < 0.5f ? x / (t + 1.f) : (t - x) / (t - 1.f);
}

// Whether the remainder of c divided by 2, truncating and with the sign of c, is at least 1:
// whether c is positive with an odd integer part. Every float from 2^24 on is an even integer,
// and NaN and infinity have no remainder; below that the integer part's low bit says it,
// without a division.
inline bool isPositiveOdd(float c) {
    return c > 0.f && c < 16777216.f && (static_cast<std::int32_t>(c) & 1) != 0;
}

// The square, triangle or smooth wave of d: unit cells with jittered edges, mirrored on odd
// cells, biased, shaped and with jittered levels. A zero divisor (edges jittered onto each
// other, or a bias that meets a zero denominator) leaves no finite value: the wave is then 0,
// as a NaN or infinity would poison everything downstream.
inline float cellWave(int shape, float d, float a, float fv, float av, float seed,
                      const RixShadeFunctions& sf) {
    const auto C = [&sf, seed](float c) {
        const RtPoint3 p{c, c, c};
        return sf.CellNoise(&p, seed);
    };
    const auto edge = [&C, fv](float c) {
        return static_cast<float>((double(C(c)) - 0.5) * double(fv));
    };
    float cell = std::floor(d), next = cell + 1.f, f = d - cell;

    if (fv != 0.f) {
        float e0 = edge(cell);
        float e1 = static_cast<float>((double(C(next)) - 0.5) * double(fv) + 1.0);
        if (shape != kSquare) {  // a point outside its cell's jittered edges joins its neighbour
            if (e0 > f) {
                cell = cell - 1.f, next = next - 1.f, f = f + 1.f;
                e1 = e0 + 1.f;
                e0 = edge(cell);
            } else if (f > e1) {
                cell = cell + 1.f, next = next + 1.f, f = f - 1.f;
                e0 = e1 - 1.f;
                e1 = static_cast<float>((double(C(next)) - 0.5) * double(fv) + 1.0);
            }
        }
        f = (f - e0) / (e1 - e0);
    }

    // Odd cells run backwards; the truncating remainder never marks a negative cell odd.
    if (isPositiveOdd(cell)) {
        cell = cell + 1.f, next = next - 1.f;
        f = 1.f - f;
    }

    const float af = a * f;
    if (a < 0.f)
        f = static_cast<float>(double(f + af) / (1.0 + double(af)));
    else if (a > 0.f)
        f = static_cast<float>(double(f) / ((1.0 - double(a)) + double(af)));
    // Every shape alike: the square's step would otherwise read an undefined ramp as 1.
    if (!std::isfinite(f)) return 0.f;

    if (shape == kSquare)
        f = step(0.5f, f);
    else if (shape == kSmooth)
        f = static_cast<float>(double(f) * (double(f) * (3.0 - 2.0 * double(f))));

    if (av != 0.f) {
        const float g0 = static_cast<float>(double(C(cell + 2.f) * av) * 0.5);
        const float g1 = static_cast<float>(double(C(next + 2.f) * av) * 0.5);
        f = static_cast<float>(double(g0) + double(f) * ((1.0 - double(g0)) - double(g1)));
    }
    return std::isfinite(f) ? f : 0.f;
}

// The wave value (0 to 1 for noise in [0, 1]) of d for the shape; a code outside 0-4 gives 0.
inline float waveValue(const WaveParams& w, float d, const RixShadeFunctions& sf) {
    switch (w.shape) {
        case kSquare:
        case kTriangle:
        case kSmooth:
            return cellWave(w.shape, d, w.shapeFactor, w.freqVariance, w.ampVariance, w.seed, sf);
        case kNoiseWave: {
            const RtPoint3 p{d, d, d};
            const float n = sf.Noise(&p, w.seed);
            if (w.shapeFactor == 0.f) return n;
            return waveGain(static_cast<float>(0.5 * (1.0 + double(w.shapeFactor))), n);
        }
        case kCellNoiseWave: {
            const RtPoint3 p{d, d, d};
            return sf.CellNoise(&p, w.seed);
        }
        default:
            return 0.f;
    }
}

// The wave at Q mapped into [min, max].
inline float waves(const WaveParams& w, RtPoint3 Q, const RixShadeFunctions& sf) {
    const float d = waveCoordinate(w.domain, Q, w.frequency) - w.velocity;
    return w.min + waveValue(w, d, sf) * (w.max - w.min);
}

}  // namespace tessera
