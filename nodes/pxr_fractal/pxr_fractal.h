// Band-limited fractal noise: octaves of smoothstepped host noise whose weights fall off with a
// fractal-dimension law modulated by erosion. Each octave fades to the mean 0.5 as its filter
// footprint approaches one noise cell, and the sum stops once the weights become negligible.
#pragma once

#include <algorithm>
#include <cmath>

#include <tessera/framework/generator.h>
#include <tessera/framework/lanes.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/services.h>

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

// The shared octaves summed over one batch, octave by octave, in the batch's memory (a
// BatchAllocator; memory.get<T>(n) gives n elements): per point whether it shares them, its
// running value v and the octave's noise value. It refers to the table and the points, which
// outlive it.
class SharedOctaveSums {
public:
    template <class Memory>
    SharedOctaveSums(const SharedOctaves& shared, const OctaveWeights& table, const PointBatch& pts,
                     const Memory* memory)
        : m_shared(shared), m_table(table), m_pts(pts) {
        if (shared.summed <= 0 || !memory) return;
        m_noise = memory->template get<float>(pts.n);
        served = memory->template get<int>(pts.n);
        const bool zeros = !pts.radius || !pts.manifoldRadius;
        m_zeros = zeros ? memory->template get<float>(pts.n) : nullptr;
        if (!m_noise || !served || (zeros && !m_zeros)) return;
        if (m_zeros) std::fill(m_zeros, m_zeros + pts.n, 0.f);
        v = memory->template get<float>(pts.n);
    }
    bool ready() const { return v != nullptr; }

    template <class SettingAt>
    void run(const SettingAt& at, const RixShadeFunctions& sf) {
        const int n = m_pts.n;
        for (int i = 0; i < n; ++i) served[i] = m_shared.serves(at(i), m_table);
        // Octave 0's footprint is the layer's radius, the later ones' the manifold's.
        const float* layerRadius = m_pts.radius ? m_pts.radius : m_zeros;
        const float* manifoldRadius = m_pts.manifoldRadius ? m_pts.manifoldRadius : m_zeros;
        lookUp(at, sf, layerRadius, m_table.frequency);
        addSharedOctave<true>(m_noise, layerRadius, m_table.frequency, 0.f, n, v);
        for (int k = 1; k < m_shared.summed; ++k) {
            lookUp(at, sf, manifoldRadius, m_table.fo[k]);
            addSharedOctave<false>(m_noise, manifoldRadius, m_table.fo[k], m_table.w[k], n, v);
        }
    }

    int* served = nullptr;
    float* v = nullptr;

private:
    // The noise value of every point that shares the octave and whose footprint is not at least
    // 1 (NaN included); the others take no lookup (their sample is 0.5, or they are summed alone).
    template <class SettingAt>
    void lookUp(const SettingAt& at, const RixShadeFunctions& sf, const float* radius, float fo) {
        for (int i = 0; i < m_pts.n; ++i) {
            m_noise[i] = 0.5f;
            if (!served[i] || radius[i] * fo >= 1.f) continue;
            const RtPoint3 q = m_pts.Q[i] * fo;
            m_noise[i] = sf.Noise(&q, at(i).variation);
        }
    }

    SharedOctaveSums(const SharedOctaveSums&) = delete;
    SharedOctaveSums& operator=(const SharedOctaveSums&) = delete;

    const SharedOctaves m_shared;
    const OctaveWeights& m_table;
    const PointBatch& m_pts;
    float* m_noise = nullptr;
    float* m_zeros = nullptr;
};

// pxrFractal at every point of a batch; at(i) is point i's setting. The points that share the
// first point's octaves are summed octave by octave over the batch: each octave's noise lookups,
// then its band limiting and sum in vector lanes, the same operations in the same order. The
// others, those whose sum is not finite (their later weights are their own) and every point of
// a batch without scratch memory (memory null) are summed one by one.
template <class SettingAt, class Memory, class Out>
void pxrFractalPoints(const SettingAt& at, const PointBatch& pts, const Memory* memory,
                      const RixShadeFunctions& sf, const Out& out) {
    if (pts.n <= 0) return;
    const PxrFractalParams first = at(0);
    const OctaveWeights table = OctaveWeights::of(first);
    const SharedOctaves shared = SharedOctaves::of(first, table);
    SharedOctaveSums sums(shared, table, pts, memory);
    if (sums.ready()) sums.run(at, sf);
    // Without a radius (the host gave none) every footprint is 0.
    for (int i = 0; i < pts.n; ++i) {
        if (sums.ready() && sums.served[i] && std::isfinite(sums.v[i])) {
            out.set(i, sums.v[i] / shared.weightSum);
            continue;
        }
        const float R = pts.radius ? pts.radius[i] : 0.f;
        const float manifoldR = pts.manifoldRadius ? pts.manifoldRadius[i] : 0.f;
        out.set(i, pxrFractal(at(i), pts.Q[i], R, manifoldR, table, sf));
    }
}

}  // namespace tessera
