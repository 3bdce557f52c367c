// qnRidgedMF and qnRidgedMFFractalizer through their real plug-ins in the real host runtime; and
// the generator's batch sum octave by octave against its sum point by point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ridged.h"
#include "support.h"

using namespace tessera;
using test::evalOne;
using test::floatParam;
using test::intParam;
using test::reference;

TEST(Ridged, SharpnessZeroMakesEverySignalOne) {
    // s^0 = 1 for any noise, so octave 0 gives 1 and octave k weighs clamp(threshold, 0, 1).
    // threshold 0: only octave 0. threshold 1: sum over k = 0..6 of 2.5^(-0.8 k), a geometric
    // series with ratio 2.5^-0.8 = 0.48044977: (1 - r^7) / (1 - r) = 1.9133679.
    const auto P = test::gridPoints(6, 3.f, {-0.4f, 0.2f, 0.7f});
    const struct {
        double threshold;
        float expected;
    } cases[] = {{0, 1.f}, {1, 1.9133679f}, {25, 1.9133679f}};
    for (const auto& c : cases) {
        const auto v = test::evaluate(
            *test::makeNetwork(
                {{"qnRidgedMF",
                  "r",
                  {floatParam("sharpness", {0}), floatParam("threshold", {c.threshold})}}}),
            {"r:resultF", "r:resultRGB"}, P);
        for (std::size_t i = 0; i < P.size(); ++i) {
            ASSERT_NEAR(v[0][i], c.expected, 2e-6f) << "threshold " << c.threshold;
            ASSERT_EQ(v[1][3 * i], v[0][i]);
            ASSERT_EQ(v[1][3 * i + 2], v[0][i]);
        }
    }
}

TEST(Ridged, OctavesByHand) {
    // Noise 0.5 at Q = (0.4, 0.2, 1) and 0.3 anywhere else. Octave 0: (0.9 - |0|)^4 = 0.6561.
    // One octave more: weight min(1, 0.6561 * 10) = 1, signal (0.9 - 0.4)^4 = 0.0625 at
    // Q * 2.5, amplitude 2.5^-0.8 = 0.48044977: 0.6561 + 0.0625 * 0.48044977 = 0.68612811.
    // No octave at all gives 0 and looks nothing up.
    const RtPoint3 Q{0.4f, 0.2f, 1.f};
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [&](RtPoint3 p, float) {
        return p.x == Q.x && p.y == Q.y && p.z == Q.z ? 0.5f : 0.3f;
    };
    test::ScriptedHost host(scripted);
    const struct {
        double octaves;
        float expected;
        long lookups;
    } cases[] = {{1, 0.6561f, 1}, {2, 0.68612811f, 2}, {0, 0.f, 0}, {-2, 0.f, 0}};
    for (const auto& c : cases) {
        scripted.resetCounts();
        EXPECT_NEAR(evalOne({{"qnRidgedMF", "r", {intParam("octaves", {c.octaves})}}}, "r:resultF",
                            {Q}, host.host())[0],
                    c.expected, 1e-6f)
            << c.octaves << " octaves";
        EXPECT_EQ(scripted.noiseCalls.load(), c.lookups) << c.octaves << " octaves";
    }
    // The second octave looks up Q * 2.5 with the point's seed.
    scripted.noise = [&](RtPoint3 p, float seed) {
        return p.x == Q.x * 2.5f && p.y == Q.y * 2.5f && p.z == Q.z * 2.5f && seed == 6.f ? 0.f
                                                                                          : 0.5f;
    };
    // Octave 1 noise 0: (0.9 - 1)^4 = 0.0001, so 0.6561 + 0.0001 * 0.48044977.
    EXPECT_NEAR(evalOne({{"qnRidgedMF", "r", {intParam("octaves", {2}), floatParam("seed", {6})}}},
                        "r:resultF", {Q}, host.host())[0],
                0.65614805f, 1e-6f);
}

TEST(Ridged, ANegativeBaseWithAFractionalSharpnessGivesNoSignal) {
    // Noise 0 (or 1): base 0.9 - 1 = -0.1. An integral sharpness keeps its real power, a
    // fractional one has none and the signal is 0; a noise of 0.5 keeps the positive base.
    test::ScriptedShadeFunctions scripted;
    test::ScriptedHost host(scripted);
    const struct {
        float noise;
        double sharpness;
        float expected;
    } cases[] = {{0.f, 3, -0.001f}, {1.f, 2, 0.01f},       {0.f, 2.5, 0.f},
                 {1.f, 0.5, 0.f},   {0.5f, 2.5, 0.76843f}, {0.5f, -1, 1.1111111f}};
    for (const auto& c : cases) {
        scripted.noise = [&c](RtPoint3, float) { return c.noise; };
        EXPECT_NEAR(evalOne({{"qnRidgedMF",
                              "r",
                              {intParam("octaves", {1}), floatParam("sharpness", {c.sharpness})}}},
                            "r:resultF", {{0.3f, 0.1f, 0.2f}}, host.host())[0],
                    c.expected, 1e-5f)
            << "noise " << c.noise << " sharpness " << c.sharpness;
    }
    // At the defaults with sharpness 2.5 over many octaves, no NaN anywhere.
    scripted.noise = nullptr;
    const auto P = test::gridPoints(32, 8.f, {-3.f, -3.f, 0.4f});
    for (float v : evalOne({{"qnRidgedMF", "r", {floatParam("sharpness", {2.5})}}}, "r:resultF", P,
                           host.host()))
        ASSERT_FALSE(std::isnan(v));
}

TEST(Ridged, EveryInputIsReadPerPoint) {
    // h fed by the manifold's x equals h set point by point.
    const std::vector<RtPoint3> P = {{0.1f, 0.3f, 0.2f}, {0.9f, 0.3f, 0.2f}, {1.7f, 0.3f, 0.2f}};
    const auto connected = evalOne({{"testManifold", "up", {}},
                                    {"qnRidgedMF", "r", {reference("float", "h", {"up:resultX"})}}},
                                   "r:resultF", P);
    for (std::size_t i = 0; i < P.size(); ++i)
        EXPECT_EQ(connected[i], evalOne({{"qnRidgedMF", "r", {floatParam("h", {P[i].x})}}},
                                        "r:resultF", {P[i]})[0]);
}

TEST(Ridged, FiniteOverASweep) {
    const auto P = test::gridPoints(10, 4.f, {-2.f, -1.f, 0.3f});
    const std::vector<std::pair<const char*, std::vector<double>>> sweep = {
        {"seed", {-3, 5.5}},         {"h", {-1, 0, 2}},           {"lacunarity", {0.5, 1, 4}},
        {"octaves", {-1, 0, 1, 12}}, {"offset", {-1, 0, 0.5, 2}}, {"sharpness", {0, 0.5, 2.5, 7}},
        {"threshold", {-5, 0, 0.3}},
    };
    for (const auto& [name, values] : sweep)
        for (double x : values) {
            const bool isInt = std::string(name) == "octaves";
            for (const char* node : {"qnRidgedMF", "qnRidgedMFFractalizer"})
                for (float f :
                     evalOne({{node, "r", {isInt ? intParam(name, {x}) : floatParam(name, {x})}}},
                             "r:resultF", P))
                    ASSERT_TRUE(std::isfinite(f)) << node << " " << name << " " << x;
        }
}

TEST(RidgedFractalizer, OneUntransformedLayerIsTheRidgedSum) {
    const auto P = test::gridPoints(16, 2.f, {0.3f, -0.7f, 0.2f});
    const std::vector<std::vector<test::ParamAssignment>> settings = {
        {},
        {floatParam("seed", {4}), intParam("octaves", {3}), floatParam("sharpness", {2.5})},
        {floatParam("h", {0.2}), floatParam("lacunarity", {1.9}), floatParam("offset", {1.1}),
         floatParam("threshold", {2})},
        {intParam("octaves", {0})},
    };
    for (const auto& s : settings) {
        auto frac = s;
        for (auto p : {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
                       floatParam("fracOffset", {0})})
            frac.push_back(p);
        EXPECT_EQ(evalOne({{"qnRidgedMFFractalizer", "f", frac}}, "f:resultF", P),
                  evalOne({{"qnRidgedMF", "r", s}}, "r:resultF", P));
    }
}

// The ridged sum octave by octave over a batch, against ridgedMultifractal point by point: the
// same bits at every point, odd positions among them, points of other settings mixed in, and
// settings with no, one and more octaves than the amplitude table holds.
TEST(Ridged, SummingOctaveByOctaveGivesTheBitsOfOnePointAtATime) {
    const std::vector<RtPoint3> Q = test::gridWithOddPoints(15, 6.f, {-2.1f, 0.4f, 0.37f}, 3, 41);
    const int n = int(Q.size());
    const auto with = [](int octaves, float lacunarity, float sharpness) {
        RidgedParams r;
        r.octaves = octaves, r.lacunarity = lacunarity, r.sharpness = sharpness;
        return r;
    };
    const RidgedParams settings[] = {RidgedParams{},      with(0, 2.5f, 4.f), with(1, 2.5f, 4.f),
                                     with(40, 1.1f, 2.f), with(5, -2.f, 4.f), with(7, 2.5f, 0.5f)};
    const RixShadeFunctions& sf = test::sharedHost().shadeFunctions();
    for (const RidgedParams& first : settings) {
        // Some points differ from the first one's setting: in what the batch shares (octaves,
        // lacunarity, h) or in what each point keeps of its own.
        const auto at = [&](int i) {
            RidgedParams r = first;
            if (i % 5 == 1) r.octaves += 1;
            if (i % 7 == 2) r.lacunarity = 3.f;
            if (i % 9 == 4) r.h = 0.5f;
            if (i % 11 == 3) r.seed = 2.f;
            if (i % 13 == 4) r.threshold = 0.5f;
            if (i % 17 == 5) r.offset = 0.2f;
            return r;
        };
        const PointBatch pts{Q.data(), nullptr, nullptr, n, nullptr};
        const test::HeapMemory memory;
        std::vector<float> summed(n);
        ridgedPoints(at, pts, &memory, sf, GeneratorOutput<float>(summed.data()));
        const OctaveAmplitudes table = OctaveAmplitudes::of(first);
        int differ = 0;
        for (int i = 0; i < n; ++i) {
            const float alone = ridgedMultifractal(at(i), Q[i], table, sf);
            differ += !test::sameBitsOrBothNaN(summed[i], alone);
        }
        EXPECT_EQ(differ, 0) << first.octaves << " octaves, lacunarity " << first.lacunarity
                             << ", sharpness " << first.sharpness;
    }
}
