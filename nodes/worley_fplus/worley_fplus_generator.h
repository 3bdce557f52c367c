// The Worley F-plus generator adapter, shared by qnWorleyFPlus and qnWorleyFPlusFractalizer.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/nodes/worley/cell_inputs.h>
#include "worley_fplus.h"

namespace tessera {

// Declares the inputs of the flat, distance, border and ring patterns and evaluates them over a
// batch of points. run searches cached cell values for each point's two nearest feature points.
// The tracker keeps their positions and the nearest cell's value, while the search result carries
// the squared distances. fplusValue combines both under the chosen mode and clamps last, if asked.
struct WorleyFPlusGenerator {
    using Value = float;
    static constexpr auto kSeed = cell_inputs::kSeed;
    static constexpr auto kFrequency = cell_inputs::kFrequency.into(&WorleyFPlusParams::frequency);
    static constexpr auto kMode =
        uniformInt("distancemetric", 0)
            .label("Mode")
            .choices({{"Flat cells", 0},
                      {"F1", 1},
                      {"F2", 2},
                      {"F2 - F1", 3},
                      {"Hard borders", 4},
                      {"Rings", 5},
                      {"Soft borders", 6}})
            .help(
                "What the cells show: one flat random value per cell, the weighted distance to the "
                "nearest (F1) or second-nearest (F2) feature point, their difference, hard or soft "
                "cell borders, or rings around the feature points.")
            .into(&WorleyFPlusParams::mode);
    static constexpr auto kJitter = cell_inputs::kJitter.into(&WorleyFPlusParams::jitter);
    static constexpr auto kClamp = cell_inputs::kClamp.into(&WorleyFPlusParams::clamp);
    // Modes 1, 3, 4 and 6 weight the squared distance, Rings the plain one: at distance 0.4 and c1
    // = 0.8, F1 mode gives 0.16 * 0.8 = 0.128 and Rings cos(0.32).
    static constexpr auto kC1 = varyingFloat("c1", 0.8f)
                                    .slider(-1.f, 1.f)
                                    .help(
                                        "Weight of the distance to the nearest feature point (F1); "
                                        "in Rings mode, how close together the rings are.")
                                    .into(&WorleyFPlusParams::c1);
    static constexpr auto kC2 =
        varyingFloat("c2", 0.8f)
            .slider(-1.f, 1.f)
            .help("Weight of the distance to the second-nearest feature point (F2).")
            .into(&WorleyFPlusParams::c2);
    // The soft ramp levels off at borderRatio, which is 1 only on the segment between the two
    // points: with points 1 apart and P at 0.6 and 0.8 from them, it stops at 1 / 1.4 = 0.71.
    static constexpr auto kStepsize =
        varyingFloat("stepsize", 0.05f)
            .label("Step Size")
            .min(0.f)
            .slider(0.f, 0.5f)
            .help(
                "Width of the cell borders in the Hard borders and Soft borders modes; larger "
                "values give wider borders.")
            .into(&WorleyFPlusParams::stepsize);
    // The order here is the order of the node's parameter table, which the tests check by name and
    // position.
    static constexpr auto kParams = params(page("Worley F-plus"), kSeed, kFrequency, kMode, kJitter,
                                           kClamp, kC1, kC2, kStepsize);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    using Batch = SeededCellsBatch<WorleyFPlusGenerator, WorleyFPlusParams>;

    static void run(const Batch& b, const RixShadeFunctions& sf, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        const auto cells = cachedSearchCells(CellNoiseSource{sf, b.seed, pts.noise}, pts,
                                             b.frequency, DistanceMetric::SquaredEuclidean);
        searchInGroups<DistanceMetric::SquaredEuclidean>(
            b, 0.f, pts, cells, out,
            [&](const WorleyFPlusParams& p, const WorleyGroup& g, int lane) {
                // cells serves twice, for the search and for the flat value of each new nearest
                // cell. Each lane needs a fresh tracker, since near1, near2 and w carry over
                // between calls.
                FPlusTracker<decltype(cells)> t{cells, g.P[lane], g.P[lane]};
                const WorleyResult r = g.result(lane, t);
                return fplusValue(p, g.P[lane], r, t);
            });
    }
};

}  // namespace tessera
