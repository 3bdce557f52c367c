// The ridged multifractal generator adapter: every input read per point.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/framework/params_batch.h>
#include "ridged.h"

namespace tessera {

// Binds the node's inputs to RidgedParams and runs the ridged sum over a batch. Batch supplies the
// setting of a point by index, and ridgedPoints asks for it while summing. Points that match the
// first point's octaves, lacunarity and h share its octave steps; the others are summed alone, so
// varying those three inputs costs more than varying the rest.
struct RidgedGenerator {
    using Value = float;
    static constexpr auto kSeed =
        varyingFloat("seed", 0.f).help("Picks another random noise.").into(&RidgedParams::seed);
    static constexpr auto kH =
        varyingFloat("h", 0.8f)
            .slider(0.f, 2.f)
            .help("How quickly the finer octaves fade: higher values give smoother ridges.")
            .into(&RidgedParams::h);
    // Sets both the lookup position and the amplitude: at 2.5 with h 0.8, octave 2 looks up Q *
    // 6.25 and is scaled by 2.5^-1.6, about 0.231.
    static constexpr auto kLacunarity =
        varyingFloat("lacunarity", 2.5f)
            .slider(1.f, 4.f)
            .help(
                "How much finer each octave is than the one before. A negative value has no real "
                "octave weight (lacunarity^(-k h)) unless k h is a whole number: the result is "
                "then NaN, not a number.")
            .into(&RidgedParams::lacunarity);
    // Zero or less can still reach the sum, which then returns 0 without any noise lookup.
    static constexpr auto kOctaves =
        varyingInt("octaves", 7)
            .min(1.f)
            .atMost(kMaxOctaves)
            .slider(1.f, 12.f)
            .help("How many octaves of noise are summed; more octaves add finer detail.")
            .into(&RidgedParams::octaves);
    // A ridge peaks at this height where the noise is 0.5, before sharpness is applied.
    static constexpr auto kOffset = varyingFloat("offset", 0.9f)
                                        .slider(0.f, 2.f)
                                        .help("The height of the ridges.")
                                        .into(&RidgedParams::offset);
    static constexpr auto kSharpness = varyingFloat("sharpness", 4.f)
                                           .slider(0.f, 10.f)
                                           .help("How sharp the ridges are.")
                                           .into(&RidgedParams::sharpness);
    // Multiplies the previous signal, clamped to 0 to 1: at 10, a signal of 0.03 gives weight 0.3,
    // and 0.1 or more gives full weight.
    static constexpr auto kThreshold =
        varyingFloat("threshold", 10.f)
            .slider(0.f, 20.f)
            .help("How strongly each octave's ridges steer the next octave.")
            .into(&RidgedParams::threshold);
    static constexpr auto kParams =
        params(page("Ridged"), kSeed, kH, kLacunarity, kOctaves, kOffset, kSharpness, kThreshold);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    using Batch = ParamsBatch<RidgedGenerator, RidgedParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        ridgedPoints([&b](int i) { return b.at(i); }, pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
