// Ridged multifractal: octaves of host noise, each folded into a ridge (offset - |2n - 1|)
// raised to a power and weighted by the previous octave's signal, so detail gathers on ridges.
#pragma once

#include <cmath>

#include <tessera/framework/generator.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/services.h>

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
inline float ridgeOf(float noise, const RidgedParams& r) {
    float s = 2.f * noise - 1.f;
    s = std::fabs(s);
    s = r.offset - s;
    s = std::pow(s, r.sharpness);
    return std::isnan(s) ? 0.f : s;
}
inline float ridgeSignal(RtPoint3 p, const RidgedParams& r, const RixShadeFunctions& sf) {
    return ridgeOf(sf.Noise(&p, r.seed), r);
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

// The ridged sums of one batch, octave by octave, in the batch's memory (memory->get<T>(n) gives
// n elements): per point whether it shares the first point's octave count and amplitudes, its
// position, noise value, signal and sum. It refers to the table and the points, which outlive it.
class RidgedOctaveSums {
public:
    template <class Memory>
    RidgedOctaveSums(const RidgedParams& first, const OctaveAmplitudes& table,
                     const PointBatch& pts, const Memory* memory)
        : m_first(first), m_table(table), m_pts(pts) {
        if (first.octaves <= 0 || !memory) return;
        served = memory->template get<int>(pts.n);
        m_p = memory->template get<RtPoint3>(pts.n);
        m_noise = memory->template get<float>(pts.n);
        m_signal = memory->template get<float>(pts.n);
        if (served && m_p && m_noise && m_signal) sum = memory->template get<float>(pts.n);
    }
    bool ready() const { return sum != nullptr; }

    template <class SettingAt>
    void run(const SettingAt& at, const RixShadeFunctions& sf) {
        const int n = m_pts.n;
        for (int i = 0; i < n; ++i) {
            const RidgedParams r = at(i);
            served[i] = r.octaves == m_first.octaves && m_table.serves(r);
            m_p[i] = m_pts.Q[i];
        }
        lookUp(at, sf);
        for (int i = 0; i < n; ++i)
            if (served[i]) sum[i] = m_signal[i] = ridgeOf(m_noise[i], at(i));
        for (int k = 1; k < m_first.octaves; ++k) {
            // The same amplitude for every point that shares the setting.
            const float fk =
                k < m_table.count ? m_table.fk[k] : OctaveAmplitudes::amplitude(m_first, k);
            for (int i = 0; i < n; ++i) m_p[i] = m_p[i] * at(i).lacunarity;
            lookUp(at, sf);
            for (int i = 0; i < n; ++i) {
                if (!served[i]) continue;
                const RidgedParams r = at(i);
                const float weight = clamp(m_signal[i] * r.threshold, 0.f, 1.f);
                m_signal[i] = ridgeOf(m_noise[i], r) * weight;
                sum[i] = sum[i] + m_signal[i] * fk;
            }
        }
    }

    int* served = nullptr;
    float* sum = nullptr;

private:
    // The noise value at every sharing point's position; the others take no lookup.
    template <class SettingAt>
    void lookUp(const SettingAt& at, const RixShadeFunctions& sf) {
        for (int i = 0; i < m_pts.n; ++i)
            m_noise[i] = served[i] ? sf.Noise(&m_p[i], at(i).seed) : 0.f;
    }

    RidgedOctaveSums(const RidgedOctaveSums&) = delete;
    RidgedOctaveSums& operator=(const RidgedOctaveSums&) = delete;

    const RidgedParams m_first;
    const OctaveAmplitudes& m_table;
    const PointBatch& m_pts;
    RtPoint3* m_p = nullptr;
    float* m_noise = nullptr;
    float* m_signal = nullptr;
};

// The ridged sum at every point of a batch; at(i) is point i's setting. The points with the
// first point's octave count and amplitudes are summed octave by octave over the batch: each
// octave's noise lookups in one pass, then the ridges and sums, the same operations in the same
// order as point by point. The others, and every point of a batch without scratch memory
// (memory null), are summed one by one.
template <class SettingAt, class Memory, class Out>
void ridgedPoints(const SettingAt& at, const PointBatch& pts, const Memory* memory,
                  const RixShadeFunctions& sf, const Out& out) {
    if (pts.n <= 0) return;
    const RidgedParams first = at(0);
    const OctaveAmplitudes table = OctaveAmplitudes::of(first);
    RidgedOctaveSums sums(first, table, pts, memory);
    if (sums.ready()) sums.run(at, sf);
    for (int i = 0; i < pts.n; ++i)
        out.set(i, sums.ready() && sums.served[i] ? sums.sum[i]
                                                  : ridgedMultifractal(at(i), pts.Q[i], table, sf));
}

}  // namespace tessera
