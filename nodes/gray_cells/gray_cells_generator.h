// The gray cells generator adapter: its inputs and their per-point unpacking.
#pragma once

#include <tessera/framework/generator.h>
#include "gray_cells.h"

namespace tessera {

// Adapts grayCells to the generator framework: each input names, through into(), the
// GrayCellsParams field it fills, and point() turns those params and one position into a grey
// level.
struct GrayCellsGenerator {
    using Value = float;
    using Params = GrayCellsParams;
    // The int ends up in a float field, which holds whole numbers exactly up to 16777216 in
    // magnitude.
    static constexpr auto kSeed = uniformInt("seed", 0)
                                      .help("Picks another set of grey levels.")
                                      .into(&GrayCellsParams::seed);
    // Negative values still reach the noise despite the minimum: the tests run frequency -1 and
    // expect mirrored cells.
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many cells fit in one unit.")
                                           .into(&GrayCellsParams::frequency);
    static constexpr auto kParams = params(page("Gray Cells"), kSeed, kFrequency);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    static float point(const GrayCellsParams& p, RtPoint3 Q, const RixShadeFunctions& sf) {
        return grayCells(p, Q, sf);
    }
};

}  // namespace tessera
