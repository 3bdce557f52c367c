// The band-limited fractal noise generator adapter: every input read per point. It reads the
// layer's radius and the manifold's own.
#pragma once

#include <tessera/framework/generator.h>
#include "pxr_fractal.h"

namespace tessera {

struct PxrFractalGenerator {
    using Value = float;
    static constexpr auto kLayers = varyingInt("layers", 6);
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f);
    static constexpr auto kLacunarity = varyingFloat("lacunarity", 2.f);
    static constexpr auto kDimension = varyingFloat("dimension", 1.f);
    static constexpr auto kErosion = varyingFloat("erosion", 0.f);
    static constexpr auto kVariation = varyingFloat("variation", 0.f);
    static constexpr auto kParams =
        params(kLayers, kFrequency, kLacunarity, kDimension, kErosion, kVariation);

    struct Batch {
        const int* layers;
        const float *frequency, *lacunarity, *dimension, *erosion, *variation;

        explicit Batch(const InputView<PxrFractalGenerator>& in)
            : layers(in.varying<kLayers>()),
              frequency(in.varying<kFrequency>()),
              lacunarity(in.varying<kLacunarity>()),
              dimension(in.varying<kDimension>()),
              erosion(in.varying<kErosion>()),
              variation(in.varying<kVariation>()) {}
        PxrFractalParams at(int i) const {
            return {layers[i], frequency[i], lacunarity[i], dimension[i], erosion[i], variation[i]};
        }
    };

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        pxrFractalPoints([&b](int i) { return b.at(i); }, pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
