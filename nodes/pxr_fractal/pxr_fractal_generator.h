// The band-limited fractal noise generator adapter: every input read per point. It reads the
// layer's radius and the manifold's own.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/framework/params_batch.h>
#include "pxr_fractal.h"

namespace tessera {

// Binds the node's inputs to the fields of PxrFractalParams and hands a batch of points to the
// octave sum. Each descriptor writes one field, kParams gathers them on a page, and Batch rebuilds
// a full setting for a point index. run passes that lookup on to pxrFractalPoints, which writes
// the results to out.
struct PxrFractalGenerator {
    using Value = float;
    // The minimum of 1 does not keep smaller values out of the sum: zero or a negative count still
    // sums octave 0.
    static constexpr auto kLayers =
        varyingInt("layers", 6)
            .min(1.f)
            .atMost(kMaxOctaves)
            .slider(1.f, 12.f)
            .help("How many octaves of noise are summed (at least one).")
            .into(&PxrFractalParams::layers);
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("The frequency of the first octave.")
                                           .into(&PxrFractalParams::frequency);
    static constexpr auto kLacunarity =
        varyingFloat("lacunarity", 2.f)
            .slider(1.f, 4.f)
            .help("How much finer each octave is than the one before.")
            .into(&PxrFractalParams::lacunarity);
    static constexpr auto kDimension =
        varyingFloat("dimension", 1.f)
            .slider(0.f, 2.f)
            .help("Lower values keep the fine octaves strong, higher values fade them.")
            .into(&PxrFractalParams::dimension);
    // Unless this is zero, an octave's weight depends on the sum before it, so points with equal
    // settings can weight their octaves differently.
    static constexpr auto kErosion =
        varyingFloat("erosion", 0.f)
            .slider(-1.f, 1.f)
            .help("Lets the octaves so far change the weight of the next.")
            .into(&PxrFractalParams::erosion);
    // Used as the noise seed, so points that differ only here can still share octaves.
    static constexpr auto kVariation =
        varyingFloat("variation", 0.f)
            .help("Picks another random noise; animate it to make the noise evolve.")
            .into(&PxrFractalParams::variation);
    static constexpr auto kParams =
        params(page("Fractal"), kLayers, kFrequency, kLacunarity, kDimension, kErosion, kVariation);

    using Batch = ParamsBatch<PxrFractalGenerator, PxrFractalParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        // The lambda holds b by reference, so it must not outlive this call.
        pxrFractalPoints([&b](int i) { return b.at(i); }, pts, pts.memory, sf, out);
    }
};

}  // namespace tessera
