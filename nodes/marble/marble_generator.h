// The marble generator adapter. Every input is read once per batch, its first value serving
// every point, also when a network feeds it.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/framework/params_batch.h>
#include "marble.h"

namespace tessera {

// Each constant below ties a node input to the MarbleParams field it fills, and run passes the
// filled setting on to marblePoints. The defaults repeat the initializers of MarbleParams, which
// code building that struct directly relies on, so a change belongs in both places.
struct MarbleGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformFloat("seed", 0.f)
                                      .help("Picks another random turbulence.")
                                      .into(&MarbleParams::seed);
    // The value is 0 wherever the bent ramp is a whole number, so without turbulence a period of 5
    // brings it back to 0 every 0.2 units of x.
    static constexpr auto kXPeriod = uniformFloat("xPeriod", 5.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of x.")
                                         .into(&MarbleParams::xPeriod);
    static constexpr auto kYPeriod = uniformFloat("yPeriod", 10.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of y.")
                                         .into(&MarbleParams::yPeriod);
    static constexpr auto kZPeriod = uniformFloat("zPeriod", 5.f)
                                         .slider(0.f, 20.f)
                                         .help("How many veins run across one unit of z.")
                                         .into(&MarbleParams::zPeriod);
    // All three shifts add into the same ramp, so only their sum matters, and apart from rounding
    // a whole-number change of it leaves the pattern as it was.
    static constexpr auto kXShift = uniformFloat("xShift", 5.f)
                                        .slider(-10.f, 10.f)
                                        .help("Moves the veins along x.")
                                        .into(&MarbleParams::xShift);
    static constexpr auto kYShift = uniformFloat("yShift", 0.f)
                                        .slider(-10.f, 10.f)
                                        .help("Moves the veins along y.")
                                        .into(&MarbleParams::yShift);
    static constexpr auto kZShift = uniformFloat("zShift", 0.f)
                                        .slider(-10.f, 10.f)
                                        .help("Moves the veins along z.")
                                        .into(&MarbleParams::zShift);
    // This scales 0.5 * sum + 0.5, not the bare sum: a sum of 0 still moves the ramp by half of
    // it, 2.5 at the default.
    static constexpr auto kTurbPower = uniformFloat("turbPower", 5.f)
                                           .label("Turbulence")
                                           .slider(0.f, 20.f)
                                           .help("How strongly the turbulence bends the veins.")
                                           .into(&MarbleParams::turbPower);
    // The sum applies the kMaxOctaves cap itself as well. With 0 or fewer octaves it makes no
    // lookup and the turbulence is 0.5.
    static constexpr auto kOctaves =
        uniformInt("octaves", 8)
            .min(1.f)
            .atMost(kMaxOctaves)
            .slider(1.f, 10.f)
            .help("How many layers of noise make the turbulence; more layers add finer detail.")
            .into(&MarbleParams::octaves);
    // Octave k looks up Q times lacunarity^k, so at the defaults the eighth octave samples at 128
    // times Q.
    static constexpr auto kLacunarity =
        uniformFloat("lacunarity", 2.f)
            .slider(1.f, 4.f)
            .help("How much finer each noise layer is than the one before.")
            .into(&MarbleParams::lacunarity);
    // Octave k weighs gain^k. Eight octaves at 0.5 weigh 1.9921875 together, which keeps the
    // turbulence within about -0.5 to 1.5; at 0 only the first octave counts.
    static constexpr auto kGain =
        uniformFloat("gain", 0.5f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How much weaker each noise layer is than the one before.")
            .into(&MarbleParams::gain);
    // The order here is the order of the node's table, which the noise table test compares entry
    // by entry.
    static constexpr auto kParams =
        params(page("Marble"), kSeed, kXPeriod, kYPeriod, kZPeriod, kXShift, kYShift, kZShift,
               kTurbPower, kOctaves, kLacunarity, kGain);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    using Batch = ParamsBatch<MarbleGenerator, MarbleParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        // A null pts.memory is allowed: the points are then summed one at a time, with the same
        // bits as the batch sum.
        marblePoints(b.uniform(), pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
