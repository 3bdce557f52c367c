// The marble generator adapter. Every input is read once per batch, its first value serving
// every point, also when a network feeds it.
#pragma once

#include <tessera/framework/generator.h>
#include "marble.h"

namespace tessera {

struct MarbleGenerator {
    using Value = float;
    static constexpr auto kSeed =
        uniformFloat("seed", 0.f).help("Picks another random turbulence.");
    static constexpr auto kXPeriod = uniformFloat("xPeriod", 5.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of x.");
    static constexpr auto kYPeriod = uniformFloat("yPeriod", 10.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of y.");
    static constexpr auto kZPeriod = uniformFloat("zPeriod", 5.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of z.");
    static constexpr auto kXShift =
        uniformFloat("xShift", 5.f).slider(-10.f, 10.f).help("Moves the veins along x.");
    static constexpr auto kYShift =
        uniformFloat("yShift", 0.f).slider(-10.f, 10.f).help("Moves the veins along y.");
    static constexpr auto kZShift =
        uniformFloat("zShift", 0.f).slider(-10.f, 10.f).help("Moves the veins along z.");
    static constexpr auto kTurbPower = uniformFloat("turbPower", 5.f)
                                           .label("Turbulence")
                                           .slider(0.f, 20.f)
                                           .help("How strongly the turbulence bends the veins.");
    static constexpr auto kOctaves =
        uniformInt("octaves", 8)
            .min(1.f)
            .slider(1.f, 10.f)
            .help("How many layers of noise make the turbulence; more layers add finer detail.");
    static constexpr auto kLacunarity =
        uniformFloat("lacunarity", 2.f)
            .slider(1.f, 4.f)
            .help("How much finer each noise layer is than the one before.");
    static constexpr auto kGain =
        uniformFloat("gain", 0.5f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How much weaker each noise layer is than the one before.");
    static constexpr auto kParams =
        params(page("Marble"), kSeed, kXPeriod, kYPeriod, kZPeriod, kXShift, kYShift, kZShift,
               kTurbPower, kOctaves, kLacunarity, kGain);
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
