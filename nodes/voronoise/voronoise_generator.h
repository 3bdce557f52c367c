// The voronoise generator adapters: the inputs qnPxrVoronoise and qnPxrVoronoiseFractalizer
// share, with the fall-off exponent made once per batch unless smoothness is connected, and the
// point loop. qnPxrVoronoise's adapter follows; the fractalized node's is beside it.
#pragma once

#include <array>

#include <tessera/framework/generator.h>
#include <tessera/framework/params_batch.h>
#include "voronoise.h"

namespace tessera {

struct VoronoiseInputs {
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many cells fit in one unit.")
                                           .into(&VoronoiseParams::frequency);
    static constexpr auto kOctaves =
        varyingInt("octaves", 3)
            .min(1.f)
            .atMost(kMaxOctaves)
            .slider(1.f, 10.f)
            .help(
                "How many finer copies of the pattern are added on top of the first. More octaves "
                "add detail and cost more.")
            .into(&VoronoiseParams::octaves);
    static constexpr auto kGain =
        varyingFloat("gain", 0.5f)
            .slider(0.f, 1.f)
            .help("How strong each octave is compared with the one before.")
            .into(&VoronoiseParams::gain);
    static constexpr auto kLacunarity =
        varyingFloat("lacunarity", 2.f)
            .slider(1.f, 4.f)
            .help("How much finer each octave is than the one before.")
            .into(&VoronoiseParams::lacunarity);
    static constexpr auto kTurbulent = uniformInt("turbulent", 0)
                                           .checkBox()
                                           .help(
                                               "Folds each octave around its middle value, which "
                                               "gives billowy, turbulent shapes.")
                                           .into(&VoronoiseParams::turbulent);
    static constexpr auto kJitter = varyingFloat("jitter", 0.f)
                                        .min(0.f)
                                        .slider(0.f, 1.f)
                                        .help(
                                            "How far the point of each cell may wander from the "
                                            "lattice; 0 gives a regular grid.")
                                        .into(&VoronoiseParams::jitter);
    static constexpr auto kSmoothness = varyingFloat("smoothness", 1.f)
                                            .min(0.f)
                                            .max(1.f)
                                            .slider(0.f, 1.f)
                                            .help(
                                                "From 0, flat cells with sharp edges, to 1, a soft "
                                                "blend between the cells like a smooth noise.")
                                            .into(&VoronoiseParams::smoothness);
    static constexpr auto kParams = params(page("Voronoise"), kFrequency, kOctaves, kGain,
                                           kLacunarity, kTurbulent, kJitter, kSmoothness);
};

// The unpacked inputs of a voronoise generator G (which declares the voronoise inputs and
// G::kSeed), and what it makes per batch: the seed as the float the cell noise takes, and the
// fall-off exponent, made once unless smoothness is connected.
template <class G>
struct VoronoiseBatch : ParamsBatch<G, VoronoiseParams> {
    float seed;

    explicit VoronoiseBatch(const InputView<G>& in)
        : ParamsBatch<G, VoronoiseParams>(in),
          seed(static_cast<float>(in.template uniform<G::kSeed>())) {
        using I = VoronoiseInputs;
        const InputView<I> inputs = in.template block<I>();
        this->uniform().exponent = inputs.connected<I::kSmoothness>()
                                       ? kExponentPerPoint
                                       : falloffExponent(inputs.varying<I::kSmoothness>()[0]);
    }
};

// out.set(i, voronoise at point i with its filter radius) for every point; the cell lookups are
// seeded with the batch's seed. Each of the first octaves has its own per-batch cache (the octaves
// scale the positions apart); later octaves ask the source directly.
template <class G>
void runVoronoise(const VoronoiseBatch<G>& b, const RixShadeFunctions& sf, const PointBatch& pts,
                  const GeneratorOutput<float>& out) {
    using OctaveCache = CellCache<VectorCellNoiseSource, BlendCells>;
    constexpr int kCachedOctaves = 4;
    const VectorCellNoiseSource source{sf, b.seed};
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

    struct Batch : VoronoiseBatch<VoronoiseGenerator> {
        int surfacePosition;
        explicit Batch(const InputView<VoronoiseGenerator>& in)
            : VoronoiseBatch(in), surfacePosition(in.uniform<kSurfacePosition>()) {}
    };

    static Manifold manifold(const RixShadingContext* ctx, const Batch& b, int manifoldId) {
        return resolveObjectSpaceManifold(ctx, manifoldId, b.surfacePosition, true);
    }

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        runVoronoise(b, sf, pts, out);
    }
};

}  // namespace tessera
