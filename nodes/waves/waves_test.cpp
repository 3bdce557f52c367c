// qnWaves1D and qnWaves1DFractalizer through their real plug-ins in the real host runtime.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"
#include "waves.h"

using namespace tessera;
using test::evalOne;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

using Params = std::vector<test::ParamAssignment>;

std::vector<float> waves(const Params& params, const std::vector<RtPoint3>& P,
                         host::Host& h = test::sharedHost()) {
    return evalOne({{"qnWaves1D", "w", params}}, "w:resultF", P, h);
}

// A point whose domain-0 coordinate is d at the default frequency 2: d = 4 (x + 1).
RtPoint3 atD(float d) { return {d / 4.f - 1.f, 0.3f, -0.2f}; }

}  // namespace

TEST(Waves, DefaultSquare) {
    // 0 for d in [0, 0.5) and (1.5, 2), 1 in [0.5, 1.5], every 2 units of d.
    const struct {
        float d, expected;
    } cases[] = {{0.f, 0.f},   {0.25f, 0.f}, {0.5f, 1.f}, {1.f, 1.f},     {1.5f, 1.f},
                 {1.75f, 0.f}, {2.f, 0.f},   {2.6f, 1.f}, {3.5625f, 0.f}, {5.25f, 1.f}};
    for (const auto& c : cases) {
        const auto v = test::evaluate(*test::makeNetwork({{"qnWaves1D", "w", {}}}),
                                      {"w:resultF", "w:resultRGB"}, {atD(c.d)});
        EXPECT_EQ(v[0][0], c.expected) << "d " << c.d;
        EXPECT_EQ(v[1], std::vector<float>(3, c.expected)) << "d " << c.d;
    }
}

TEST(Waves, TriangleAndSmoothWithBias) {
    // d = 0.25: cell 0, f = 0.25; d = 1.25: cell 1, mirrored to f = 0.75.
    // bias a > 0: f / ((1 - a) + a f); a < 0: (f + a f) / (1 + a f); smooth: 3 g^2 - 2 g^3.
    //   a = -0.5: 0.125 / 0.875 = 0.14285714, 0.375 / 0.625 = 0.6
    //   a =  0.5: 0.25 / 0.625 = 0.4,         0.75 / 0.875 = 0.85714286
    const struct {
        double bias;
        float triangle[2], smooth[2];
    } cases[] = {
        {-0.5, {0.14285714f, 0.6f}, {0.05539359f, 0.648f}},
        {0, {0.25f, 0.75f}, {0.15625f, 0.84375f}},
        {0.5, {0.4f, 0.85714286f}, {0.352f, 0.94460641f}},
    };
    const std::vector<RtPoint3> P = {atD(0.25f), atD(1.25f)};
    for (const auto& c : cases) {
        const auto tri = waves({intParam("shape", {1}), floatParam("shapeFactor", {c.bias})}, P);
        const auto smooth = waves({intParam("shape", {2}), floatParam("shapeFactor", {c.bias})}, P);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_NEAR(tri[k], c.triangle[k], 1e-6f) << "bias " << c.bias;
            EXPECT_NEAR(smooth[k], c.smooth[k], 1e-6f) << "bias " << c.bias;
        }
    }
}

TEST(Waves, SevenDomainsAndVelocity) {
    // Triangle at frequency 0.125 (k = 0.25), so the value is d in [0, 1) and, for d < 0, the
    // unmirrored fraction d - floor(d). Q = (1, 0.5, -0.5): v = (2, 1.5, 0.5), s = (0.5, 0.375,
    // 0.125), |s| = sqrt(0.40625) = 0.63737744; angles k (atan2 + pi) / 2 pi of (1.5, 2),
    // (0.5, 1.5) and (0.5, 2): 0.15060410, 0.13780205, 0.13474739. At the centre (-1, -1, -1)
    // v = 0: the axes and the distance give 0, every angle atan2(0, 0) = 0 gives k / 2.
    // Velocity 0.3 lowers every d by 0.3; below 0 the cell is -1 and not mirrored.
    const struct {
        int domain;
        float atQ, atCentre, atQMoved;
    } cases[] = {
        {0, 0.5f, 0.f, 0.2f},
        {1, 0.375f, 0.f, 0.075f},
        {2, 0.125f, 0.f, 0.825f},
        {3, 0.63737744f, 0.f, 0.33737744f},
        {4, 0.15060410f, 0.125f, 0.85060410f},
        {5, 0.13780205f, 0.125f, 0.83780205f},
        {6, 0.13474739f, 0.125f, 0.83474739f},
    };
    const std::vector<RtPoint3> P = {{1.f, 0.5f, -0.5f}, {-1.f, -1.f, -1.f}};
    for (const auto& c : cases) {
        const Params base = {intParam("shape", {1}), floatParam("frequency", {0.125}),
                             intParam("domain", {double(c.domain)})};
        const auto still = waves(base, P);
        Params moving = base;
        moving.push_back(floatParam("velocity", {0.3}));
        const auto moved = waves(moving, P);
        EXPECT_NEAR(still[0], c.atQ, 1e-6f) << "domain " << c.domain;
        EXPECT_NEAR(still[1], c.atCentre, 1e-6f) << "domain " << c.domain;
        EXPECT_NEAR(moved[0], c.atQMoved, 1e-6f) << "domain " << c.domain;
    }
}

TEST(Waves, OddCellsByTheTruncatingRemainder) {
    // fmod(c, 2) >= 1, in double: odd positive integer parts only.
    const struct {
        float c;
        bool odd;
    } cases[] = {{1.f, true},         {2.f, false},      {0.f, false},      {-1.f, false},
                 {-3.f, false},       {3.7f, true},      {2.5f, false},     {8388609.f, true},
                 {16777216.f, false}, {3e9f, false},     {INFINITY, false}, {NAN, false},
                 {-0.f, false},       {16777215.f, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(isPositiveOdd(c.c), c.odd) << c.c;
        EXPECT_EQ(std::fmod(double(c.c), 2.0) >= 1.0, c.odd) << c.c;
    }
}

TEST(Waves, NegativeCellsAreNotMirrored) {
    // Triangle: d = -0.25 is cell -1 at f = 0.75 and stays 0.75 (a mirror would give 0.25);
    // d = -0.75 gives 0.25, d = -1.25 (cell -2) gives 0.75 again: the wave rises in every cell.
    const struct {
        float d, expected;
    } cases[] = {{-0.25f, 0.75f}, {-0.75f, 0.25f}, {-1.25f, 0.75f}, {-2.5f, 0.5f}};
    for (const auto& c : cases)
        EXPECT_NEAR(waves({intParam("shape", {1})}, {atD(c.d)})[0], c.expected, 1e-6f)
            << "d " << c.d;
}

TEST(Waves, MinAndMaxMapTheWave) {
    // Triangle at d = 0.25 (w = 0.25) and d = 1 (w = 1).
    const struct {
        double min, max;
        float expected[2];
    } cases[] = {
        {0, 1, {0.25f, 1.f}}, {1, 0, {0.75f, 0.f}}, {2, -2, {1.f, -2.f}}, {0.4, 0.4, {0.4f, 0.4f}}};
    for (const auto& c : cases) {
        const auto v =
            waves({intParam("shape", {1}), floatParam("min", {c.min}), floatParam("max", {c.max})},
                  {atD(0.25f), atD(1.f)});
        EXPECT_NEAR(v[0], c.expected[0], 1e-6f) << c.min << " to " << c.max;
        EXPECT_NEAR(v[1], c.expected[1], 1e-6f) << c.min << " to " << c.max;
    }
}

TEST(Waves, CellNoiseOnlyForJitterAndTheCellShape) {
    test::ScriptedShadeFunctions scripted;
    test::ScriptedHost host(scripted);
    const auto P = test::gridPoints(8, 3.f);
    const struct {
        Params params;
        bool cellLookups, noiseLookups;
    } cases[] = {
        {{intParam("shape", {0})}, false, false},
        {{intParam("shape", {1}), floatParam("shapeFactor", {0.4})}, false, false},
        {{intParam("shape", {2}), intParam("domain", {4})}, false, false},
        {{intParam("shape", {0}), floatParam("freqVariance", {0.3})}, true, false},
        {{intParam("shape", {2}), floatParam("ampVariance", {0.3})}, true, false},
        {{intParam("shape", {3}), floatParam("freqVariance", {0.3})}, false, true},
        {{intParam("shape", {4}), floatParam("ampVariance", {0.3})}, true, false},
    };
    for (const auto& c : cases) {
        scripted.resetCounts();
        waves(c.params, P, host.host());
        EXPECT_EQ(scripted.cellNoiseCalls.load() > 0, c.cellLookups) << c.params[0].numbers[0];
        EXPECT_EQ(scripted.noiseCalls.load() > 0, c.noiseLookups) << c.params[0].numbers[0];
    }
}

TEST(Waves, JitteredEdgesAndLevelsByHand) {
    // Cell noise 1 at even lattice points and 0 at odd ones (the lookup is (c, c, c)).
    // Square, freqVariance 0.5 at d = 0.7 (cell 0): e0 = 0.25, e1 = 0.75, f = 0.9, so 1.
    // Triangle, same jitter, d = 0.1: e0 = 0.25 > f: the point joins cell -1: f = 1.1,
    // e1 = 1.25, e0 = -0.25 (C(-1) = 0): f = 1.35 / 1.5 = 0.9, cell -1 not mirrored: 0.9.
    // Triangle, ampVariance 0.5 at d = 0.25: g0 = C(2) 0.25 = 0.25, g1 = C(3) 0.25 = 0:
    // 0.25 + 0.25 * 0.75 = 0.4375. At d = 1.25 the mirror swaps the levels: f = 0.75,
    // g0 = C(2 + 2) 0.25 = 0.25 (cell 2), g1 = C(1 + 2) = 0: 0.25 + 0.75 * 0.75 = 0.8125.
    test::ScriptedShadeFunctions scripted;
    scripted.cellNoise = [](RtPoint3 p, float) {
        return std::fmod(std::fabs(p.x), 2.f) == 0.f ? 1.f : 0.f;
    };
    test::ScriptedHost host(scripted);
    const struct {
        Params params;
        float d, expected;
    } cases[] = {
        {{intParam("shape", {0}), floatParam("freqVariance", {0.5})}, 0.7f, 1.f},
        {{intParam("shape", {1}), floatParam("freqVariance", {0.5})}, 0.1f, 0.9f},
        {{intParam("shape", {1}), floatParam("ampVariance", {0.5})}, 0.25f, 0.4375f},
        {{intParam("shape", {1}), floatParam("ampVariance", {0.5})}, 1.25f, 0.8125f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(waves(c.params, {atD(c.d)}, host.host())[0], c.expected, 1e-6f) << c.d;
}

TEST(Waves, UnknownShapeAndDomainCodes) {
    // A shape outside 0-4 gives min. A domain outside 0-6 gives the coordinate 0 for every
    // point, so the wave of -velocity: triangle at d = 0.3 is 0.3 everywhere, in any order; in
    // every layer of the fractalized node alike, which then gives one value everywhere.
    const auto P = test::gridPoints(9, 5.f, {-2.f, -1.f, 0.5f});
    for (double shape : {5.0, -1.0, 99.0})
        for (float v : waves({intParam("shape", {shape}), floatParam("min", {0.3}),
                              floatParam("max", {0.9}), floatParam("freqVariance", {0.4})},
                             P))
            ASSERT_EQ(v, 0.3f) << "shape " << shape;
    for (double domain : {7.0, -1.0}) {
        Params params = {intParam("shape", {1}), intParam("domain", {domain}),
                         floatParam("velocity", {-0.3})};
        for (float v : waves(params, P)) ASSERT_NEAR(v, 0.3f, 1e-6f) << "domain " << domain;
        for (auto p : {intParam("fracLayers", {4}), floatParam("fracOffset", {0.6})})
            params.push_back(p);
        const auto layered = evalOne({{"qnWaves1DFractalizer", "w", params}}, "w:resultF", P);
        for (float v : layered) ASSERT_EQ(v, layered[0]) << "domain " << domain;
    }
}

TEST(Waves, ZeroDivisorsGiveTheWaveValueZero) {
    // Cell noise 1 at even lattice points and 0 at odd ones; freqVariance 1 puts both edges
    // of cell 0 at 0.5, so at d = 0.5 the ramp is 0 / 0. Bias -1 divides 0 by 0 where f = 1
    // (d = 1: cell 1 mirrored). Every shape then gives the wave 0, so min: the square too,
    // whose step would read the undefined ramp as 1.
    test::ScriptedShadeFunctions scripted;
    scripted.cellNoise = [](RtPoint3 p, float) {
        return std::fmod(std::fabs(p.x), 2.f) == 0.f ? 1.f : 0.f;
    };
    test::ScriptedHost host(scripted);
    const struct {
        Params params;
        float d, expected;
    } cases[] = {
        {{intParam("shape", {1}), floatParam("freqVariance", {1})}, 0.5f, 0.2f},
        {{intParam("shape", {2}), floatParam("freqVariance", {1})}, 0.5f, 0.2f},
        {{intParam("shape", {1}), floatParam("freqVariance", {1}), floatParam("ampVariance", {1})},
         0.5f,
         0.2f},
        {{intParam("shape", {1}), floatParam("shapeFactor", {-1})}, 1.f, 0.2f},
        {{intParam("shape", {2}), floatParam("shapeFactor", {-1})}, 1.f, 0.2f},
        {{intParam("shape", {1}), floatParam("shapeFactor", {-1})}, 1.5f, 0.2f},
        {{intParam("shape", {0}), floatParam("shapeFactor", {-1})}, 1.f, 0.2f},
        {{intParam("shape", {0}), floatParam("freqVariance", {1})}, 0.5f, 0.2f},
    };
    for (const auto& c : cases) {
        Params params = c.params;
        params.push_back(floatParam("min", {0.2}));
        params.push_back(floatParam("max", {1.2}));
        EXPECT_NEAR(waves(params, {atD(c.d)}, host.host())[0], c.expected, 1e-6f) << c.d;
    }
}

TEST(Waves, FiniteOverASweep) {
    // Every shape and domain, with biases, jitters and frequencies that meet zero divisors.
    const auto P = test::gridPoints(8, 6.f, {-3.f, -2.f, 0.25f});
    for (int shape = 0; shape <= 4; ++shape)
        for (int domain = 0; domain <= 6; ++domain)
            for (double a : {-2.0, -1.0, 0.0, 0.7, 1.0, 3.0})
                for (double jitter : {0.0, 1.0, 2.5})
                    for (double frequency : {0.0, -1.5, 3.0}) {
                        const auto v = waves(
                            {intParam("shape", {double(shape)}),
                             intParam("domain", {double(domain)}), floatParam("shapeFactor", {a}),
                             floatParam("freqVariance", {jitter}),
                             floatParam("ampVariance", {jitter}),
                             floatParam("frequency", {frequency})},
                            P);
                        for (float f : v)
                            ASSERT_TRUE(std::isfinite(f))
                                << "shape " << shape << " domain " << domain << " bias " << a
                                << " jitter " << jitter << " frequency " << frequency;
                    }
}

TEST(WavesFractalizer, OneUntransformedLayerIsTheWave) {
    const auto P = test::gridPoints(16, 2.f, {0.3f, -0.7f, 0.2f});
    const std::vector<Params> settings = {
        {},
        {intParam("shape", {1}), intParam("domain", {3}), floatParam("freqVariance", {0.4})},
        {intParam("shape", {2}), intParam("domain", {5}), floatParam("ampVariance", {0.6}),
         floatParam("shapeFactor", {-0.3}), intParam("seed", {3})},
        {intParam("shape", {3}), floatParam("shapeFactor", {0.5}), floatParam("velocity", {0.2})},
        {intParam("shape", {4}), intParam("domain", {6}), floatParam("min", {0.2}),
         floatParam("max", {0.6})},
    };
    for (const auto& s : settings) {
        auto frac = s;
        for (auto p : {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
                       floatParam("fracOffset", {0})})
            frac.push_back(p);
        EXPECT_EQ(evalOne({{"qnWaves1DFractalizer", "f", frac}}, "f:resultF", P), waves(s, P));
    }
}
