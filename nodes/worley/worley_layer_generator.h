// qnPxrWorleyFractalizer's generator adapter: the Worley cell inputs and invert, with the
// seedless layer search.
#pragma once

#include "worley_generator.h"
#include "worley_layer.h"

namespace tessera {

struct WorleyLayerGenerator {
    using Value = float;
    static constexpr auto kInvert =
        uniformInt("invert", 0).checkBox().help("Inverts the result.").into(&WorleyParams::invert);
    // The layers take square roots for any shape but Linear: a menu of the two.
    static constexpr auto kShape =
        uniformInt("shape", 0)
            .choices({{"Linear", 0}, {"Square root", 1}})
            .help(
                "Any value but Linear takes square roots of the distances before they are "
                "combined.");
    static constexpr auto kParams =
        params(describedAnew(WorleyCellInputs::kParams, kShape), page("Worley"), kInvert);

    using Batch = WorleyBatch<WorleyLayerGenerator>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        runWorleyPoints(
            b, pts, PointCellNoiseSource{sf, pts.noise}, Keeping<SearchKeeps::Distances>{}, out,
            [](const WorleyParams& p, const WorleyResult& r) { return worleyLayerValue(p, r); });
    }
};

}  // namespace tessera
