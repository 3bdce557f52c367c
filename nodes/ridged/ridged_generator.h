// The ridged multifractal generator adapter: every input read per point.
#pragma once

#include <tessera/framework/generator.h>
#include "ridged.h"

namespace tessera {

struct RidgedGenerator {
    using Value = float;
    static constexpr auto kSeed = varyingFloat("seed", 0.f);
    static constexpr auto kH = varyingFloat("h", 0.8f);
    static constexpr auto kLacunarity = varyingFloat("lacunarity", 2.5f);
    static constexpr auto kOctaves = varyingInt("octaves", 7);
    static constexpr auto kOffset = varyingFloat("offset", 0.9f);
    static constexpr auto kSharpness = varyingFloat("sharpness", 4.f);
    static constexpr auto kThreshold = varyingFloat("threshold", 10.f);
    static constexpr auto kParams =
        params(kSeed, kH, kLacunarity, kOctaves, kOffset, kSharpness, kThreshold);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    struct Batch {
        const float *seed, *h, *lacunarity;
        const int* octaves;
        const float *offset, *sharpness, *threshold;

        explicit Batch(const InputView<RidgedGenerator>& in)
            : seed(in.varying<kSeed>()),
              h(in.varying<kH>()),
              lacunarity(in.varying<kLacunarity>()),
              octaves(in.varying<kOctaves>()),
              offset(in.varying<kOffset>()),
              sharpness(in.varying<kSharpness>()),
              threshold(in.varying<kThreshold>()) {}
        RidgedParams at(int i) const {
            return {seed[i],   h[i],         lacunarity[i], octaves[i],
                    offset[i], sharpness[i], threshold[i]};
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        ridgedPoints([&b](int i) { return b.at(i); }, pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
