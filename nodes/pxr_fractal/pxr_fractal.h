// Band-limited fractal noise: octaves of smoothstepped host noise whose weights fall off with a
// fractal-dimension law modulated by erosion. Each octave fades to the mean 0.5 as its filter
// footprint approaches one noise cell, and the sum stops once the weights become negligible.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include <tessera/framework/generator.h>
#include <tessera/framework/lanes.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/octaves.h>
#include <tessera/framework/rix/services.h>

namespace tessera {

struct PxrFractalParams {
    int layers = 6;  // octaves; at least one is evaluated
    float frequency = 1.f, lacunarity = 2.f, dimension = 1.f, erosion = 0.f;
    float variation = 0.f;  // the seed every noise lookup takes
};

// One octave's sample from its noise value x and its footprint r: the noise faded towards 0.5 as
// r grows from 0.25 to 1, and 0.5 without a lookup from 1 on (a NaN footprint takes the noise).
inline float bandLimitedSample(float x, float r) {
    if (r >= 1.f) return 0.5f;
    return lerp(smoothstep(0.2f, 0.8f, x), 0.5f, smoothstep(0.25f, 1.f, r));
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

// One point's octaves (sumOctaves), whose weighted mean is the value. Octave k looks up Q * fo_k
// with footprint radius * fo_k: octave 0's radius is the layer's, the later octaves' the
// manifold's own. Octaves the table holds for this setting take its frequency, and its weight
// where erosion leaves the exponent alone. The sum ends at the first weight below 0.01.
class PxrFractalSum {
public:
    PxrFractalSum(const PxrFractalParams& f, RtPoint3 Q, float layerRadius, float manifoldRadius,
                  const OctaveWeights& table)
        : m_f(f),
          m_Q(Q),
          m_manifoldRadius(manifoldRadius),
          m_table(table),
          m_tabled(table.serves(f) ? table.count : 1),
          m_fo(f.frequency),
          m_r(layerRadius * f.frequency) {}
    bool next(int k) {
        if (k == 0) return true;  // at least one octave
        if (k >= capped(m_f.layers, kMaxOctaves)) return false;
        m_fo = k < m_tabled ? m_table.fo[k] : m_fo * m_f.lacunarity;
        const float e = lerpAtRatio(-m_f.erosion, m_f.erosion, m_v, m_s);
        m_w = k < m_tabled && e == 0.f ? m_table.w[k] : 1.f / std::pow(m_fo, m_exponent + e);
        m_r = m_manifoldRadius * m_fo;
        return !(m_w < 0.01f);
    }
    // No lookup where the footprint is 1 or more: the sample is then 0.5.
    OctaveLookup lookup() {
        if (m_r >= 1.f) return kNoLookup;
        m_q = m_Q * m_fo;
        return {&m_q, m_f.variation};
    }
    void add(int k, float x) {
        const float sample = bandLimitedSample(x, m_r);
        if (k == 0) {
            m_v = sample;
            return;
        }
        m_v = m_v + m_w * sample;
        m_s = m_s + m_w;
    }
    float value() const { return m_v / m_s; }

private:
    const PxrFractalParams& m_f;
    const RtPoint3 m_Q;
    const float m_manifoldRadius;
    const OctaveWeights& m_table;
    const int m_tabled;  // octaves 1 to m_tabled - 1 are in the table
    const float m_exponent = 3.f - 2.f * m_f.dimension;
    float m_fo, m_r;             // octave k's frequency and footprint
    RtPoint3 m_q{};              // octave k's lookup point
    float m_w = 1.f;             // octave k's weight
    float m_v = 0.f, m_s = 1.f;  // the running value and weight sum
};

// The weighted mean of the octaves at Q, with footprints from the layer's radius (octave 0) and
// the manifold's (the later octaves).
inline float pxrFractal(const PxrFractalParams& f, RtPoint3 Q, float layerRadius,
                        float manifoldRadius, const OctaveWeights& table,
                        const RixShadeFunctions& sf) {
    return sumOctaves(PxrFractalSum(f, Q, layerRadius, manifoldRadius, table), sf);
}

// The octaves every point of one setting sums alike when it has no erosion. The change e of a
// weight's exponent is then 0 wherever the running value over the weight sum is finite, so every
// weight is the table's, the sum ends at the same octave, and the final weight sum is one number
// for all such points. The quotient is finite wherever the running value is, if each weight sum
// a later octave divides by is finite and at least 1 in magnitude (of() checks those; otherwise
// nothing is shared). And a running value that is not finite stays so through every later sum,
// so one test of the final value tells whether every quotient on the way was finite.
struct SharedOctaves {
    int layers = 0;
    int summed = 0;  // octaves summed, from 0; 0 when the setting shares none
    float weightSum = 1.f;

    static SharedOctaves of(const PxrFractalParams& f, const OctaveWeights& table) {
        float s = 1.f;
        int k = 1;
        for (; k < table.count; ++k) {
            if (!(std::isfinite(s) && std::fabs(s) >= 1.f)) return {};
            if (table.w[k] < 0.01f) break;
            s = s + table.w[k];
        }
        // Octaves past the table's last would take weights of their own.
        if (k == table.count && f.layers > OctaveWeights::kMax) return {};
        return {f.layers, k, s};
    }
    // Whether the point with setting f sums these octaves (while its running value is finite).
    bool serves(const PxrFractalParams& f, const OctaveWeights& table) const {
        return summed > 0 && f.layers == layers && f.erosion == 0.f && table.serves(f);
    }
};

// bandLimitedSample's value from the noise value x and the footprint r, with selects where it
// branches; of single values or of lanes. bandLimitedSample keeps its own plain form: it is what
// the batch sums are tested against.
template <class T>
TESSERA_LANES_INLINE T fadedSample(T x, T r) {
    const T faded =
        lerp(smoothstepRising(0.2f, 0.8f, x), T{} + 0.5f, smoothstepRising(0.25f, 1.f, r));
    return r >= 1.f ? T{} + 0.5f : faded;
}

// One shared octave for n points, from each point's noise value x and footprint radius * fo,
// eight points at a time. The first octave sets the running values v; every later one adds w
// times its sample.
template <bool First>
TESSERA_SIMD_CLONES void addSharedOctave(const float* x, const float* radius, float fo, float w,
                                         int n, float* v) {
    int i = 0;
    if constexpr (kFastPaths)
        for (; i + kFloatLanes <= n; i += kFloatLanes) {
            const FloatLanes sample = fadedSample(loadLanes(x + i), loadLanes(radius + i) * fo);
            storeLanes(v + i, First ? sample : loadLanes(v + i) + w * sample);
        }
    for (; i < n; ++i) {
        const float sample = fadedSample(x[i], radius[i] * fo);
        v[i] = First ? sample : v[i] + w * sample;
    }
}

// The octave sums of a batch (sumOctavesOverBatch): the points of the first point's setting
// without erosion share its octaves (SharedOctaves). Per point, in the batch's memory: the octave's
// lookup point, Q * fo, made for every point in one pass, and its running value v, to which each
// octave adds its band-limited samples eight points at a time in vector lanes. Without a radius
// (the host gave none) every footprint is 0.
class PxrFractalSums {
public:
    PxrFractalSums(const PxrFractalParams& first, const PointBatch& pts)
        : m_table(OctaveWeights::of(first)),
          m_shared(SharedOctaves::of(first, m_table)),
          m_pts(pts) {}
    template <class Memory>
    bool allocate(const Memory& memory) {
        const int n = m_pts.n;
        if (m_shared.summed <= 0 || !allocateArrays(memory, n, m_q, m_v)) return false;
        if (m_pts.radius && m_pts.manifoldRadius) return true;
        if (!allocateArrays(memory, n, m_zeros)) return false;
        std::fill(m_zeros, m_zeros + n, 0.f);
        return true;
    }
    bool shares(const PxrFractalParams& f) const { return m_shared.serves(f, m_table); }
    bool next(int k) {
        if (k >= m_shared.summed) return false;
        m_k = k;
        m_fo = k == 0 ? m_table.frequency : m_table.fo[k];
        const float* radius = k == 0 ? m_pts.radius : m_pts.manifoldRadius;
        m_radius = radius ? radius : m_zeros;
        for (int i = 0; i < m_pts.n; ++i) m_q[i] = m_pts.Q[i] * m_fo;
        return true;
    }
    // No lookup where the footprint is 1 or more: the sample is then 0.5.
    OctaveLookup lookup(int i, const PxrFractalParams& own) const {
        if (m_radius[i] * m_fo >= 1.f) return kNoLookup;
        return {&m_q[i], own.variation};
    }
    template <class SettingAt>
    void add(const float* x, const int*, const SettingAt&) {
        if (m_k == 0)
            addSharedOctave<true>(x, m_radius, m_fo, 0.f, m_pts.n, m_v);
        else
            addSharedOctave<false>(x, m_radius, m_fo, m_table.w[m_k], m_pts.n, m_v);
    }
    // A running value that is not finite took weights of its own: the point is summed alone.
    std::optional<float> value(int i) const {
        if (!std::isfinite(m_v[i])) return std::nullopt;
        return m_v[i] / m_shared.weightSum;
    }
    float alone(const PxrFractalParams& own, int i, const RixShadeFunctions& sf) const {
        const float R = m_pts.radius ? m_pts.radius[i] : 0.f;
        const float manifoldR = m_pts.manifoldRadius ? m_pts.manifoldRadius[i] : 0.f;
        return pxrFractal(own, m_pts.Q[i], R, manifoldR, m_table, sf);
    }

private:
    const OctaveWeights m_table;
    const SharedOctaves m_shared;
    const PointBatch& m_pts;
    int m_k = 0;
    float m_fo = 0.f;                 // octave k's frequency
    const float* m_radius = nullptr;  // octave k's radius per point
    RtPoint3* m_q = nullptr;          // octave k's lookup point per point
    float* m_v = nullptr;
    float* m_zeros = nullptr;
};

// pxrFractal at every point of a batch; at(i) is point i's setting. memory (null for none) gives
// the scratch arrays: memory->get<T>(n) gives n elements.
template <class SettingAt, class Memory, class Out>
void pxrFractalPoints(const SettingAt& at, const PointBatch& pts, const Memory* memory,
                      const RixShadeFunctions& sf, const Out& out) {
    sumOctavesOverBatch<PxrFractalSums>(at, pts, memory, sf, out);
}

}  // namespace tessera
