// qnGrayCells through its real plug-in in the real host runtime.
#include <gtest/gtest.h>

#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

// Checks qnGrayCells by building small networks, evaluating them on grids of points and comparing
// the results with cell noise computed directly from the shared host's shade functions. The
// expected values and the node use the same noise, so the tests cover the scaling, seeding and
// wiring around it, not the noise itself. Comparisons are exact, with no tolerance.
const host::ShadeFunctions& sf() { return test::sharedHost().shadeFunctions(); }

// Repeats the node's arithmetic, one float multiplication per axis and then the seed as a float,
// instead of calling grayCells. Changing the order or precision of the node's steps can therefore
// break the exact comparisons.
float expectedCell(RtPoint3 Q, float frequency, int seed) {
    const RtPoint3 p{Q.x * frequency, Q.y * frequency, Q.z * frequency};
    return sf().CellNoise(&p, float(seed));
}

}  // namespace

TEST(GrayCells, UnconnectedManifoldReadsTheShadingPosition) {
    struct Case {
        std::vector<test::ParamAssignment> params;
        float frequency;
        int seed;
    };
    // The first case sets nothing and so pins the defaults, frequency 1 and seed 0; the last
    // combines a negative seed with a negative frequency.
    const Case cases[] = {
        {{}, 1.f, 0},
        {{floatParam("frequency", {2.5})}, 2.5f, 0},
        {{intParam("seed", {7})}, 1.f, 7},
        {{intParam("seed", {-3}), floatParam("frequency", {-1})}, -1.f, -3},
    };
    const auto P = test::gridPoints(20, 5.f, {-2.f, -2.f, 0.3f});
    for (const Case& c : cases) {
        // The assertions below are shared by all cases, so the trace tells which one failed.
        SCOPED_TRACE(testing::Message() << "frequency " << c.frequency << " seed " << c.seed);
        auto net = test::makeNetwork({{"qnGrayCells", "g", c.params}});
        const auto v = test::evaluate(*net, {"g:resultF", "g:resultRGB"}, P);
        for (std::size_t i = 0; i < P.size(); ++i) {
            ASSERT_EQ(v[0][i], expectedCell(P[i], c.frequency, c.seed));
            // resultRGB comes back as three floats per point, so point 2 is at indices 6, 7 and 8;
            // each channel must equal the float result.
            ASSERT_EQ(v[1][3 * i], v[0][i]);
            ASSERT_EQ(v[1][3 * i + 1], v[0][i]);
            ASSERT_EQ(v[1][3 * i + 2], v[0][i]);
        }
    }
}

TEST(GrayCells, ConnectedManifoldIsUsedUnchanged) {
    auto net = test::makeNetwork(
        {{"testManifold",
          "m",
          {floatParam("scale", {3}), floatParam("offset", {0.5, 0, 9}, "point")}},
         {"qnGrayCells",
          "g",
          {reference("struct", "manifold", {"m:result"}), floatParam("frequency", {2})}}});
    const auto P = test::gridPoints(16, 2.f);
    const auto v = test::evaluate(*net, {"g:resultF"}, P);
    for (std::size_t i = 0; i < P.size(); ++i) {
        // The manifold scales before it offsets, and the node's own frequency is applied
        // afterwards in expectedCell: x 1 becomes 3.5, then 7.
        const RtPoint3 Q{P[i].x * 3 + 0.5f, P[i].y * 3, P[i].z * 3 + 9};
        ASSERT_EQ(v[0][i], expectedCell(Q, 2.f, 0));
    }
}

TEST(GrayCells, FrequencyZeroGivesOneLevelAndNegativeMirrors) {
    const auto P = test::gridPoints(10, 7.f, {-3, -3, 1.5f});
    auto zero = test::makeNetwork({{"qnGrayCells", "g", {floatParam("frequency", {0})}}});
    const auto z = test::evaluate(*zero, {"g:resultF"}, P);
    // Frequency 0 moves every point to the origin, so all share its cell; the frequency of 1
    // passed here has no effect at the origin.
    for (float v : z[0]) ASSERT_EQ(v, expectedCell({0, 0, 0}, 1.f, 0));

    std::vector<RtPoint3> mirrored;
    for (const RtPoint3& p : P) mirrored.push_back({-p.x, -p.y, -p.z});
    auto neg = test::makeNetwork({{"qnGrayCells", "g", {floatParam("frequency", {-1})}}});
    auto pos = test::makeNetwork({{"qnGrayCells", "g", {}}});
    // Multiplying by -1 is exact in floating point, so the whole result vectors can be compared
    // for equality.
    EXPECT_EQ(test::evaluate(*neg, {"g:resultF"}, P),
              test::evaluate(*pos, {"g:resultF"}, mirrored));
}

TEST(GrayCells, SeedsGiveUnrelatedLevelsAndTheRadiusIsIgnored) {
    const auto P = test::gridPoints(30, 30.f);
    auto a = test::makeNetwork({{"qnGrayCells", "g", {intParam("seed", {1})}}});
    auto b = test::makeNetwork({{"qnGrayCells", "g", {intParam("seed", {2})}}});
    const auto va = test::evaluate(*a, {"g:resultF"}, P)[0],
               vb = test::evaluate(*b, {"g:resultF"}, P)[0];
    int same = 0;
    for (std::size_t i = 0; i < P.size(); ++i) same += va[i] == vb[i];
    // A few equal levels are tolerated because two independent seeds may agree at a point by
    // chance.
    EXPECT_LT(same, 5);

    // The same points with filter radii from 0 to well beyond a cell: the levels do not change,
    // whether the radius comes from the shading point or from a connected manifold.
    test::Scene wide;
    // The radii cycle through eleven values, from 0 to 0.37 * 10 = 3.7, while a cell is one unit
    // wide at the default frequency.
    for (std::size_t i = 0; i < P.size(); ++i) wide.radius.push_back(0.37f * float(i % 11));
    auto connected =
        test::makeNetwork({{"testManifold", "m", {}},
                           {"qnGrayCells", "g", {reference("struct", "manifold", {"m:result"})}}});
    for (const host::Network* net : {a.get(), connected.get()}) {
        const auto narrow = test::evaluate(*net, {"g:resultF"}, P)[0];
        EXPECT_EQ(test::evaluate(*net, {"g:resultF"}, P, {}, wide)[0], narrow);
    }
    // A testManifold with no parameters must act like no connection at all, which also shows that
    // it passes the shading position through.
    EXPECT_EQ(test::evaluate(*connected, {"g:resultF"}, P)[0],
              test::evaluate(*test::makeNetwork({{"qnGrayCells", "g", {}}}), {"g:resultF"}, P)[0]);
}

TEST(GrayCells, AConnectedFrequencyVariesPerPoint) {
    // frequency = Q.x of the manifold: each point scales by its own x.
    auto net =
        test::makeNetwork({{"testManifold", "m", {}},
                           {"qnGrayCells", "g", {reference("float", "frequency", {"m:resultX"})}}});
    const auto P = test::gridPoints(12, 6.f);
    const auto v = test::evaluate(*net, {"g:resultF"}, P)[0];
    // The manifold is unscaled, so its resultX is P.x and the coordinate is multiplied by its own
    // x: a point at (2, 1, 0) is looked up at (4, 2, 0). A frequency read once per batch would
    // fail here.
    for (std::size_t i = 0; i < P.size(); ++i) ASSERT_EQ(v[i], expectedCell(P[i], P[i].x, 0));
}
