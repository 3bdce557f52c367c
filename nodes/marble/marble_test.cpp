// qnMarble and qnMarbleFractalizer through their real plug-ins in the real host runtime; and the
// generator's batch sum octave by octave against its sum point by point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marble.h"
#include "support.h"

using namespace tessera;
using test::evalOne;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

bool samePoint(RtPoint3 a, RtPoint3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

TEST(Marble, WithoutTurbulenceTheBandsFollowTheRamp) {
    // Defaults: ramp = (5x + 5) + 10y + 5z, and v = |sin(pi ramp)| whatever the noise says.
    struct Case {
        RtPoint3 Q;
        float expected;
        const char* why;
    };
    const Case cases[] = {
        {{0.1f, 0.f, 0.f}, 1.f, "ramp 5.5"},
        {{0.f, 0.f, 0.f}, 0.f, "ramp 5"},
        {{0.05f, 0.f, 0.f}, 0.70710678f, "ramp 5.25: sin(pi / 4)"},
        {{0.f, 0.0125f, 0.f}, 0.38268343f, "ramp 5.125: sin(pi / 8)"},
        {{0.f, 0.f, -0.1f}, 1.f, "ramp 4.5"},
    };
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [](RtPoint3 p, float) { return 0.9f - 0.1f * std::sin(p.x); };
    test::ScriptedHost host(scripted);
    for (const Case& c : cases) {
        const auto v = test::evaluate(
            *test::makeNetwork({{"qnMarble", "m", {floatParam("turbPower", {0})}}}, host.host()),
            {"m:resultF", "m:resultRGB"}, {c.Q});
        EXPECT_NEAR(v[0][0], c.expected, 1e-6f) << c.why;
        EXPECT_EQ(v[1], std::vector<float>(3, v[0][0])) << c.why;
    }
}

TEST(Marble, NoOctaveNeedsNoNoiseAndGivesHalfTurbulence) {
    // turbulence 0.5, so v = |sin(pi (ramp + 2.5))| with the default turbPower 5.
    test::ScriptedShadeFunctions scripted;
    test::ScriptedHost host(scripted);
    for (double octaves : {0.0, -3.0}) {
        scripted.resetCounts();
        const auto v = evalOne({{"qnMarble", "m", {intParam("octaves", {octaves})}}}, "m:resultF",
                               {{0.f, 0.f, 0.f}, {0.05f, 0.f, 0.f}}, host.host());
        EXPECT_NEAR(v[0], 1.f, 1e-6f) << "ramp 5 + 2.5";
        EXPECT_NEAR(v[1], 0.70710678f, 1e-6f) << "ramp 5.25 + 2.5: |sin(7.75 pi)|";
        EXPECT_EQ(scripted.noiseCalls.load(), 0) << octaves << " octaves";
    }
}

TEST(Marble, GainZeroLeavesTheFirstOctaveAtQ) {
    // Noise 0.65 at Q itself with the seed 3.5 (0.1 anywhere else): u = 0.75,
    // s = 0.75^2 (3 - 1.5) = 0.84375 and t = 0.5 (2 s - 1) + 0.5 = s. With turbPower 1 at the
    // Q = (0.2, 0, 0.2) the ramp is 7, h = 7.84375 and v = |sin(7.84375 pi)| = sin(0.15625 pi)
    // = 0.47139674. With gain 0.5 the later octaves (noise 0.1, s = 0) pull the turbulence
    // down to 0.34765625 instead: v = sin(0.34765625 pi) = 0.88763962.
    const RtPoint3 Q{0.2f, 0.f, 0.2f};
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [&](RtPoint3 p, float seed) {
        return samePoint(p, Q) && seed == 3.5f ? 0.65f : 0.1f;
    };
    test::ScriptedHost host(scripted);
    const auto marble = [&](double gain) {
        return evalOne({{"qnMarble",
                         "m",
                         {floatParam("gain", {gain}), floatParam("turbPower", {1}),
                          floatParam("seed", {3.5})}}},
                       "m:resultF", {Q}, host.host())[0];
    };
    EXPECT_NEAR(marble(0), 0.47139674f, 1e-6f);
    EXPECT_NEAR(marble(0.5), 0.88763962f, 1e-6f);
}

TEST(Marble, AConnectedInputServesEveryPointWithItsFirstValue) {
    // turbPower, xShift and seed fed per point by the manifold's x: every point takes the
    // first point's value.
    const auto P = test::gridPoints(12, 3.f, {0.2f, -0.4f, 0.1f});
    for (const char* input : {"turbPower", "xShift", "seed"}) {
        SCOPED_TRACE(input);
        const auto connected =
            evalOne({{"testManifold", "up", {floatParam("scale", {4})}},
                     {"qnMarble", "m", {reference("float", input, {"up:resultX"})}}},
                    "m:resultF", P);
        const auto constant =
            evalOne({{"qnMarble", "m", {floatParam(input, {P[0].x * 4.f})}}}, "m:resultF", P);
        EXPECT_EQ(connected, constant);
    }
}

TEST(Marble, FiniteAndWithinZeroToOneOverASweep) {
    // The marble stays in [0, 1]; the layered sum of the fractalized node need only be finite.
    const auto P = test::gridPoints(10, 4.f, {-2.f, -1.f, 0.3f});
    const std::vector<std::pair<const char*, std::vector<double>>> sweep = {
        {"seed", {-7, 0, 2.5}},      {"xPeriod", {-3, 0, 40}},
        {"yPeriod", {0, 0.1}},       {"zPeriod", {-1, 100}},
        {"xShift", {-50, 0.3}},      {"yShift", {9}},
        {"zShift", {-0.7}},          {"turbPower", {-10, 0, 60}},
        {"octaves", {-1, 0, 1, 16}}, {"lacunarity", {-2, 0, 0.5, 3}},
        {"gain", {-1, 0, 1, 2}},
    };
    for (const auto& [name, values] : sweep)
        for (double x : values) {
            const test::ParamAssignment setting =
                std::string(name) == "octaves" ? intParam(name, {x}) : floatParam(name, {x});
            for (float f : evalOne({{"qnMarble", "m", {setting}}}, "m:resultF", P))
                ASSERT_TRUE(f >= 0.f && f <= 1.f) << name << " " << x << ": " << f;
            for (float f : evalOne({{"qnMarbleFractalizer", "m", {setting}}}, "m:resultF", P))
                ASSERT_TRUE(std::isfinite(f)) << name << " " << x;
        }
}

TEST(MarbleFractalizer, OneUntransformedLayerIsTheMarble) {
    const auto P = test::gridPoints(16, 2.f, {0.3f, -0.7f, 0.2f});
    const std::vector<std::vector<test::ParamAssignment>> settings = {
        {},
        {floatParam("seed", {4}), intParam("octaves", {3}), floatParam("gain", {0.7})},
        {floatParam("turbPower", {0}), floatParam("yPeriod", {-2}), floatParam("zShift", {0.4})},
    };
    for (const auto& s : settings) {
        auto frac = s;
        for (auto p : {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
                       floatParam("fracOffset", {0})})
            frac.push_back(p);
        EXPECT_EQ(evalOne({{"qnMarbleFractalizer", "f", frac}}, "f:resultF", P),
                  evalOne({{"qnMarble", "m", s}}, "m:resultF", P));
    }
}

// The turbulence summed octave by octave over a batch, against marble() point by point (the path
// of a batch without scratch memory): the same bits at every point, odd positions among them,
// for settings with no, one and many octaves, rising weights and a negative lacunarity.
TEST(Marble, SummingOctaveByOctaveGivesTheBitsOfOnePointAtATime) {
    const std::vector<RtPoint3> Q = test::gridWithOddPoints(15, 6.f, {-2.1f, 0.4f, 0.37f}, 3, 41);
    const int n = int(Q.size());  // 225: not a whole number of lane groups
    const auto with = [](int octaves, float lacunarity, float gain) {
        MarbleParams m;
        m.octaves = octaves, m.lacunarity = lacunarity, m.gain = gain;
        return m;
    };
    const MarbleParams settings[] = {MarbleParams{},       with(0, 2.f, 0.5f),
                                     with(-3, 2.f, 0.5f),  with(1, 2.f, 0.5f),
                                     with(11, 1.7f, 1.3f), with(5, -2.5f, 0.5f)};
    const RixShadeFunctions& sf = test::sharedHost().shadeFunctions();
    for (const MarbleParams& m : settings) {
        const PointBatch pts{Q.data(), nullptr, nullptr, n, nullptr};
        const test::HeapMemory memory;
        std::vector<float> summed(n), alone(n);
        marblePoints(m, pts, &memory, sf, GeneratorOutput<float>(summed.data()));
        marblePoints(m, pts, static_cast<const test::HeapMemory*>(nullptr), sf,
                     GeneratorOutput<float>(alone.data()));
        int differ = 0;
        for (int i = 0; i < n; ++i) differ += !test::sameBitsOrBothNaN(summed[i], alone[i]);
        EXPECT_EQ(differ, 0) << m.octaves << " octaves, lacunarity " << m.lacunarity << ", gain "
                             << m.gain;
    }
}
