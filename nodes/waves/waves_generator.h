// The waves generator adapter: seed, shape and domain once per batch, the rest per point.
#pragma once

#include <tessera/framework/generator.h>
#include "waves.h"

namespace tessera {

struct WavesGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformInt("seed", 0);
    static constexpr auto kShape = uniformInt("shape", 0);
    static constexpr auto kShapeFactor = varyingFloat("shapeFactor", 0.f);
    static constexpr auto kFreqVariance = varyingFloat("freqVariance", 0.f);
    static constexpr auto kAmpVariance = varyingFloat("ampVariance", 0.f);
    static constexpr auto kDomain = uniformInt("domain", 0);
    static constexpr auto kMin = varyingFloat("min", 0.f);
    static constexpr auto kMax = varyingFloat("max", 1.f);
    static constexpr auto kFrequency = varyingFloat("frequency", 2.f);
    static constexpr auto kVelocity = varyingFloat("velocity", 0.f);
    static constexpr auto kParams = params(kSeed, kShape, kShapeFactor, kFreqVariance, kAmpVariance,
                                           kDomain, kMin, kMax, kFrequency, kVelocity);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        WaveParams uniform;  // seed, shape and domain; the per-point values are set by at(i)
        const float *shapeFactor, *freqVariance, *ampVariance, *min, *max, *frequency, *velocity;

        explicit Batch(const InputView<WavesGenerator>& in)
            : shapeFactor(in.varying<kShapeFactor>()),
              freqVariance(in.varying<kFreqVariance>()),
              ampVariance(in.varying<kAmpVariance>()),
              min(in.varying<kMin>()),
              max(in.varying<kMax>()),
              frequency(in.varying<kFrequency>()),
              velocity(in.varying<kVelocity>()) {
            uniform.seed = static_cast<float>(in.uniform<kSeed>());
            uniform.shape = in.uniform<kShape>();
            uniform.domain = in.uniform<kDomain>();
        }
        WaveParams at(int i) const {
            WaveParams w = uniform;
            w.shapeFactor = shapeFactor[i], w.freqVariance = freqVariance[i];
            w.ampVariance = ampVariance[i], w.min = min[i], w.max = max[i];
            w.frequency = frequency[i], w.velocity = velocity[i];
            return w;
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        for (int i = 0; i < pts.n; ++i) out.set(i, waves(b.at(i), pts.Q[i], sf));
    }
};

}  // namespace tessera
