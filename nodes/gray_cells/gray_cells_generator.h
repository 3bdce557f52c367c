// The gray cells generator adapter: its inputs and their per-point unpacking.
#pragma once

#include <tessera/framework/generator.h>
#include "gray_cells.h"

namespace tessera {

struct GrayCellsGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformInt("seed", 0).help("Picks another set of grey levels.");
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many cells fit in one unit.");
    static constexpr auto kParams = params(page("Gray Cells"), kSeed, kFrequency);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        float seed;  // as the float the cell noise takes
        const float* frequency;

        explicit Batch(const InputView<GrayCellsGenerator>& in)
            : seed(static_cast<float>(in.uniform<kSeed>())), frequency(in.varying<kFrequency>()) {}
        GrayCellsParams at(int i) const { return {seed, frequency[i]}; }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        for (int i = 0; i < pts.n; ++i) out.set(i, grayCells(b.at(i), pts.Q[i], sf));
    }
};

}  // namespace tessera
