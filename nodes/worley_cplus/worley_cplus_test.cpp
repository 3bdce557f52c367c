// qnWorleyCPlus: Worley two-colour cells.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include <tessera/framework/lanes.h>
#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;

namespace {

std::vector<float> evalCPlus(host::Host& h, const std::vector<test::ParamAssignment>& params,
                             const std::vector<RtPoint3>& P) {
    auto net = test::makeNetwork({{"qnWorleyCPlus", "c", params}}, h);
    return test::evaluate(*net, {"c:resultC"}, P)[0];
}

RtColorRGB colourAt(const std::vector<float>& v, std::size_t i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

}  // namespace

TEST(WorleyCPlus, RandomColourIsTheConvertedVectorOfTheNearestCell) {
    // The cell vector read as XYZ goes through the XYZ to linear Rec. 709 matrix, so a unit
    // vector gives one column of it, negative entries and all.
    const struct {
        RtFloat3 xyz;
        RtColorRGB rgb;
    } cases[] = {
        {{1, 0, 0}, {3.2404542f, -0.969266f, 0.0556434f}},
        {{0, 1, 0}, {-1.5371385f, 1.8760108f, -0.2040259f}},
        {{0, 0, 1}, {-0.4985314f, 0.041556f, 1.0572252f}},
    };
    for (const auto& c : cases) {
        test::ScriptedShadeFunctions scripted;
        scripted.vectorCellNoise = [&c](RtPoint3, float) { return c.xyz; };
        test::ScriptedHost host(scripted);
        const auto v = evalCPlus(host.host(), {}, {{0.3f, 0.1f, 0.7f}});
        const RtColorRGB got = colourAt(v, 0);
        EXPECT_FLOAT_EQ(got.r, c.rgb.r);
        EXPECT_FLOAT_EQ(got.g, c.rgb.g);
        EXPECT_FLOAT_EQ(got.b, c.rgb.b);
    }
}

TEST(WorleyCPlus, RandomColourIsConstantWithinACell) {
    // Jitter 0: the nearest feature point is the centre of P's own cell, so every point of a cell
    // shares its colour, and the colour changes from cell to cell. Converted host vectors hold
    // negative components somewhere on the grid.
    const auto P = test::gridPoints(24, 3.f, {0.05f, 0.05f, 0.3f});
    const auto v =
        evalCPlus(test::sharedHost(), {floatParam("jitter", {0}), floatParam("frequency", {1})}, P);
    std::map<std::tuple<float, float, float>, RtColorRGB> byCell;
    bool negative = false;
    for (std::size_t i = 0; i < P.size(); ++i) {
        const RtColorRGB c = colourAt(v, i);
        negative = negative || c.r < 0.f || c.g < 0.f || c.b < 0.f;
        const auto cell =
            std::make_tuple(std::floor(P[i].x), std::floor(P[i].y), std::floor(P[i].z));
        const auto [it, first] = byCell.emplace(cell, c);
        ASSERT_TRUE(first || (it->second.r == c.r && it->second.g == c.g && it->second.b == c.b))
            << "point " << i;
    }
    EXPECT_GT(byCell.size(), 4u);
    EXPECT_NE(byCell.begin()->second.r, byCell.rbegin()->second.r);
    EXPECT_TRUE(negative);
}

TEST(WorleyCPlus, BlendByLuminanceAndOtherModes) {
    // The vector (1, 0, 0) converts to k = (3.2404542, -0.969266, 0.0556434), whose luminance is
    // L = 0.3 * 3.2404542 + 0.59 * -0.969266 + 0.11 * 0.0556434
    //   = 0.97213626 - 0.57186694 + 0.00612077 = 0.40639009.
    // Mode 1 at the default colours (black to white) is L in every channel; with colorA = colorB
    // the blend is that colour; colorA = (0, 0, 1), colorB = (1, 0, 0) gives (L, 0, 1 - L).
    // Any mode but 0 and 1 is black.
    test::ScriptedShadeFunctions scripted;
    scripted.vectorCellNoise = [](RtPoint3, float) { return RtFloat3{1, 0, 0}; };
    test::ScriptedHost host(scripted);
    const float L = 0.40639009f;
    const struct {
        const char* what;
        std::vector<test::ParamAssignment> params;
        RtColorRGB expected;
    } cases[] = {
        {"grey L", {intParam("distancemetric", {1})}, {L, L, L}},
        {"colorA = colorB",
         {intParam("distancemetric", {1}), floatParam("colorA", {0.3, 0.6, 0.9}, "color"),
          floatParam("colorB", {0.3, 0.6, 0.9}, "color")},
         {0.3f, 0.6f, 0.9f}},
        {"blue to red",
         {intParam("distancemetric", {1}), floatParam("colorA", {0, 0, 1}, "color"),
          floatParam("colorB", {1, 0, 0}, "color")},
         {L, 0.f, 1.f - L}},
        {"mode 2 is black", {intParam("distancemetric", {2})}, {0, 0, 0}},
        {"mode -1 is black", {intParam("distancemetric", {-1})}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RtColorRGB got = colourAt(evalCPlus(host.host(), c.params, {{0.3f, 0.1f, 0.7f}}), 0);
        EXPECT_NEAR(got.r, c.expected.r, 1e-6f);
        EXPECT_NEAR(got.g, c.expected.g, 1e-6f);
        EXPECT_NEAR(got.b, c.expected.b, 1e-6f);
    }
}

TEST(WorleyCPlus, CellNoiseCallsPlusOneVectorForTheNearest) {
    // One point at jitter 0: the 4 cells that can hold its two nearest centres (its own and the
    // three face neighbours on its side, as worked in the F-plus test), then one VectorCellNoise
    // for the nearest cell's colour.
    // 8 points in the unit cell (0..1)^3: the batch's 27-cell box once, one vector each.
    // A build with reference paths runs the plain search (framework/lanes.h): every one of the 27
    // cells for every point, no cache, and the same one vector per point.
    test::ScriptedShadeFunctions counting;
    test::ScriptedHost host(counting);
    std::vector<RtPoint3> oneCell;
    for (int k = 0; k < 8; ++k)
        oneCell.push_back(
            {0.2f + 0.5f * (k % 2), 0.3f + 0.5f * (k / 2 % 2), 0.4f + 0.5f * (k / 4)});
    const struct {
        std::vector<RtPoint3> P;
        long cells, plainCells, vectors;
    } cases[] = {{{{0.75f, 0.75f, 0.75f}}, 4, 27, 1},
                 {{{0.9f, 0.5f, 0.5f}}, 4, 27, 1},
                 {oneCell, 27, 8 * 27, 8}};
    for (const auto& c : cases) {
        counting.resetCounts();
        evalCPlus(host.host(), {floatParam("frequency", {1}), floatParam("jitter", {0})}, c.P);
        EXPECT_EQ(counting.cellNoiseCalls.load(), kFastPaths ? c.cells : c.plainCells)
            << c.P.size();
        EXPECT_EQ(counting.vectorCellNoiseCalls.load(), c.vectors) << c.P.size();
    }
}

TEST(WorleyCPlus, ExplicitDefaultsChangeNothing) {
    const auto P = test::gridPoints(16, 2.f, {0.2f, 0.1f, 0.4f});
    for (double mode : {0.0, 1.0}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(evalCPlus(test::sharedHost(),
                            {intParam("seed", {0}), floatParam("frequency", {4}),
                             intParam("distancemetric", {mode}), floatParam("jitter", {0.75}),
                             floatParam("colorA", {0, 0, 0}, "color"),
                             floatParam("colorB", {1, 1, 1}, "color")},
                            P),
                  evalCPlus(test::sharedHost(), {intParam("distancemetric", {mode})}, P));
    }
}
