// qnWorleyFPlus and qnWorleyFPlusFractalizer.
#include <gtest/gtest.h>

#include <cmath>

#include <tessera/framework/lanes.h>
#include "support.h"
#include "worley_fplus.h"

using namespace tessera;
using test::floatParam;
using test::intParam;

namespace {

// A cell's value is a tenth of its centre's x: 0.05 for the cell (0, 0, 0)-(1, 1, 1), 0.15 for
// the one after it along x. With jitter 0 the values move no feature point: every feature point
// is its cell's centre.
float tenthOfX(RtPoint3 K, float) { return 0.1f * K.x; }

std::vector<float> evalFPlus(host::Host& h, const std::vector<test::ParamAssignment>& params,
                             const std::vector<RtPoint3>& P, const char* node = "qnWorleyFPlus") {
    auto net = test::makeNetwork({{node, "f", params}}, h);
    return test::evaluate(*net, {"f:resultF"}, P)[0];
}

struct ModeCase {
    const char* what;
    float x;  // P = (x, 0.5, 0.5)
    int mode;
    float c1, c2, stepsize;
    int clamp;
    float expected;
};

}  // namespace

TEST(WorleyFPlus, ModesWithFeaturePointsAtTheCellCentres) {
    // Frequency 1, jitter 0: the feature points are the centres (i + 0.5, j + 0.5, k + 0.5).
    // P = (0.9, 0.5, 0.5): near1 = (0.5, 0.5, 0.5) at F1 = 0.4^2 = 0.16, near2 = (1.5, 0.5, 0.5) at
    // F2 = 0.6^2 = 0.36; P lies on the segment between them, so ratio = 1 / (0.4 + 0.6) = 1.
    // P = (0.98, 0.5, 0.5): F1 = 0.48^2 = 0.2304, F2 = 0.52^2 = 0.2704, ratio 1, gap 0.04.
    // P = (1, 0.5, 0.5) is half-way: F1 = F2 = 0.25, and the cell visited first, (0.5, 0.5, 0.5),
    // stays nearest (a tie is a candidate for F2 only).
    // Modes: gap = F2 c2 - F1 c1; 4 is 0 where stepsize * ratio > gap, else 1; 6 is
    // clamp(gap, 0, stepsize * ratio) / stepsize; 5 is cos(sqrt(F1) c1).
    const float pi = 3.14159265f;
    const ModeCase cases[] = {
        {"flat value of near1's cell", 0.9f, 0, 1, 1, 0.05f, 1, 0.05f},
        {"tie: the first cell stays nearest", 1.f, 0, 1, 1, 0.05f, 1, 0.05f},
        {"F1 c1", 0.9f, 1, 1, 1, 0.05f, 1, 0.16f},
        {"F2 c2", 0.9f, 2, 1, 1, 0.05f, 1, 0.36f},
        {"F2 c2 - F1 c1", 0.9f, 3, 1, 1, 0.05f, 1, 0.2f},
        {"tie: F2 = F1, difference 0", 1.f, 3, 1, 1, 0.05f, 1, 0.f},
        {"tie: F1 is the tied distance", 1.f, 1, 1, 1, 0.05f, 1, 0.25f},
        {"tie: F2 is the tied distance", 1.f, 2, 1, 1, 0.05f, 1, 0.25f},
        {"hard border: outside the band", 0.9f, 4, 1, 1, 0.05f, 1, 1.f},
        {"hard border: a wider band reaches P", 0.9f, 4, 1, 1, 0.3f, 1, 0.f},
        {"hard border: in the band", 0.98f, 4, 1, 1, 0.05f, 1, 0.f},
        {"hard border: on the border", 1.f, 4, 1, 1, 0.05f, 1, 0.f},
        {"rings: cos(0.4)", 0.9f, 5, 1, 1, 0.05f, 1, 0.92106099f},
        {"soft border: outside the band", 0.9f, 6, 1, 1, 0.05f, 1, 1.f},
        {"soft border: half-way up the ramp", 0.9f, 6, 1, 1, 0.4f, 1, 0.5f},
        {"soft border: in the band, 0.04 / 0.05", 0.98f, 6, 1, 1, 0.05f, 1, 0.8f},
        {"soft border: on the border", 1.f, 6, 1, 1, 0.05f, 1, 0.f},
        // Clamp off: modes 1 to 3 exceed 1 and rings reach -1; clamp on holds them in [0, 1].
        {"F1 c1 = 1.6 unclamped", 0.9f, 1, 10, 1, 0.05f, 0, 1.6f},
        {"F1 c1 clamped", 0.9f, 1, 10, 1, 0.05f, 1, 1.f},
        {"F2 c2 = 1.8 unclamped", 0.9f, 2, 1, 5, 0.05f, 0, 1.8f},
        {"F2 c2 - F1 c1 = 1.64 unclamped", 0.9f, 3, 1, 5, 0.05f, 0, 1.64f},
        {"rings: cos(pi) unclamped", 0.9f, 5, pi / 0.4f, 1, 0.05f, 0, -1.f},
        {"rings: cos(pi) clamped", 0.9f, 5, pi / 0.4f, 1, 0.05f, 1, 0.f},
        // The implementer's choices: modes outside 0 to 6 give 0; a step of 0 makes the soft
        // border the ramp's limit, 0 where the gap is not above 0 and 1 elsewhere.
        {"mode 7 gives 0", 0.9f, 7, 10, 1, 0.05f, 0, 0.f},
        {"mode -1 gives 0", 0.9f, -1, 10, 1, 0.05f, 0, 0.f},
        {"soft border, step 0: gap 0.2 gives 1", 0.9f, 6, 1, 1, 0.f, 0, 1.f},
        {"soft border, step 0: gap 0 gives 0", 1.f, 6, 1, 1, 0.f, 0, 0.f},
        {"soft border, step 0: gap 0.36 - 0.48 gives 0", 0.9f, 6, 3, 1, 0.f, 0, 0.f},
    };
    test::ScriptedShadeFunctions scripted;
    scripted.cellNoise = tenthOfX;
    test::ScriptedHost host(scripted);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v =
            evalFPlus(host.host(),
                      {floatParam("frequency", {1}), floatParam("jitter", {0}),
                       intParam("distancemetric", {double(c.mode)}), floatParam("c1", {c.c1}),
                       floatParam("c2", {c.c2}), floatParam("stepsize", {c.stepsize}),
                       intParam("clamp", {double(c.clamp)})},
                      {{c.x, 0.5f, 0.5f}});
        EXPECT_NEAR(v[0], c.expected, 1e-5f);
    }
}

TEST(WorleyFPlus, PointOnBothFeaturePointsGivesNoNaN) {
    // Jitter 1 moves a feature point by (n - 0.5) on each axis: the cell at (0.5, 0.5, 0.5) with
    // n = 1 and the cell at (1.5, 1.5, 1.5) with n = 0 both put theirs at (1, 1, 1), which is P.
    // Then F1 = F2 = 0, the gap is 0 and the ratio's denominator is 0; the ratio counts as 0, so
    // the hard border is 1 (0 > 0 fails) and the soft one 0.
    EXPECT_EQ(borderRatio({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), 0.f);
    test::ScriptedShadeFunctions scripted;
    scripted.cellNoise = [](RtPoint3 K, float) {
        if (K.x == 0.5f && K.y == 0.5f && K.z == 0.5f) return 1.f;
        if (K.x == 1.5f && K.y == 1.5f && K.z == 1.5f) return 0.f;
        return 0.5f;
    };
    test::ScriptedHost host(scripted);
    for (const auto& [mode, expected] : {std::pair{4, 1.f}, std::pair{6, 0.f}}) {
        SCOPED_TRACE(mode);
        const auto v =
            evalFPlus(host.host(),
                      {floatParam("frequency", {1}), floatParam("jitter", {1}),
                       intParam("distancemetric", {double(mode)}), intParam("clamp", {0})},
                      {{1.f, 1.f, 1.f}});
        EXPECT_EQ(v[0], expected);
    }
}

TEST(WorleyFPlus, NoModeWritesNaNOverAGrid) {
    const auto P = test::gridPoints(24, 3.f, {-1.1f, 0.3f, 0.2f});
    for (int mode = -1; mode <= 7; ++mode)
        for (double stepsize : {0.0, 0.05})
            for (double jitter : {0.0, 1.0}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " stepsize " << stepsize
                                                << " jitter " << jitter);
                const auto v = evalFPlus(
                    test::sharedHost(),
                    {intParam("distancemetric", {double(mode)}), floatParam("stepsize", {stepsize}),
                     floatParam("jitter", {jitter}), intParam("clamp", {0})},
                    P);
                for (float x : v) ASSERT_TRUE(std::isfinite(x));
            }
}

TEST(WorleyFPlus, CellNoiseCallsPerPointAndPerCachedBatch) {
    // One point, jitter 0 (feature points at the cell centres): its own cell and the three face
    // neighbours on its side are asked first (a box of 27 cells costs more than the lookups it
    // saves), and no other cell can be nearer than the second nearest of those. At (0.75, 0.75,
    // 0.75) they are 0.433 and 0.829 (three times) away; every other centre is at least
    // sqrt(0.75^2 + 0.75^2 + 0.25^2) = 1.09. At (0.9, 0.5, 0.5) (y and z on the border, so the +1
    // sides): 0.4, 0.6 and 1.077 twice; the nearest other centre is 1.077 or more. So 4 lookups,
    // and one more for the nearest cell's flat value, whatever the mode. 64 points in the
    // one unit cell (0..1)^3 at frequency 1: the batch's box is that cell and its neighbours, 27
    // cells fetched once, then one flat-value lookup per point: 27 + 64, where direct lookups
    // would make 64 * 28. A build with reference paths runs the plain search (framework/lanes.h):
    // every one of the 27 cells for every point, no cache, and the flat value: 28 per point.
    test::ScriptedShadeFunctions counting;
    test::ScriptedHost host(counting);
    std::vector<RtPoint3> oneCell;
    for (int k = 0; k < 64; ++k)
        oneCell.push_back(
            {0.1f + 0.2f * (k % 4), 0.1f + 0.2f * (k / 4 % 4), 0.1f + 0.2f * (k / 16)});
    const struct {
        std::vector<RtPoint3> P;
        long calls, plainCalls;
    } cases[] = {{{{0.75f, 0.75f, 0.75f}}, 4 + 1, 28},
                 {{{0.9f, 0.5f, 0.5f}}, 4 + 1, 28},
                 {oneCell, 27 + 64, 64 * 28}};
    for (const auto& c : cases)
        for (double mode : {0.0, 3.0}) {
            counting.resetCounts();
            evalFPlus(host.host(),
                      {floatParam("frequency", {1}), floatParam("jitter", {0}),
                       intParam("distancemetric", {mode})},
                      c.P);
            EXPECT_EQ(counting.cellNoiseCalls.load(), kFastPaths ? c.calls : c.plainCalls)
                << c.P.size() << " points, mode " << mode;
        }
}

TEST(WorleyFPlus, FlatCellsTakeTheCellNoiseOfTheNearestCell) {
    // Jitter 0: the nearest feature point is the centre of P's own cell, so mode 0 is the host's
    // CellNoise at that centre, with the seed.
    const auto P = test::gridPoints(20, 2.3f, {0.1f, 0.2f, 0.3f});
    const auto v = evalFPlus(
        test::sharedHost(),
        {floatParam("frequency", {2}), floatParam("jitter", {0}), intParam("seed", {3})}, P);
    const RixShadeFunctions& sf = test::sharedHost().shadeFunctions();
    for (std::size_t i = 0; i < P.size(); ++i) {
        const RtPoint3 centre{std::floor(P[i].x * 2) + 0.5f, std::floor(P[i].y * 2) + 0.5f,
                              std::floor(P[i].z * 2) + 0.5f};
        ASSERT_EQ(v[i], sf.CellNoise(&centre, 3.f)) << i;
    }
}

TEST(WorleyFPlus, ExplicitDefaultsChangeNothing) {
    const auto P = test::gridPoints(16, 2.f, {0.2f, 0.1f, 0.4f});
    for (const char* node : {"qnWorleyFPlus", "qnWorleyFPlusFractalizer"}) {
        SCOPED_TRACE(node);
        const std::vector<test::ParamAssignment> defaults = {
            intParam("seed", {0}),           floatParam("frequency", {4}),
            intParam("distancemetric", {0}), floatParam("jitter", {0.75}),
            intParam("clamp", {1}),          floatParam("c1", {0.8}),
            floatParam("c2", {0.8}),         floatParam("stepsize", {0.05})};
        // Mode 6 reads every float input; mode 0 the seed and jitter.
        for (double mode : {0.0, 6.0}) {
            auto explicitly = defaults;
            explicitly[2] = intParam("distancemetric", {mode});
            EXPECT_EQ(evalFPlus(test::sharedHost(), explicitly, P, node),
                      evalFPlus(test::sharedHost(), {intParam("distancemetric", {mode})}, P, node));
        }
    }
}

TEST(WorleyFPlusFractalizer, OneUntransformedLayerIsThePlainNode) {
    // One layer at frequency 1, no rotation, no offset, remap blocks off, no fold, no inversion:
    // the layer point is the manifold point and the accumulated value the layer's own.
    const auto P = test::gridPoints(20, 2.f, {0.3f, -0.7f, 0.2f});
    const std::vector<test::ParamAssignment> neutral = {
        intParam("fracLayers", {1}), floatParam("fracFrequency", {1}),
        floatParam("fracRotation", {0}), floatParam("fracOffset", {0})};
    for (int mode = 0; mode <= 6; ++mode)
        for (double clamp : {0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " clamp " << clamp);
            const std::vector<test::ParamAssignment> generator = {
                intParam("distancemetric", {double(mode)}),
                intParam("clamp", {clamp}),
                intParam("seed", {5}),
                floatParam("frequency", {3}),
                floatParam("c1", {1.5}),
                floatParam("c2", {2})};
            auto fractalized = generator;
            fractalized.insert(fractalized.end(), neutral.begin(), neutral.end());
            EXPECT_EQ(evalFPlus(test::sharedHost(), fractalized, P, "qnWorleyFPlusFractalizer"),
                      evalFPlus(test::sharedHost(), generator, P));
        }
}

TEST(CellularTables, NamesAndTypesInOrder) {
    using Rows = std::vector<std::pair<std::string, RixSCType>>;
    const RixSCType i = k_RixSCInteger, f = k_RixSCFloat, c = k_RixSCColor;
    const Rows resultF = {{"resultF", f}, {"resultRGB", c}};
    const Rows manifold = {{"manifold", k_RixSCStructBegin},
                           {"Q", k_RixSCPoint},
                           {"Qradius", f},
                           {"manifold", k_RixSCStructEnd}};
    Rows blocks;
    for (const std::string suffix : {"A", "B"})
        for (const auto& [name, type] : Rows{{"remapOn", i},
                                             {"inputMin", f},
                                             {"inputMax", f},
                                             {"clampInput", i},
                                             {"bias", f},
                                             {"gain", f},
                                             {"outputMin", f},
                                             {"outputMax", f},
                                             {"clampOutput", i}})
            blocks.push_back({name + suffix, type});
    for (const auto& row : Rows{{"fracType", i},
                                {"fracAbsOption", i},
                                {"fracAbsWidth", f},
                                {"fracInvert", i},
                                {"fracLayers", i},
                                {"fracOffset", f},
                                {"fracRotation", f},
                                {"fracVariation", i},
                                {"fracFrequency", f},
                                {"fracLacunarity", f},
                                {"fracDimension", f},
                                {"fracGain", f},
                                {"fracErosion", f}})
        blocks.push_back(row);
    const Rows fplus = {{"seed", i},   {"frequency", f}, {"distancemetric", i},
                        {"jitter", f}, {"clamp", i},     {"c1", f},
                        {"c2", f},     {"stepsize", f}};
    const Rows cplus = {{"resultC", c}, {"seed", i},   {"frequency", f}, {"distancemetric", i},
                        {"jitter", f},  {"colorA", c}, {"colorB", c}};
    const Rows voronoise = {{"frequency", f}, {"octaves", i}, {"gain", f},      {"lacunarity", f},
                            {"turbulent", i}, {"jitter", f},  {"smoothness", f}};
    const auto join = [](std::initializer_list<Rows> parts) {
        Rows all;
        for (const Rows& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const struct {
        const char* type;
        Rows rows;
    } nodes[] = {
        {"qnWorleyFPlus", join({resultF, fplus, manifold})},
        {"qnWorleyCPlus", join({cplus, manifold})},
        {"qnPxrVoronoise",
         join({resultF, {{"seed", i}, {"surfacePosition", i}}, voronoise, manifold})},
        {"qnWorleyFPlusFractalizer", join({resultF, fplus, manifold, blocks})},
        {"qnPxrVoronoiseFractalizer", join({resultF, {{"seed", i}}, voronoise, manifold, blocks})},
    };
    for (const auto& n : nodes) {
        SCOPED_TRACE(n.type);
        auto net = test::makeNetwork({{n.type, "n", {}}});
        const host::NetworkNode& node = net->node(0);
        ASSERT_EQ(node.numParams, static_cast<int>(n.rows.size()));
        for (int id = 0; id < node.numParams; ++id) {
            const auto& [name, type] = n.rows[static_cast<std::size_t>(id)];
            EXPECT_EQ(node.table[id].name.CStr(), name) << id;
            EXPECT_EQ(node.table[id].type, type) << id;
            EXPECT_EQ(node.table[id].access,
                      name.rfind("result", 0) == 0 ? k_RixSCOutput : k_RixSCInput)
                << id;
        }
    }
}

TEST(CellularServices, InitNeedsTheServicesItFetches) {
    // qnPxrVoronoise fetches only the shade functions; the others the messages too.
    const struct {
        const char* type;
        bool needsMessages;
    } nodes[] = {{"qnWorleyFPlus", true},
                 {"qnWorleyCPlus", true},
                 {"qnPxrVoronoise", false},
                 {"qnWorleyFPlusFractalizer", true},
                 {"qnPxrVoronoiseFractalizer", true}};
    for (const auto& n : nodes)
        for (RixInterfaceId missing : {k_RixMessages, k_RixShadeFunctions}) {
            host::Host h(test::testSearchPath());
            h.withhold(missing);
            const auto lib = h.plugins().load(n.type);
            RixPattern* p = lib->create()(nullptr);
            const int expected = missing == k_RixShadeFunctions || n.needsMessages ? 1 : 0;
            EXPECT_EQ(p->Init(h, RtUString()), expected) << n.type << " without " << missing;
            lib->destroy()(p);
        }
}
