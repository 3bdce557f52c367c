// Marble: a linear ramp through space, perturbed by a turbulence sum of host noise and folded
// through |sin| so that the value returns to 0 once per unit of the ramp.
#pragma once

#include <algorithm>
#include <cmath>

#include <tessera/framework/generator.h>
#include <tessera/framework/lanes.h>
#include <tessera/framework/numeric.h>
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

// Octaves of smoothstepped noise, each mapped to [-w, w] and summed. Octave k looks up
// P * lacunarity^k; no octave (octaves <= 0) gives 0.
inline float turbulenceSum(RtPoint3 P, const MarbleParams& m, const RixShadeFunctions& sf) {
    RtPoint3 p = P;
    float sum = 0.f, w = 1.f;
    for (int k = 0; k < m.octaves; ++k) {
        const float s = smoothstep(0.2f, 0.8f, sf.Noise(&p, m.seed));
        sum = sum + w * (2.f * s - 1.f);
        w = w * m.gain;
        p = p * m.lacunarity;
    }
    return sum;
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

// Marble at every point of a batch, whose setting is one for all points. The turbulence is
// summed octave by octave over the batch: each octave's noise lookups, then its terms eight
// points at a time in vector lanes, the same operations in the same order as point by point.
// A batch without scratch memory (memory null; memory->get<T>(n) gives n elements) is summed
// point by point.
template <class Memory, class Out>
void marblePoints(const MarbleParams& m, const PointBatch& pts, const Memory* memory,
                  const RixShadeFunctions& sf, const Out& out) {
    const int n = pts.n;
    RtPoint3* p = memory && n > 0 ? memory->template get<RtPoint3>(n) : nullptr;
    float* x = p ? memory->template get<float>(n) : nullptr;
    float* sum = x ? memory->template get<float>(n) : nullptr;
    if (!sum) {
        for (int i = 0; i < n; ++i) out.set(i, marble(m, pts.Q[i], sf));
        return;
    }
    std::copy(pts.Q, pts.Q + n, p);
    std::fill(sum, sum + n, 0.f);
    float w = 1.f;
    for (int k = 0; k < m.octaves; ++k) {
        for (int i = 0; i < n; ++i) {
            x[i] = sf.Noise(&p[i], m.seed);
            p[i] = p[i] * m.lacunarity;
        }
        addTurbulenceOctave(x, w, n, sum);
        w = w * m.gain;
    }
    for (int i = 0; i < n; ++i) out.set(i, marbleOfSum(m, pts.Q[i], sum[i]));
}

}  // namespace tessera
