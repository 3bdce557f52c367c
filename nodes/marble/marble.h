// Marble: a linear ramp through space, perturbed by a turbulence sum of host noise and folded
// through |sin| so that the value returns to 0 once per unit of the ramp.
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

struct MarbleParams {
    float seed = 0.f;  // the seed every noise lookup takes
    float xPeriod = 5.f, yPeriod = 10.f, zPeriod = 5.f;
    float xShift = 5.f, yShift = 0.f, zShift = 0.f;
    float turbPower = 5.f;
    int octaves = 8;
    float lacunarity = 2.f, gain = 0.5f;
};

// One point's turbulence sum (sumOctaves): octaves of smoothstepped noise, each mapped to
// [-w, w] and summed. Octave k looks up P * lacunarity^k with w = gain^k.
class TurbulenceSum {
public:
    TurbulenceSum(const MarbleParams& m, RtPoint3 P) : m_m(m), m_p(P) {}
    bool next(int k) {
        if (k >= capped(m_m.octaves, kMaxOctaves)) return false;
        if (k > 0) m_p = m_p * m_m.lacunarity;
        return true;
    }
    OctaveLookup lookup() const { return {&m_p, m_m.seed}; }
    void add(int, float x) {
        const float s = smoothstep(0.2f, 0.8f, x);
        m_sum = m_sum + m_w * (2.f * s - 1.f);
        m_w = m_w * m_m.gain;
    }
    float value() const { return m_sum; }

private:
    const MarbleParams& m_m;
    RtPoint3 m_p;
    float m_w = 1.f, m_sum = 0.f;
};

// The turbulence sum at P; no octave (octaves <= 0) gives 0.
inline float turbulenceSum(RtPoint3 P, const MarbleParams& m, const RixShadeFunctions& sf) {
    return sumOctaves(TurbulenceSum(m, P), sf);
}

// The value at Q from its turbulence sum.
inline float marbleOfSum(const MarbleParams& m, RtPoint3 Q, float sum) {
    const float turbulence = static_cast<float>(0.5 * double(sum) + 0.5);
    const float ramp = ((Q.x * m.xPeriod + m.xShift) + (Q.y * m.yPeriod + m.yShift)) +
                       (Q.z * m.zPeriod + m.zShift);
    const float h = ramp + m.turbPower * turbulence;
    return static_cast<float>(std::fabs(std::sin(3.141592653589793 * double(h))));
}

inline float marble(const MarbleParams& m, RtPoint3 Q, const RixShadeFunctions& sf) {
    return marbleOfSum(m, Q, turbulenceSum(Q, m, sf));
}

// One octave's term of the turbulence sum, from its noise value x and weight w; of single values
// or of lanes (framework/lanes.h). turbulenceSum keeps its own plain form: it is what the
// batch sums are tested against.
template <class T>
TESSERA_LANES_INLINE T turbulenceTerm(T x, float w) {
    return w * (2.f * smoothstepRising(0.2f, 0.8f, x) - 1.f);
}

// One octave of n points' sums, eight points at a time.
TESSERA_SIMD_CLONES inline void addTurbulenceOctave(const float* x, float w, int n, float* sum) {
    int i = 0;
    if constexpr (kFastPaths)
        for (; i + kFloatLanes <= n; i += kFloatLanes)
            storeLanes(sum + i, loadLanes(sum + i) + turbulenceTerm(loadLanes(x + i), w));
    for (; i < n; ++i) sum[i] = sum[i] + turbulenceTerm(x[i], w);
}

// The turbulence sums of a batch (sumOctavesOverBatch), whose setting is one for all points, so
// every point shares every octave. Per point, in the batch's memory: its position and its sum,
// to which each octave adds its terms eight points at a time in vector lanes.
class MarbleSums {
public:
    MarbleSums(const MarbleParams& m, const PointBatch& pts) : m_m(m), m_pts(pts) {}
    template <class Memory>
    bool allocate(const Memory& memory) {
        if (m_m.octaves <= 0 || !allocateArrays(memory, m_pts.n, m_p, m_sum)) return false;
        std::copy(m_pts.Q, m_pts.Q + m_pts.n, m_p);
        std::fill(m_sum, m_sum + m_pts.n, 0.f);
        return true;
    }
    bool shares(const MarbleParams&) const { return true; }
    bool next(int k) {
        if (k >= capped(m_m.octaves, kMaxOctaves)) return false;
        if (k == 0) return true;
        m_w = m_w * m_m.gain;
        for (int i = 0; i < m_pts.n; ++i) m_p[i] = m_p[i] * m_m.lacunarity;
        return true;
    }
    OctaveLookup lookup(int i, const MarbleParams&) const { return {&m_p[i], m_m.seed}; }
    template <class SettingAt>
    void add(const float* x, const int*, const SettingAt&) {
        addTurbulenceOctave(x, m_w, m_pts.n, m_sum);
    }
    std::optional<float> value(int i) const { return marbleOfSum(m_m, m_pts.Q[i], m_sum[i]); }
    float alone(const MarbleParams&, int i, const RixShadeFunctions& sf) const {
        return marble(m_m, m_pts.Q[i], sf);
    }

private:
    const MarbleParams m_m;
    const PointBatch& m_pts;
    float m_w = 1.f;  // octave k's weight, gain^k
    RtPoint3* m_p = nullptr;
    float* m_sum = nullptr;
};

// Marble at every point of a batch, whose setting is one for all points. memory (null for none)
// gives the scratch arrays: memory->get<T>(n) gives n elements.
template <class Memory, class Out>
void marblePoints(const MarbleParams& m, const PointBatch& pts, const Memory* memory,
                  const RixShadeFunctions& sf, const Out& out) {
    const auto setting = [&m](int) -> const MarbleParams& { return m; };
    sumOctavesOverBatch<MarbleSums>(setting, pts, memory, sf, out);
}

}  // namespace tessera
