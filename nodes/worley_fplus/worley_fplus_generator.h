// The Worley F-plus generator adapter, shared by qnWorleyFPlus and qnWorleyFPlusFractalizer.
#pragma once

#include <tessera/framework/generator.h>
#include "worley_fplus.h"

namespace tessera {

struct WorleyFPlusGenerator {
    using Value = float;
    static constexpr auto kSeed = uniformInt("seed", 0);
    static constexpr auto kFrequency = varyingFloat("frequency", 4.f);
    static constexpr auto kMode = uniformInt("distancemetric", 0);
    static constexpr auto kJitter = varyingFloat("jitter", 0.75f);
    static constexpr auto kClamp = uniformInt("clamp", 1);
    static constexpr auto kC1 = varyingFloat("c1", 0.8f);
    static constexpr auto kC2 = varyingFloat("c2", 0.8f);
    static constexpr auto kStepsize = varyingFloat("stepsize", 0.05f);
    static constexpr auto kParams =
        params(kSeed, kFrequency, kMode, kJitter, kClamp, kC1, kC2, kStepsize);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        const float *frequency, *jitter, *c1, *c2, *stepsize;
        float seed;  // as the float the cell noise takes
        int mode;
        bool clamp;

        explicit Batch(const InputView<WorleyFPlusGenerator>& in)
            : frequency(in.varying<kFrequency>()),
              jitter(in.varying<kJitter>()),
              c1(in.varying<kC1>()),
              c2(in.varying<kC2>()),
              stepsize(in.varying<kStepsize>()),
              seed(static_cast<float>(in.uniform<kSeed>())),
              mode(in.uniform<kMode>()),
              clamp(in.uniform<kClamp>() != 0) {}

        WorleyFPlusParams at(int i) const {
            return {frequency[i], jitter[i], c1[i], c2[i], stepsize[i], mode, clamp};
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        const auto cells = cachedSearchCells(CellNoiseSource{sf, b.seed}, pts, b.frequency,
                                             DistanceMetric::SquaredEuclidean);
        searchInGroups<DistanceMetric::SquaredEuclidean>(
            b, 0.f, pts, cells, out,
            [&](const WorleyFPlusParams& p, const WorleyGroup& g, int lane) {
                FPlusTracker<decltype(cells)> t{cells, g.P[lane], g.P[lane]};
                const WorleyResult r = g.result(lane, t);
                return fplusValue(p, g.P[lane], r, t);
            });
    }
};

}  // namespace tessera
