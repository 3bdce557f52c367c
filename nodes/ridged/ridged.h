// Ridged multifractal: octaves of host noise, each folded into a ridge (offset - |2n - 1|)
// raised to a power and weighted by the previous octave's signal, so detail gathers on ridges.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include <tessera/framework/generator.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/octaves.h>
#include <tessera/framework/rix/services.h>

namespace tessera {

struct RidgedParams {
    float seed = 0.f;  // the seed every noise lookup takes
    float h = 0.8f;    // octave k is weighted by lacunarity^(-k h)
    float lacunarity = 2.5f;
    int octaves = 7;
    float offset = 0.9f, sharpness = 4.f, threshold = 10.f;
};

// One octave's ridge signal, from its noise value. A negative base with a fractional sharpness has
// no real power; the signal is then 0 rather than a NaN that would spread through the sum and
// downstream. Every real power, also of a negative base with an integral sharpness, is kept as it
// is.
inline float ridgeOf(float noise, const RidgedParams& r) {
    float s = 2.f * noise - 1.f;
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

// Octave k of one point, from its noise value x: octave 0's ridge starts the signal and the sum;
// each later one is weighted by the previous signal and added with the octave's amplitude fk.
// The arithmetic of both forms below.
inline void addRidge(int k, float x, const RidgedParams& r, float fk, float& signal, float& sum) {
    if (k == 0) {
        sum = signal = ridgeOf(x, r);
        return;
    }
    const float weight = clamp(signal * r.threshold, 0.f, 1.f);
    signal = ridgeOf(x, r) * weight;
    sum = sum + signal * fk;
}

// One point's ridged sum (sumOctaves): octave k looks up Q * lacunarity^k. The amplitudes come
// from the table where it serves the point's setting.
class RidgedSum {
public:
    RidgedSum(const RidgedParams& r, RtPoint3 Q, const OctaveAmplitudes& table)
        : m_r(r), m_table(table), m_tabled(table.serves(r) ? table.count : 1), m_p(Q) {}
    bool next(int k) {
        if (k >= capped(m_r.octaves, kMaxOctaves)) return false;
        if (k == 0) return true;
        m_fk = k < m_tabled ? m_table.fk[k] : OctaveAmplitudes::amplitude(m_r, k);
        m_p = m_p * m_r.lacunarity;
        return true;
    }
    OctaveLookup lookup() const { return {&m_p, m_r.seed}; }
    void add(int k, float x) { addRidge(k, x, m_r, m_fk, m_signal, m_sum); }
    float value() const { return m_sum; }

private:
    const RidgedParams& m_r;
    const OctaveAmplitudes& m_table;
    const int m_tabled;  // octaves 1 to m_tabled - 1 take the table's amplitude
    RtPoint3 m_p;
    float m_fk = 0.f, m_signal = 0.f, m_sum = 0.f;
};

// The octave sum at Q. No octave (octaves <= 0) gives 0.
inline float ridgedMultifractal(const RidgedParams& r, RtPoint3 Q, const OctaveAmplitudes& table,
                                const RixShadeFunctions& sf) {
    return sumOctaves(RidgedSum(r, Q, table), sf);
}

// The ridged sums of a batch (sumOctavesOverBatch): the points with the first point's octave
// count and amplitudes share its octaves. Per point, in the batch's memory: its position, signal
// and sum.
class RidgedSums {
public:
    RidgedSums(const RidgedParams& first, const PointBatch& pts)
        : m_first(first), m_table(OctaveAmplitudes::of(first)), m_pts(pts) {}
    template <class Memory>
    bool allocate(const Memory& memory) {
        if (m_first.octaves <= 0 || !allocateArrays(memory, m_pts.n, m_p, m_signal, m_sum))
            return false;
        std::copy(m_pts.Q, m_pts.Q + m_pts.n, m_p);
        return true;
    }
    bool shares(const RidgedParams& r) const {
        return r.octaves == m_first.octaves && m_table.serves(r);
    }
    // The amplitude is the same for every point that shares the octave, and so is the
    // lacunarity that moves each point on to the octave's position.
    bool next(int k) {
        if (k >= capped(m_first.octaves, kMaxOctaves)) return false;
        m_k = k;
        if (k == 0) return true;
        m_fk = k < m_table.count ? m_table.fk[k] : OctaveAmplitudes::amplitude(m_first, k);
        for (int i = 0; i < m_pts.n; ++i) m_p[i] = m_p[i] * m_first.lacunarity;
        return true;
    }
    OctaveLookup lookup(int i, const RidgedParams& own) const { return {&m_p[i], own.seed}; }
    template <class SettingAt>
    void add(const float* x, const int* shares, const SettingAt& at) {
        for (int i = 0; i < m_pts.n; ++i)
            if (shares[i]) addRidge(m_k, x[i], at(i), m_fk, m_signal[i], m_sum[i]);
    }
    std::optional<float> value(int i) const { return m_sum[i]; }
    float alone(const RidgedParams& own, int i, const RixShadeFunctions& sf) const {
        return ridgedMultifractal(own, m_pts.Q[i], m_table, sf);
    }

private:
    const RidgedParams m_first;
    const OctaveAmplitudes m_table;
    const PointBatch& m_pts;
    int m_k = 0;
    float m_fk = 0.f;
    RtPoint3* m_p = nullptr;
    float* m_signal = nullptr;
    float* m_sum = nullptr;
};

// The ridged sum at every point of a batch; at(i) is point i's setting. memory (null for none)
// gives the scratch arrays: memory->get<T>(n) gives n elements.
template <class SettingAt, class Memory, class Out>
void ridgedPoints(const SettingAt& at, const PointBatch& pts, const Memory* memory,
                  const RixShadeFunctions& sf, const Out& out) {
    sumOctavesOverBatch<RidgedSums>(at, pts, memory, sf, out);
}

}  // namespace tessera
