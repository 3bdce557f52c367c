// Marble: a linear ramp through space, perturbed by a turbulence sum of host noise and folded
// through |sin| so that the value returns to 0 once per unit of the ramp.
#pragma once

#include <cmath>

#include "numeric.h"
#include "rix/services.h"

namespace tessera {

struct MarbleParams {
    float seed = 0.f;  // the seed every noise lookup takes
    float xPeriod = 5.f, yPeriod = 10.f, zPeriod = 5.f;
    float xShift = 5.f, yShift = 0.f, zShift = 0.f;
    float turbPower = 5.f;
    int octaves = 8;
    float lacunarity = 2.f, gain = 0.5f;
};

// Octaves of smoothstepped noise, each mapped to [-w, w], summed and moved to centre on 0.5.
// Octave k looks up P * lacunarity^k; no octave (octaves <= 0) gives exactly 0.5.
inline float marbleTurbulence(RtPoint3 P, const MarbleParams& m, const RixShadeFunctions& sf) {
    RtPoint3 p = P;
    float sum = 0.f, w = 1.f;
    for (int k = 0; k < m.octaves; ++k) {
        const float s = smoothstep(0.2f, 0.8f, sf.Noise(&p, m.seed));
        sum = sum + w * (2.f * s - 1.f);
        w = w * m.gain;
        p = p * m.lacunarity;
    }
    return static_cast<float>(0.5 * double(sum) + 0.5);
}

inline float marble(const MarbleParams& m, RtPoint3 Q, const RixShadeFunctions& sf) {
    const float ramp = ((Q.x * m.xPeriod + m.xShift) + (Q.y * m.yPeriod + m.yShift)) +
                       (Q.z * m.zPeriod + m.zShift);
    const float h = ramp + m.turbPower * marbleTurbulence(Q, m, sf);
    return static_cast<float>(std::fabs(std::sin(3.141592653589793 * double(h))));
}

}  // namespace tessera
