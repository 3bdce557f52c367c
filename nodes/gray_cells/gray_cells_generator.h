// The gray cells generator adapter: its inputs and their per-point unpacking.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/framework/params_batch.h>
#include "gray_cells.h"

namespace tessera {

struct GrayCellsGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformInt("seed", 0)
                                      .help("Picks another set of grey levels.")
                                      .into(&GrayCellsParams::seed);
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many cells fit in one unit.")
                                           .into(&GrayCellsParams::frequency);
    static constexpr auto kParams = params(page("Gray Cells"), kSeed, kFrequency);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    using Batch = ParamsBatch<GrayCellsGenerator, GrayCellsParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        for (int i = 0; i < pts.n; ++i) out.set(i, grayCells(b.at(i), pts.Q[i], sf));
    }
};

}  // namespace tessera
