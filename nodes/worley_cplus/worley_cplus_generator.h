// The Worley two-colour cells generator adapter of qnWorleyCPlus.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/nodes/worley/cell_inputs.h>
#include "worley_cplus.h"

namespace tessera {

// Declares the inputs of the coloured-cell pattern and evaluates it over a batch of points. run
// searches scalar cell noise for each point's nearest feature point, and the tracker turns that
// cell's noise vector into a colour. cplusValue then returns this colour or uses its luminance to
// mix colorA and colorB. Both noise sources share b.seed.
struct WorleyCPlusGenerator {
    using Value = RtColorRGB;
    static constexpr auto kSeed = cell_inputs::kSeed;
    static constexpr auto kFrequency = cell_inputs::kFrequency.into(&WorleyCPlusParams::frequency);
    // Despite its parameter name, this leaves the metric alone: run fixes it to squared Euclidean,
    // and the value only picks the branch in cplusValue.
    static constexpr auto kMode =
        uniformInt("distancemetric", 0)
            .label("Color Mode")
            .choices({{"Random color", 0}, {"Blend", 1}})
            .help(
                "Random color gives every cell its own random colour (its channels may fall "
                "outside 0 to 1); Blend shades each cell between Color A and Color B by the "
                "brightness of its random colour.")
            .into(&WorleyCPlusParams::mode);
    static constexpr auto kJitter = cell_inputs::kJitter.into(&WorleyCPlusParams::jitter);
    static constexpr auto kColorA = varyingColor("colorA", 0.f, 0.f, 0.f)
                                        .help("In Blend mode, the colour of the darkest cells.")
                                        .into(&WorleyCPlusParams::colorA);
    // The luminance L is not clamped, so a blend can pass its end colours: the cell vector (1, 1,
    // 0) has L of about 1.03, which gives -0.03 colorA + 1.03 colorB.
    static constexpr auto kColorB = varyingColor("colorB", 1.f, 1.f, 1.f)
                                        .help("In Blend mode, the colour of the brightest cells.")
                                        .into(&WorleyCPlusParams::colorB);
    static constexpr auto kParams =
        params(page("Worley C-plus"), kSeed, kFrequency, kMode, kJitter, kColorA, kColorB);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    using Batch = SeededCellsBatch<WorleyCPlusGenerator, WorleyCPlusParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<RtColorRGB>& out) {
        const auto cells = cachedSearchCells(CellNoiseSource{sf, b.seed, pts.noise}, pts,
                                             b.frequency, DistanceMetric::SquaredEuclidean);
        const VectorCellNoiseSource vectors{sf, b.seed};
        searchInGroups<DistanceMetric::SquaredEuclidean>(
            b, 0.f, pts, cells, out,
            [&](const WorleyCPlusParams& p, const WorleyGroup& g, int lane) {
                CellColourTracker<VectorCellNoiseSource> t{vectors};
                // Called for its effect on t, whose colour stays black until the search reports a
                // nearest cell; the returned distances are not needed.
                g.result(lane, t);
                return cplusValue(p, t.colour);
            });
    }
};

}  // namespace tessera
