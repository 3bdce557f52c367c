// The voronoise generator adapters: the inputs qnPxrVoronoise and qnPxrVoronoiseFractalizer
// share, with the fall-off exponent made once per batch unless smoothness is connected, and the
// point loop. qnPxrVoronoise's adapter follows; the fractalized node's is beside it.
#pragma once

#include <array>

#include <tessera/framework/generator.h>
#include "voronoise.h"

namespace tessera {

struct VoronoiseInputs {
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many cells fit in one unit.");
    static constexpr auto kOctaves =
        varyingInt("octaves", 3)
            .min(1.f)
            .slider(1.f, 10.f)
            .help(
                "How many finer copies of the pattern are added on top of the first. More octaves "
                "add detail and cost more.");
    static constexpr auto kGain =
        varyingFloat("gain", 0.5f)
            .slider(0.f, 1.f)
            .help("How strong each octave is compared with the one before.");
    static constexpr auto kLacunarity =
        varyingFloat("lacunarity", 2.f)
            .slider(1.f, 4.f)
            .help("How much finer each octave is than the one before.");
    static constexpr auto kTurbulent = uniformInt("turbulent", 0)
                                           .checkBox()
                                           .help(
                                               "Folds each octave around its middle value, which "
                                               "gives billowy, turbulent shapes.");
    static constexpr auto kJitter = varyingFloat("jitter", 0.f)
                                        .min(0.f)
                                        .slider(0.f, 1.f)
                                        .help(
                                            "How far the point of each cell may wander from the "
                                            "lattice; 0 gives a regular grid.");
    static constexpr auto kSmoothness = varyingFloat("smoothness", 1.f)
                                            .min(0.f)
                                            .max(1.f)
                                            .slider(0.f, 1.f)
                                            .help(
                                                "From 0, flat cells with sharp edges, to 1, a soft "
                                                "blend between the cells like a smooth noise.");
    static constexpr auto kParams = params(page("Voronoise"), kFrequency, kOctaves, kGain,
                                           kLacunarity, kTurbulent, kJitter, kSmoothness);

    struct Batch {
        const float *frequency, *gain, *lacunarity, *jitter, *smoothness;
        const int* octaves;
        bool turbulent;
        float exponent;  // the batch's, or kExponentPerPoint when smoothness is connected

        explicit Batch(const InputView<VoronoiseInputs>& in)
            : frequency(in.varying<kFrequency>()),
              gain(in.varying<kGain>()),
              lacunarity(in.varying<kLacunarity>()),
              jitter(in.varying<kJitter>()),
              smoothness(in.varying<kSmoothness>()),
              octaves(in.varying<kOctaves>()),
              turbulent(in.uniform<kTurbulent>() != 0),
              exponent(in.connected<kSmoothness>() ? kExponentPerPoint
                                                   : falloffExponent(smoothness[0])) {}

        VoronoiseParams at(int i) const {
            return {frequency[i], octaves[i], gain[i],       lacunarity[i],
                    turbulent,    jitter[i],  smoothness[i], exponent};
        }
    };
};

// out.set(i, voronoise at point i with its filter radius) for every point; the cell lookups are
// seeded with seed. Each of the first octaves has its own per-batch cache (the octaves scale the
// positions apart); later octaves ask the source directly.
inline void runVoronoise(const VoronoiseInputs::Batch& b, float seed, const RixShadeFunctions& sf,
                         const PointBatch& pts, const GeneratorOutput<float>& out) {
    using OctaveCache = CellCache<VectorCellNoiseSource, BlendCells>;
    constexpr int kCachedOctaves = 4;
    const VectorCellNoiseSource source{sf, seed};
    const auto radius = [&](int i) { return pts.radius ? pts.radius[i] : 0.f; };
    std::array<OctaveCache, kCachedOctaves + 1> caches{OctaveCache(source), OctaveCache(source),
                                                       OctaveCache(source), OctaveCache(source),
                                                       OctaveCache(source)};
    for (int o = 0; o < kCachedOctaves; ++o)
        caches[std::size_t(o)].gather(pts.memory, pts.n, [&](int i) {
            return octaveAnchor(b.at(i), pts.Q[i], radius(i), o);
        });
    const auto octaveCells = [&](int o) -> const OctaveCache& {
        return caches[std::size_t(o < kCachedOctaves ? o : kCachedOctaves)];
    };
    for (int i = 0; i < pts.n; ++i)
        out.set(i, voronoise(b.at(i), pts.Q[i], radius(i), octaveCells));
}

// qnPxrVoronoise: the seed, and the object-space manifold with its radius when none is
// connected.
struct VoronoiseGenerator {
    using Value = float;
    static constexpr const char* kManifoldHelp =
        "The coordinates the pattern is evaluated at. Connect a manifold node to move, scale or "
        "rotate the pattern; unconnected, the pattern uses the object-space position.";
    static constexpr auto kSeed =
        uniformInt("seed", 0).help("Picks another random set of cell values.");
    static constexpr auto kSurfacePosition =
        uniformInt("surfacePosition", 0)
            .choices({{"P", 0}, {"Po", 1}})
            .help(
                "Which position is used when no manifold is connected: the shading position or the "
                "undisplaced one.");
    static constexpr auto kParams =
        params(page("Voronoise"), kSeed, kSurfacePosition, VoronoiseInputs::kParams);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixShadeFunctions};

    struct Batch {
        VoronoiseInputs::Batch inputs;
        float seed;
        int surfacePosition;

        explicit Batch(const InputView<VoronoiseGenerator>& in)
            : inputs(in.block<VoronoiseInputs>()),
              seed(static_cast<float>(in.uniform<kSeed>())),
              surfacePosition(in.uniform<kSurfacePosition>()) {}
    };

    static Manifold manifold(const RixShadingContext* ctx, const Batch& b, int manifoldId) {
        return resolveObjectSpaceManifold(ctx, manifoldId, b.surfacePosition, true);
    }

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        runVoronoise(b.inputs, b.seed, sf, pts, out);
    }
};

}  // namespace tessera
