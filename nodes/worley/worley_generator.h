// The Worley generator adapters' shared part: the cell inputs both Worley nodes declare, their
// unpacking per batch, and the point loop with the metric fixed at compile time. qnPxrWorley's
// adapter follows; qnPxrWorleyFractalizer's reduced one is beside its node.
#pragma once

#include <type_traits>

#include <tessera/framework/generator.h>
#include "cell_inputs.h"
#include "worley.h"

namespace tessera {

struct WorleyCellInputs {
    static constexpr auto kFrequency = cell_inputs::kFrequency.into(&WorleyParams::frequency);
    static constexpr auto kMetric =
        uniformInt("distancemetric", 0)
            .label("Distance Metric")
            .choices({{"Euclidean", 0},
                      {"Squared Euclidean", 1},
                      {"Manhattan", 2},
                      {"Chebyshev", 3},
                      {"Minkowski", 4}})
            .help("How distance to a feature point is measured; it sets the shape of the cells.");
    static constexpr auto kJitter = cell_inputs::kJitter.into(&WorleyParams::jitter);
    static constexpr auto kClamp = cell_inputs::kClamp.into(&WorleyParams::clamp);
    static constexpr auto kC1 = varyingFloat("c1", 0.8f)
                                    .slider(-1.f, 1.f)
                                    .help("Weight of the distance to the nearest feature point.")
                                    .into(&WorleyParams::c1);
    static constexpr auto kC2 = varyingFloat("c2", -0.2f)
                                    .slider(-1.f, 1.f)
                                    .help(
                                        "Weight of the distance to the second-nearest feature "
                                        "point; negative values bring out the cell borders.")
                                    .into(&WorleyParams::c2);
    static constexpr auto kMinkowski =
        uniformFloat("minkowskiExponent", 4.f)
            .min(0.5f)
            .slider(0.5f, 10.f)
            .help(
                "The exponent of the Minkowski metric: 1 is Manhattan, 2 Euclidean, large values "
                "approach Chebyshev.");
    static constexpr auto kShape = uniformInt("shape", 0)
                                       .choices({{"Linear", 0}, {"Square root", 1}, {"Squared", 2}})
                                       .help("Reshapes the distances before they are combined.")
                                       .into(&WorleyParams::shape);
    static constexpr auto kParams =
        params(page("Worley"), kFrequency, kMetric, kJitter, kClamp, kC1, kC2, kMinkowski, kShape);
};

// The unpacked inputs of a Worley generator G (which declares the cell inputs), and what its
// search reads per batch: the metric from its code, the exponent raised to its least, and the
// frequencies the cell cache is keyed on.
template <class G>
struct WorleyBatch : ParamsBatch<G, WorleyParams> {
    const float* frequency;
    DistanceMetric metric;

    explicit WorleyBatch(const InputView<G>& in)
        : WorleyBatch(in, in.template block<WorleyCellInputs>()) {}

private:
    WorleyBatch(const InputView<G>& in, const InputView<WorleyCellInputs>& cells)
        : ParamsBatch<G, WorleyParams>(in),
          frequency(cells.varying<WorleyCellInputs::kFrequency>()),
          metric(metricFromCode(cells.uniform<WorleyCellInputs::kMetric>())) {
        this->uniform().minkowskiExponent =
            minkowskiExponent(cells.uniform<WorleyCellInputs::kMinkowski>());
    }
};

// The point loop over a batch with the metric fixed at compile time, so that the metric is not
// tested per candidate, and the cells cached over the batch. valueOf reads the nearest feature
// point of its result only when the search keeps features. keeps is a SearchKeeps chosen per
// batch, or a Keeping<K> for a caller whose choice never changes. Each search built is two clones
// of a long unrolled loop, so only those that can run are built: the Minkowski metric, searched
// lane by lane, keeps features either way.
template <class G, class Source, class Keeps, class ValueOf>
void runWorleyPoints(const WorleyBatch<G>& b, const PointBatch& pts, const Source& source,
                     Keeps keeps, const GeneratorOutput<float>& out, const ValueOf& valueOf) {
    const auto cells = cachedSearchCells(source, pts, b.frequency, b.metric);
    const auto value = [&](const auto& p, const WorleyGroup& g, int lane) {
        return valueOf(p, g.result(lane));
    };
    const float e = b.uniform().minkowskiExponent;
    withMetric(b.metric, [&](auto m) {
        constexpr DistanceMetric M = decltype(m)::value;
        const auto search = [&](auto kept) {
            searchInGroups<M, decltype(kept)::value>(b, e, pts, cells, out, value);
        };
        if constexpr (M == DistanceMetric::Minkowski)
            search(Keeping<SearchKeeps::Features>{});
        else if constexpr (!std::is_enum_v<Keeps>)
            search(keeps);
        else if (keeps == SearchKeeps::Features)
            search(Keeping<SearchKeeps::Features>{});
        else
            search(Keeping<SearchKeeps::Distances>{});
    });
}

// qnPxrWorley: the seeded search, random scaling, and the object-space manifold when none is
// connected.
struct WorleyGenerator {
    using Value = float;
    static constexpr const char* kManifoldHelp =
        "The coordinates the pattern is evaluated at. Connect a manifold node to move, scale or "
        "rotate the pattern; unconnected, the pattern uses the object-space position.";
    static constexpr auto kSurfacePosition =
        uniformInt("surfacePosition", 0)
            .choices({{"P", 0}, {"Po", 1}})
            .help(
                "Which position is used when no manifold is connected: the shading position or the "
                "undisplaced one.");
    static constexpr auto kSeed = cell_inputs::kSeed.into(&WorleyParams::seed);
    static constexpr auto kRandomScale =
        varyingFloat("randomScale", 0.f)
            .slider(0.f, 1.f)
            .help(
                "Scales the pattern around each feature point by a random amount; 0 turns it off.")
            .into(&WorleyParams::randomScale);
    static constexpr auto kRandomScaleCenter =
        varyingFloat("randomScaleCenter", 0.f)
            .slider(0.f, 1.f)
            .help("Sets where the random scaling starts and shifts its result.")
            .into(&WorleyParams::randomScaleCenter);
    static constexpr auto kInvert =
        uniformInt("invert", 0).checkBox().help("Inverts the result.").into(&WorleyParams::invert);
    static constexpr auto kParams =
        params(page("Worley"), kSurfacePosition, kSeed, WorleyCellInputs::kParams, page("Worley"),
               kRandomScale, kRandomScaleCenter, kInvert);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixShadeFunctions};

    struct Batch : WorleyBatch<WorleyGenerator> {
        int surfacePosition;
        explicit Batch(const InputView<WorleyGenerator>& in)
            : WorleyBatch(in), surfacePosition(in.uniform<kSurfacePosition>()) {}
    };

    static Manifold manifold(const RixShadingContext* ctx, const Batch& b, int manifoldId) {
        return resolveObjectSpaceManifold(ctx, manifoldId, b.surfacePosition, false);
    }

    // Random scaling is the only reader of the nearest feature point.
    static SearchKeeps keeps(const Batch& b, int n) {
        for (int i = 0; i < n; ++i)
            if (scalesRandomly(b.at(i))) return SearchKeeps::Features;
        return SearchKeeps::Distances;
    }

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        runWorleyPoints(
            b, pts, CellNoiseSource{sf, b.uniform().seed, pts.noise}, keeps(b, pts.n), out,
            [&sf](const WorleyParams& p, const WorleyResult& r) { return worleyValue(p, r, sf); });
    }
};

}  // namespace tessera
