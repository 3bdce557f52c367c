// The host's batch noise, as the nodes use it: every node that sums octaves of noise, and every
// Worley node (whose cell cache and search ask for many cells at once), gives the same bits with
// it as with one call per point (a host that withholds it, as the renderer has none), on
// neighbouring and on scattered points, with odd coordinates among them.
#include <gtest/gtest.h>

#include <random>

#include <tessera/framework/batch_noise.h>
#include "support.h"

using namespace tessera;
using namespace tessera::test;

namespace {

struct NoiseCase {
    const char* what;
    std::vector<NodeSpec> nodes;
    std::string output;
};

std::vector<NoiseCase> noiseCases() {
    // A seed per point, from cells: the points' lookups then differ in their seeds too.
    const NodeSpec cells{"qnGrayCells", "cells", {floatParam("frequency", {3})}};
    return {
        {"ridged at its defaults", {{"qnRidgedMF", "n", {}}}, "n:resultF"},
        {"ridged with a seed per point",
         {cells, {"qnRidgedMF", "n", {reference("float", "seed", {"cells:resultF"})}}},
         "n:resultF"},
        {"ridged, layered", {{"qnRidgedMFFractalizer", "n", {}}}, "n:resultF"},
        {"fractal noise, layered", {{"qnPxrFractalFractalizer", "n", {}}}, "n:resultF"},
        // Erosion gives every point weights of its own: none shares the first point's octaves.
        {"fractal noise with erosion",
         {{"qnPxrFractalFractalizer", "n", {floatParam("erosion", {0.4})}}},
         "n:resultF"},
        {"marble", {{"qnMarble", "n", {}}}, "n:resultF"},
        {"marble, layered", {{"qnMarbleFractalizer", "n", {}}}, "n:resultF"},
        // The Worley nodes: the seeded cell noise, the seedless one of the layers, the search
        // that keeps the nearest feature point (random scaling), and the Minkowski metric, which
        // asks for all 27 cells of a scattered point.
        {"Worley at its defaults", {{"qnPxrWorley", "n", {}}}, "n:resultF"},
        {"Worley with a seed and random scaling",
         {{"qnPxrWorley", "n", {intParam("seed", {5}), floatParam("randomScale", {0.5})}}},
         "n:resultF"},
        {"Worley, Minkowski",
         {{"qnPxrWorley", "n", {intParam("distancemetric", {4})}}},
         "n:resultF"},
        {"Worley, layered", {{"qnPxrWorleyFractalizer", "n", {}}}, "n:resultF"},
        {"Worley F-plus", {{"qnWorleyFPlus", "n", {}}}, "n:resultF"},
        {"Worley C-plus", {{"qnWorleyCPlus", "n", {}}}, "n:resultC"},
    };
}

std::vector<RtPoint3> scattered(int n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-300.f, 300.f);
    std::vector<RtPoint3> P(static_cast<std::size_t>(n));
    for (auto& p : P) p = {u(rng), u(rng), u(rng)};
    return P;
}

}  // namespace

TEST(BatchNoise, OnlyTheHostsOwnNoiseIsServedInBatches) {
    EXPECT_NE(sharedHost().GetRixInterface(k_TesseraBatchNoise), nullptr);
    host::Host withheld(testSearchPath());
    withheld.withhold(k_TesseraBatchNoise);
    EXPECT_EQ(withheld.GetRixInterface(k_TesseraBatchNoise), nullptr);
    // Other shade functions (a test's counting ones) see every call: no batch noise beside them.
    ScriptedShadeFunctions counting;
    ScriptedHost scripted(counting);
    EXPECT_EQ(scripted.host().GetRixInterface(k_TesseraBatchNoise), nullptr);
}

TEST(BatchNoise, EveryNoiseAndWorleyNodeGivesTheBitsOfOneCallPerPoint) {
    host::Host perPoint(testSearchPath());
    perPoint.withhold(k_TesseraBatchNoise);
    // 48 x 48 points 0.375 units apart, and 3000 scattered over 600 units, with footprints of
    // 0.01 (every octave looked up). The grid again with footprints spread from 0.04 to 0.6:
    // octave k's footprint is radius * 2^k at the defaults, so octave 0 is looked up everywhere,
    // octaves 1 to 4 at some points and not others (0.04 * 16 = 0.64 < 1 <= 0.6 * 2), and octave
    // 5 nowhere (0.04 * 32 = 1.28): the lookups of one octave are packed and spread back.
    const std::vector<RtPoint3> grid = gridPoints(48, 18.f, {-5.f, 2.f, 0.3f});
    Scene spread;
    for (std::size_t i = 0; i < grid.size(); ++i)
        spread.radius.push_back(0.04f + 0.56f * float(i % 97) / 96.f);
    const struct {
        const char* where;
        std::vector<RtPoint3> P;
        Scene scene;
    } batches[] = {
        {"a grid", grid, {}},
        {"a grid with odd points", gridWithOddPoints(48, 18.f, {-5.f, 2.f, 0.3f}, 3, 97), {}},
        {"scattered points", scattered(3000), {}},
        {"a grid of footprints from 0.04 to 0.6", grid, spread},
    };
    for (const NoiseCase& c : noiseCases())
        for (const auto& [where, P, scene] : batches) {
            const std::vector<float> batched =
                evaluate(*makeNetwork(c.nodes), {c.output}, P, {}, scene)[0];
            const std::vector<float> single =
                evaluate(*makeNetwork(c.nodes, perPoint), {c.output}, P, {}, scene)[0];
            ASSERT_EQ(batched.size(), single.size());
            int differing = 0;
            for (std::size_t i = 0; i < batched.size(); ++i)
                if (!sameBitsOrBothNaN(batched[i], single[i]) && ++differing <= 3)
                    ADD_FAILURE() << c.what << " on " << where << ", point " << i << ": "
                                  << batched[i] << " with the batch noise, " << single[i]
                                  << " point by point";
            // Not a constant: the case does look up noise.
            EXPECT_NE(*std::min_element(single.begin(), single.end()),
                      *std::max_element(single.begin(), single.end()))
                << c.what << " on " << where;
        }
}
