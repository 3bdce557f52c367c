// The waves generator adapter: seed, shape and domain once per batch, the rest per point.
#pragma once

#include <tessera/framework/generator.h>
#include "waves.h"

namespace tessera {

struct WavesGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformInt("seed", 0).help("Picks another random set of waves.");
    static constexpr auto kShape =
        uniformInt("shape", 0)
            .choices(
                {{"Square", 0}, {"Triangle", 1}, {"Smooth", 2}, {"Noise", 3}, {"Cell noise", 4}})
            .help("The profile of the waves.");
    static constexpr auto kShapeFactor =
        varyingFloat("shapeFactor", 0.f)
            .slider(-1.f, 1.f)
            .help(
                "Biases the ramp of the Square, Triangle and Smooth shapes, or sets the gain of "
                "the Noise shape.");
    static constexpr auto kFreqVariance =
        varyingFloat("freqVariance", 0.f)
            .label("Frequency Variance")
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("Randomly moves the edges of the waves (Square, Triangle and Smooth).");
    static constexpr auto kAmpVariance = varyingFloat("ampVariance", 0.f)
                                             .label("Amplitude Variance")
                                             .min(0.f)
                                             .max(1.f)
                                             .slider(0.f, 1.f)
                                             .help(
                                                 "Randomly varies the low and high level of each "
                                                 "wave (Square, Triangle and Smooth).");
    static constexpr auto kDomain = uniformInt("domain", 0)
                                        .choices({{"Along X", 0},
                                                  {"Along Y", 1},
                                                  {"Along Z", 2},
                                                  {"Radial", 3},
                                                  {"Around Z", 4},
                                                  {"Around X", 5},
                                                  {"Around Y", 6}})
                                        .help(
                                            "Which way the waves run: along an axis, outwards from "
                                            "a centre, or around an axis.");
    static constexpr auto kMin =
        varyingFloat("min", 0.f).slider(0.f, 1.f).help("The value at the bottom of a wave.");
    static constexpr auto kMax =
        varyingFloat("max", 1.f).slider(0.f, 1.f).help("The value at the top of a wave.");
    static constexpr auto kFrequency = varyingFloat("frequency", 2.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many waves fit in one unit.");
    static constexpr auto kVelocity =
        varyingFloat("velocity", 0.f)
            .slider(-10.f, 10.f)
            .help("Moves the waves along their direction; animate it to make them travel.");
    static constexpr auto kParams =
        params(page("Waves"), kSeed, kShape, kShapeFactor, kFreqVariance, kAmpVariance, kDomain,
               kMin, kMax, kFrequency, kVelocity);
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
