// The Worley two-colour cells generator adapter of qnWorleyCPlus.
#pragma once

#include <tessera/framework/generator.h>
#include "worley_cplus.h"

namespace tessera {

struct WorleyCPlusGenerator {
    using Value = RtColorRGB;
    static constexpr auto kSeed = uniformInt("seed", 0);
    static constexpr auto kFrequency = varyingFloat("frequency", 4.f);
    static constexpr auto kMode = uniformInt("distancemetric", 0);
    static constexpr auto kJitter = varyingFloat("jitter", 0.75f);
    static constexpr auto kColorA = varyingColor("colorA", 0.f, 0.f, 0.f);
    static constexpr auto kColorB = varyingColor("colorB", 1.f, 1.f, 1.f);
    static constexpr auto kParams = params(kSeed, kFrequency, kMode, kJitter, kColorA, kColorB);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        const float *frequency, *jitter;
        const RtColorRGB *colorA, *colorB;
        float seed;  // as the float the noise lookups take
        int mode;

        explicit Batch(const InputView<WorleyCPlusGenerator>& in)
            : frequency(in.varying<kFrequency>()),
              jitter(in.varying<kJitter>()),
              colorA(in.varying<kColorA>()),
              colorB(in.varying<kColorB>()),
              seed(static_cast<float>(in.uniform<kSeed>())),
              mode(in.uniform<kMode>()) {}

        WorleyCPlusParams at(int i) const {
            return {frequency[i], jitter[i], colorA[i], colorB[i], mode};
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<RtColorRGB>& out) {
        const auto cells = cachedSearchCells(CellNoiseSource{sf, b.seed}, pts, b.frequency,
                                             DistanceMetric::SquaredEuclidean);
        const VectorCellNoiseSource vectors{sf, b.seed};
        searchInGroups<DistanceMetric::SquaredEuclidean>(
            b, 0.f, pts, cells, out,
            [&](const WorleyCPlusParams& p, const WorleyGroup& g, int lane) {
                CellColourTracker<VectorCellNoiseSource> t{vectors};
                g.result(lane, t);
                return cplusValue(p, t.colour);
            });
    }
};

}  // namespace tessera
