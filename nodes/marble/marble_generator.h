// The marble generator adapter. Every input is read once per batch, its first value serving
// every point, also when a network feeds it.
#pragma once

#include <tessera/framework/generator.h>
#include "marble.h"

namespace tessera {

struct MarbleGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformFloat("seed", 0.f);
    static constexpr auto kXPeriod = uniformFloat("xPeriod", 5.f);
    static constexpr auto kYPeriod = uniformFloat("yPeriod", 10.f);
    static constexpr auto kZPeriod = uniformFloat("zPeriod", 5.f);
    static constexpr auto kXShift = uniformFloat("xShift", 5.f);
    static constexpr auto kYShift = uniformFloat("yShift", 0.f);
    static constexpr auto kZShift = uniformFloat("zShift", 0.f);
    static constexpr auto kTurbPower = uniformFloat("turbPower", 5.f);
    static constexpr auto kOctaves = uniformInt("octaves", 8);
    static constexpr auto kLacunarity = uniformFloat("lacunarity", 2.f);
    static constexpr auto kGain = uniformFloat("gain", 0.5f);
    static constexpr auto kParams = params(kSeed, kXPeriod, kYPeriod, kZPeriod, kXShift, kYShift,
                                           kZShift, kTurbPower, kOctaves, kLacunarity, kGain);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        MarbleParams p;

        explicit Batch(const InputView<MarbleGenerator>& in) {
            p.seed = in.uniform<kSeed>();
            p.xPeriod = in.uniform<kXPeriod>(), p.yPeriod = in.uniform<kYPeriod>();
            p.zPeriod = in.uniform<kZPeriod>();
            p.xShift = in.uniform<kXShift>(), p.yShift = in.uniform<kYShift>();
            p.zShift = in.uniform<kZShift>();
            p.turbPower = in.uniform<kTurbPower>();
            p.octaves = in.uniform<kOctaves>();
            p.lacunarity = in.uniform<kLacunarity>(), p.gain = in.uniform<kGain>();
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        marblePoints(b.p, pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
