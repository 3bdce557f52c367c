// qnPxrVoronoiseFractalizer's generator adapter: the voronoise inputs after the seed, no
// surfacePosition, and the layer's radius as the filter radius.
#pragma once

#include "voronoise_generator.h"

namespace tessera {

struct VoronoiseLayerGenerator {
    using Value = float;
    static constexpr auto kSeed =
        uniformInt("seed", 0).help("Picks another random set of cell values.");
    static constexpr auto kParams = params(page("Voronoise"), kSeed, VoronoiseInputs::kParams);

    using Batch = VoronoiseBatch<VoronoiseLayerGenerator>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        runVoronoise(b, sf, pts, out);
    }
};

}  // namespace tessera
