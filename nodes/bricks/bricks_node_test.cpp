// qnBricks through its real plug-in in the real host runtime.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

using namespace tessera;
using test::floatParam;
using test::reference;

namespace {

using Settings = std::vector<test::ParamAssignment>;

// No row shift and every variation and effect off: the wall as laid out, plain colours.
Settings plainWall() {
    return {floatParam("rowShift", {0}),     floatParam("brickVaryHue", {0}),
            floatParam("brickVarySat", {0}), floatParam("brickVaryLum", {0}),
            floatParam("mottling", {0}),     floatParam("brickEdgeFade", {0}),
            floatParam("speck", {0})};
}

// Every effect on, with soft corners.
Settings weatheredWall() {
    return {floatParam("brickVaryHue", {0.08}),
            floatParam("brickVarySat", {0.4}),
            floatParam("brickVaryLum", {0.6}),
            floatParam("mottling", {0.9}),
            floatParam("mottleFreq", {3}),
            floatParam("brickEdgeFade", {0.6}),
            floatParam("brickEdgeWidthX", {0.04}),
            floatParam("brickEdgeWidthY", {0.08}),
            floatParam("brickEdgeCreep", {0.05}),
            floatParam("speck", {0.8}),
            floatParam("mortarCornerSharpness", {0.03})};
}

// One point per (s, t), st = (x, y), every radius r.
test::Scene radiusEverywhere(std::size_t n, float r) {
    test::Scene scene;
    scene.radius.assign(n, r);
    return scene;
}

std::vector<RtColorRGB> colorsAt(const host::Network& net, const std::vector<RtPoint3>& P,
                                 float radius) {
    const auto v = test::evaluate(net, {"b:resultRGB"}, P, {}, radiusEverywhere(P.size(), radius));
    std::vector<RtColorRGB> out;
    for (std::size_t i = 0; i < P.size(); ++i)
        out.push_back({v[0][3 * i], v[0][3 * i + 1], v[0][3 * i + 2]});
    return out;
}

void expectColorNear(RtColorRGB got, RtColorRGB want, float tol) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

// settings with each of over's parameters set to over's value.
Settings with(Settings settings, const Settings& over) {
    for (const auto& o : over) {
        for (auto it = settings.begin(); it != settings.end();)
            it = it->name == o.name ? settings.erase(it) : it + 1;
        settings.push_back(o);
    }
    return settings;
}

const RtColorRGB kBrick{0.426f, 0.212f, 0.106f};
const RtColorRGB kHalfMortar{0.0915f, 0.079f, 0.0695f};  // mortarColor * smoothstep(0, 1, 0.5)

}  // namespace

TEST(BricksNode, ParameterTable) {
    const struct {
        const char* name;
        RixSCType type;
        RixSCAccess access;
        const char* structName;
    } expected[] = {
        {"resultRGB", k_RixSCColor, k_RixSCOutput, ""},
        {"resultR", k_RixSCFloat, k_RixSCOutput, ""},
        {"resultG", k_RixSCFloat, k_RixSCOutput, ""},
        {"resultB", k_RixSCFloat, k_RixSCOutput, ""},
        {"frequency", k_RixSCFloat, k_RixSCInput, ""},
        {"shiftUpDown", k_RixSCFloat, k_RixSCInput, ""},
        {"shiftLeftRight", k_RixSCFloat, k_RixSCInput, ""},
        {"rowShift", k_RixSCFloat, k_RixSCInput, ""},
        {"rowShiftRand", k_RixSCFloat, k_RixSCInput, ""},
        {"mortarColor", k_RixSCColor, k_RixSCInput, ""},
        {"mortarWidth", k_RixSCFloat, k_RixSCInput, ""},
        {"mortarHeight", k_RixSCFloat, k_RixSCInput, ""},
        {"mortarCornerSharpness", k_RixSCFloat, k_RixSCInput, ""},
        {"mortarFreq", k_RixSCFloat, k_RixSCInput, ""},
        {"mortarFreqSeed", k_RixSCFloat, k_RixSCInput, ""},
        {"brickColor", k_RixSCColor, k_RixSCInput, ""},
        {"brickWidth", k_RixSCFloat, k_RixSCInput, ""},
        {"widthVariance", k_RixSCFloat, k_RixSCInput, ""},
        {"brickHeight", k_RixSCFloat, k_RixSCInput, ""},
        {"heightVariance", k_RixSCFloat, k_RixSCInput, ""},
        {"brickVaryHue", k_RixSCFloat, k_RixSCInput, ""},
        {"brickVarySat", k_RixSCFloat, k_RixSCInput, ""},
        {"brickVaryLum", k_RixSCFloat, k_RixSCInput, ""},
        {"brickEdgeColor", k_RixSCColor, k_RixSCInput, ""},
        {"brickEdgeFade", k_RixSCFloat, k_RixSCInput, ""},
        {"brickEdgeCreep", k_RixSCFloat, k_RixSCInput, ""},
        {"brickEdgeWidthX", k_RixSCFloat, k_RixSCInput, ""},
        {"brickEdgeWidthY", k_RixSCFloat, k_RixSCInput, ""},
        {"brickEdgeVariSeed", k_RixSCFloat, k_RixSCInput, ""},
        {"mottlingColor", k_RixSCColor, k_RixSCInput, ""},
        {"mottling", k_RixSCFloat, k_RixSCInput, ""},
        {"mottleFreq", k_RixSCFloat, k_RixSCInput, ""},
        {"speckColor", k_RixSCColor, k_RixSCInput, ""},
        {"speck", k_RixSCFloat, k_RixSCInput, ""},
        {"manifold", k_RixSCStructBegin, k_RixSCInput, "PxrManifold"},
        {"Q", k_RixSCPoint, k_RixSCInput, ""},
        {"Qradius", k_RixSCFloat, k_RixSCInput, ""},
        {"manifold", k_RixSCStructEnd, k_RixSCInput, "PxrManifold"},
    };
    const auto lib = test::sharedHost().plugins().load("qnBricks");
    RixPattern* p = lib->create()(nullptr);
    const RixSCParamInfo* t = p->GetParamTable();
    int k = 0;
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << "id " << k);
        EXPECT_STREQ(t[k].name.CStr(), e.name);
        EXPECT_EQ(t[k].type, e.type);
        EXPECT_EQ(t[k].access, e.access);
        EXPECT_STREQ(t[k].customtype.CStr(), e.structName);
        EXPECT_EQ(t[k].arraySize, -1);
        ++k;
    }
    EXPECT_EQ(k, 38);
    EXPECT_TRUE(t[38].name.Empty());
    EXPECT_EQ(t[38].type, k_RixSCInvalidType);
    EXPECT_EQ(t[38].access, 255);
    lib->destroy()(p);
}

TEST(BricksNode, WorkedPoints) {
    // Radius 1: the mortar noise's first octave is already 100 wide, so n = 0; a brick shows
    // brickColor (back through the hue round trip), a joint mortarColor * 0.5.
    const float justBelow = std::nextafter(0.24375f, 0.f);
    const struct {
        float s, t;
        bool brick;
        const char* what;
    } cases[] = {
        {0.125f, 0.055f, true, "the middle of brick 0"},
        {0.f, 0.055f, false, "a vertical joint"},
        {0.00625f, 0.055f, true, "where the first face begins"},
        {0.006249f, 0.055f, false, "just before it"},
        {justBelow, 0.055f, true, "just below where it ends"},
        {0.24375f, 0.055f, false, "where the next joint begins"},
        {0.125f, 0.165f, false, "the shifted odd row's joint"},
        {0.03f, 0.165f, true, "brick 13"},
        {-0.125f, 0.055f, false, "negative s"},
        {0.125f, -0.055f, false, "negative t"},
        {-0.3f, -0.4f, false, "both negative"},
    };
    auto net = test::makeNetwork({{"qnBricks", "b", plainWall()}});
    std::vector<RtPoint3> P;
    for (const auto& c : cases) P.push_back({c.s, c.t, 0.f});
    const auto got = colorsAt(*net, P, 1.f);
    for (std::size_t i = 0; i < P.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        expectColorNear(got[i], cases[i].brick ? kBrick : kHalfMortar, 1e-6f);
    }
}

TEST(BricksNode, BrickThirteenTakesItsOwnVariation) {
    // Lightness noise FloatCellNoise(id + 37) is 0 only for id 13: 1 - 1 * (0 - 0.5) = 1.5 times
    // the lightness, which at l < 0.5 scales every channel of brickColor by 1.5. Brick 0's noise
    // 0.5 leaves it unchanged.
    test::ScriptedShadeFunctions sf;
    sf.floatCellNoise = [](float x) { return x == 50.f ? 0.f : 0.5f; };
    test::ScriptedHost host(sf);
    auto net = test::makeNetwork(
        {{"qnBricks", "b", with(plainWall(), {floatParam("brickVaryLum", {1})})}}, host.host());
    const auto got = colorsAt(*net, {{0.03f, 0.165f, 0.f}, {0.125f, 0.055f, 0.f}}, 1.f);
    expectColorNear(got[0], {0.639f, 0.318f, 0.159f}, 1e-6f);
    expectColorNear(got[1], kBrick, 1e-6f);
}

TEST(BricksNode, AnyBrickColourComesBackThroughTheRoundTrip) {
    const RtColorRGB colours[] = {{0.9f, 0.9f, 0.9f}, {0.2f, 0.6f, 0.2f}, {0.1f, 0.3f, 0.8f},
                                  {0.7f, 0.7f, 0.2f}, {0.f, 0.f, 0.f},    {1.f, 0.5f, 0.f}};
    for (const RtColorRGB& c : colours) {
        const Settings settings =
            with(plainWall(), {floatParam("brickColor", {c.r, c.g, c.b}, "color")});
        auto net = test::makeNetwork({{"qnBricks", "b", settings}});
        expectColorNear(colorsAt(*net, {{0.125f, 0.055f, 0.f}}, 1.f)[0], c, 2e-6f);
    }
}

TEST(BricksNode, FourOutputsAlwaysProducedAndAgreeing) {
    // Only resultG is asked for; all four records come back anyway.
    auto net = test::makeNetwork({{"qnBricks", "b", weatheredWall()}});
    const auto P = test::gridPoints(12, 1.3f, {-0.1f, -0.1f, 0.f});
    test::NodeCall call(*net, "b:resultG", P);
    ASSERT_EQ(call.call("b"), 0);
    ASSERT_EQ(call.numOutputs, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(call.outputs[k].paramId, k);
        EXPECT_EQ(call.outputs[k].detail, k_RixSCVarying);
        ASSERT_NE(call.outputs[k].value, nullptr);
    }
    const auto* rgb = static_cast<const RtColorRGB*>(call.outputs[0].value);
    const auto ch = [&](int k) { return static_cast<const float*>(call.outputs[k].value); };
    for (std::size_t i = 0; i < P.size(); ++i) {
        ASSERT_EQ(ch(1)[i], rgb[i].r);
        ASSERT_EQ(ch(2)[i], rgb[i].g);
        ASSERT_EQ(ch(3)[i], rgb[i].b);
    }
}

TEST(BricksNode, ConnectedManifoldGivesItsXAndYAndRadius) {
    // testManifold: Q = 2 P + (0.3, -0.2, 5), Qradius = 2 radius; the wall on the manifold equals
    // the wall on st at those coordinates with that radius.
    Settings settings = weatheredWall();
    Settings connected = settings;
    connected.push_back(reference("struct", "manifold", {"m:result"}));
    auto viaManifold = test::makeNetwork(
        {{"testManifold",
          "m",
          {floatParam("scale", {2}), floatParam("offset", {0.3, -0.2, 5}, "point")}},
         {"qnBricks", "b", connected}});
    auto viaSt = test::makeNetwork({{"qnBricks", "b", settings}});
    const auto P = test::gridPoints(16, 0.7f, {0.f, 0.f, 0.4f});
    std::vector<RtPoint3> moved;
    for (const RtPoint3& p : P) moved.push_back({2 * p.x + 0.3f, 2 * p.y - 0.2f, 0.f});
    const auto a = colorsAt(*viaManifold, P, 0.002f), b = colorsAt(*viaSt, moved, 0.004f);
    for (std::size_t i = 0; i < P.size(); ++i) {
        ASSERT_EQ(a[i].r, b[i].r) << i;
        ASSERT_EQ(a[i].g, b[i].g) << i;
        ASSERT_EQ(a[i].b, b[i].b) << i;
    }
}

TEST(BricksNode, FractalSumsStopOnceTheFilterWidthReachesOne) {
    // At the middle of brick 0, with mottling the only effect: one row-noise lookup, the mortar
    // octaves at widths 100 rho, 200 rho, 400 rho below 1 (at most 3), the mottling octaves at
    // 0.5 * 0.25 rho doubling (at most 4). A joint point colours no brick: row noise and mortar.
    const struct {
        float s, radius;
        long noiseCalls;
    } cases[] = {
        {0.125f, 8.f, 1},     // every width at 1 or more
        {0.125f, 1.f, 4},     // mottling 0.125 0.25 0.5
        {0.125f, 0.004f, 7},  // mortar 0.4 0.8; mottling all 4
        {0.125f, 0.001f, 8},  // mortar all 3
        {0.f, 0.004f, 3},     // a joint: row noise and 2 mortar octaves
    };
    const Settings settings = with(plainWall(), {floatParam("mottling", {0.5})});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " radius " << c.radius);
        test::ScriptedShadeFunctions sf;
        sf.noise = [](RtPoint3, float) { return 0.5f; };  // n = 0: the joint stays mortar
        test::ScriptedHost host(sf);
        auto net = test::makeNetwork({{"qnBricks", "b", settings}}, host.host());
        colorsAt(*net, {{c.s, 0.055f, 0.f}}, c.radius);
        EXPECT_EQ(sf.noiseCalls.load(), c.noiseCalls);
    }
}

TEST(BricksNode, UndefinedLayoutShowsTheMortar) {
    // A zero brick size or joints of 1 or more: no NaN, no inf, the mortar colour everywhere.
    // Noise 0.2 is signed noise -1; at radius 0.001 the three mortar octaves run, n = -(1 + 0.6
    // + 0.36) = -1.96, and the joint threshold 0.15 n + 0.05 falls below 0, where the plain
    // arithmetic would show a brick whose face coordinates do not exist. The mortar shade
    // smoothstep(0, 1, 0.4 n + 0.5) is 0 there; where the brick coordinates are themselves
    // infinite (a zero size) the mortar noise is 0 and the shade 0.5.
    const struct {
        Settings settings;
        float shade;
    } cases[] = {
        {{floatParam("brickWidth", {0})}, 0.5f},
        {{floatParam("brickHeight", {0})}, 0.5f},
        {{floatParam("brickWidth", {0}), floatParam("brickHeight", {0})}, 0.5f},
        {{floatParam("mortarWidth", {1})}, 0.f},
        {{floatParam("mortarHeight", {1})}, 0.f},
        {{floatParam("mortarWidth", {4})}, 0.f},
    };
    test::ScriptedShadeFunctions sf;
    sf.noise = [](RtPoint3, float) { return 0.2f; };
    test::ScriptedHost host(sf);
    const auto P = test::gridPoints(10, 1.4f, {-0.2f, -0.2f, 0.f});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings[0].name);
        auto net =
            test::makeNetwork({{"qnBricks", "b", with(weatheredWall(), c.settings)}}, host.host());
        for (const RtColorRGB& got : colorsAt(*net, P, 0.001f))
            expectColorNear(got, {0.183f * c.shade, 0.158f * c.shade, 0.139f * c.shade}, 1e-6f);
    }
}

TEST(BricksNode, NoNanOrInfOverASweepOfEveryInput) {
    // Each input in turn over ordinary and degenerate values, from the weathered wall, on points
    // on both sides of 0 at radii from 0 to far beyond a brick; with the host's noise, and with
    // noise at its low extreme, which turns joints into brick wherever the mortar octaves run.
    const double values[] = {-3, -1, -0.3, 0, 0.3, 0.5, 0.99, 1, 1.7, 4, 100};
    auto P = test::gridPoints(12, 2.f, {-0.6f, -0.6f, 0.f});
    // Brick middles and joints, where face coordinates come out exactly 0.5 or 0.
    for (float r = 0; r < 6; ++r)
        P.insert(P.end(), {{0.125f, 0.055f, 0.f}, {0.f, 0.f, 0.f}, {0.125f, 0.165f, 0.f}});
    test::Scene scene;
    const float radii[] = {0.f, 0.0005f, 0.01f, 0.2f, 1.f, 30.f};
    for (std::size_t i = 0; i < P.size(); ++i) scene.radius.push_back(radii[i % 6]);

    const auto lib = test::sharedHost().plugins().load("qnBricks");
    RixPattern* p = lib->create()(nullptr);
    const RixSCParamInfo* t = p->GetParamTable();
    std::vector<std::pair<std::string, RixSCType>> inputs;
    for (int k = 4; t[k].type == k_RixSCFloat || t[k].type == k_RixSCColor; ++k)
        inputs.push_back({t[k].name.CStr(), t[k].type});
    lib->destroy()(p);
    ASSERT_EQ(inputs.size(), 30u);

    test::ScriptedShadeFunctions low;
    low.noise = [](RtPoint3, float) { return 0.f; };
    test::ScriptedHost lowHost(low);
    for (host::Host* h : {&test::sharedHost(), &lowHost.host()})
        for (const auto& [name, type] : inputs)
            for (double v : values) {
                SCOPED_TRACE(testing::Message() << name << " = " << v);
                const Settings settings =
                    with(weatheredWall(),
                         {type == k_RixSCColor ? floatParam(name, {v, 0.5 * v, 0.2}, "color")
                                               : floatParam(name, {v})});
                auto net = test::makeNetwork({{"qnBricks", "b", settings}}, *h);
                const auto out = test::evaluate(
                    *net, {"b:resultRGB", "b:resultR", "b:resultG", "b:resultB"}, P, {}, scene);
                for (const auto& output : out)
                    for (float x : output) ASSERT_TRUE(std::isfinite(x)) << x;
            }
}
