// qnPxrFractalFractalizer through its real plug-in in the real host runtime; and
// the generator's batch sum octave by octave against its sum point by point.
#include <gtest/gtest.h>

#include <cmath>

#include "pxr_fractal.h"
#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;

namespace {

using Params = std::vector<test::ParamAssignment>;

// One layer at the manifold itself (no rotation, no shift), plus the given settings.
Params oneLayer(Params extra) {
    for (auto p : {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
                   floatParam("fracOffset", {0})})
        extra.push_back(p);
    return extra;
}

float fractalAt(RtPoint3 Q, float radius, const Params& params, host::Host& h) {
    test::Scene scene;
    scene.radius = {radius};
    return test::evaluate(*test::makeNetwork({{"qnPxrFractalFractalizer", "f", params}}, h),
                          {"f:resultF"}, {Q}, {}, scene)[0][0];
}

}  // namespace

TEST(PxrFractal, OctaveWeights) {
    // Footprint 0, so every octave's sample is smoothstep(0.2, 0.8, noise): the script gives
    // noise 0.8 (sample 1) at octave j's lookup Q * 2^j and 0.2 (sample 0) elsewhere, so the
    // value is octave j's weight over the weight sum.
    //   defaults: weights 2^-k, k = 0..5, s = 1.96875: 1 / s = 0.50793651, 2^-5 / s = 0.015873016
    //   dimension 1.5: every weight 1, s = 6
    //   dimension 0: weights 8^-k; 1/512 < 0.01 ends the sum after three octaves, s = 1.140625
    //   layers 1 or less: octave 0 alone
    const RtPoint3 Q{0.3f, 0.2f, 0.1f};
    int lit = 0;
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [&](RtPoint3 p, float) {
        const float f = std::ldexp(1.f, lit);
        return p.x == Q.x * f && p.y == Q.y * f && p.z == Q.z * f ? 0.8f : 0.2f;
    };
    test::ScriptedHost host(scripted);
    const struct {
        Params params;
        int lit;
        float expected;
        long lookups;
    } cases[] = {
        {{}, 0, 0.50793651f, 6},
        {{}, 5, 0.015873016f, 6},
        {{floatParam("dimension", {1.5})}, 3, 1.f / 6.f, 6},
        {{floatParam("dimension", {0})}, 0, 0.87671233f, 3},
        {{floatParam("dimension", {0})}, 3, 0.f, 3},
        {{intParam("layers", {1})}, 0, 1.f, 1},
        {{intParam("layers", {-2})}, 0, 1.f, 1},
    };
    for (const auto& c : cases) {
        lit = c.lit;
        scripted.resetCounts();
        EXPECT_NEAR(fractalAt(Q, 0.f, oneLayer(c.params), host.host()), c.expected, 1e-6f)
            << "octave " << c.lit;
        EXPECT_EQ(scripted.noiseCalls.load(), c.lookups) << "octave " << c.lit;
    }
}

TEST(PxrFractal, FootprintsFromTheLayerAndTheManifold) {
    // A footprint of 1 or more gives 0.5 without a lookup.
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [](RtPoint3, float) { return 1.f; };
    test::ScriptedHost host(scripted);
    const RtPoint3 Q{0.3f, 0.2f, 0.1f};
    EXPECT_EQ(fractalAt(Q, 1.f, oneLayer({}), host.host()), 0.5f);
    EXPECT_EQ(scripted.noiseCalls.load(), 0);

    // fracFrequency 4, radius 0.3: the layer point is 4 Q and its radius 1.2, so octave 0 is
    // 0.5. Octave 1 (fo 2) takes the manifold's radius: r = 0.6, t = smoothstep(0.25, 1, 0.6)
    // = 0.45007407; with noise 0.8 at 8 Q its sample is 1 - 0.5 t = 0.77496296. Octaves 2-5
    // have r >= 1: 0.5 each. (0.5 + 0.5 * 0.77496296 + 0.5 * 0.46875) / 1.96875 = 0.56983186.
    scripted.noise = [&](RtPoint3 p, float) {
        return p.x == Q.x * 8 && p.y == Q.y * 8 && p.z == Q.z * 8 ? 0.8f : 0.2f;
    };
    scripted.resetCounts();
    EXPECT_NEAR(fractalAt(Q, 0.3f, oneLayer({floatParam("fracFrequency", {4})}), host.host()),
                0.56983186f, 1e-6f);
    EXPECT_EQ(scripted.noiseCalls.load(), 1);
}

TEST(PxrFractal, ErosionFollowsTheRunningValue) {
    // Two octaves, footprint 0, erosion 0.5; one octave's sample is 1 (noise 0.8), the other's
    // 0 (noise 0.2). Octave 0 lit: v / s = 1, e = 0.5, octave 1's weight 2^-1.5 = 0.35355339,
    // value 1 / (1 + w) = 0.73879706. Octave 1 lit: v / s = 0, e = -0.5, weight 2^-0.5 =
    // 0.70710678, value w / (1 + w) = 0.41421356.
    const RtPoint3 Q{0.3f, 0.2f, 0.1f};
    bool firstLit = true;
    test::ScriptedShadeFunctions scripted;
    scripted.noise = [&](RtPoint3 p, float) { return (p.x == Q.x) == firstLit ? 0.8f : 0.2f; };
    test::ScriptedHost host(scripted);
    const Params params = oneLayer({intParam("layers", {2}), floatParam("erosion", {0.5})});
    EXPECT_NEAR(fractalAt(Q, 0.f, params, host.host()), 0.73879706f, 1e-6f);
    firstLit = false;
    EXPECT_NEAR(fractalAt(Q, 0.f, params, host.host()), 0.41421356f, 1e-6f);
}

TEST(PxrFractal, EveryInputIsReadPerPoint) {
    // lacunarity and dimension fed by the manifold's x equal them set point by point.
    const std::vector<RtPoint3> P = {{0.6f, 0.3f, 0.2f}, {1.4f, 0.3f, 0.2f}, {2.3f, 0.3f, 0.2f}};
    for (const char* input : {"lacunarity", "dimension"}) {
        const auto connected = test::evaluate(
            *test::makeNetwork({{"testManifold", "up", {}},
                                {"qnPxrFractalFractalizer",
                                 "f",
                                 {test::reference("float", input, {"up:resultX"})}}}),
            {"f:resultF"}, P)[0];
        for (std::size_t i = 0; i < P.size(); ++i)
            EXPECT_EQ(connected[i],
                      test::evaluate(
                          *test::makeNetwork(
                              {{"qnPxrFractalFractalizer", "f", {floatParam(input, {P[i].x})}}}),
                          {"f:resultF"}, {P[i]})[0][0])
                << input << " at " << i;
    }
}

TEST(PxrFractal, FiniteOverASweep) {
    const auto P = test::gridPoints(8, 6.f, {-3.f, -2.f, 0.25f});
    const std::vector<std::pair<const char*, std::vector<double>>> sweep = {
        {"layers", {-1, 0, 1, 12}},     {"frequency", {0.25, 3, 40}}, {"lacunarity", {0.5, 1, 3}},
        {"dimension", {-1, 0, 1.5, 3}}, {"erosion", {-2, 0, 1}},      {"variation", {-4, 2}},
    };
    for (const auto& [name, values] : sweep)
        for (double x : values) {
            const bool isInt = std::string(name) == "layers";
            const auto v = test::evaluate(
                *test::makeNetwork({{"qnPxrFractalFractalizer",
                                     "f",
                                     {isInt ? intParam(name, {x}) : floatParam(name, {x})}}}),
                {"f:resultF"}, P)[0];
            for (float f : v) ASSERT_TRUE(std::isfinite(f)) << name << " " << x;
        }
}

// The octaves a batch shares, summed octave by octave over the batch, against pxrFractal point by
// point: the same bits at every point, among them points of other settings, with erosion, with
// NaN, infinite and negative footprints, at odd positions, and settings that share nothing.
TEST(PxrFractal, SharedOctavesGiveTheBitsOfOnePointAtATime) {
    const float nan = NAN, inf = INFINITY;
    const std::vector<RtPoint3> Q = test::gridWithOddPoints(16, 4.f, {-1.3f, 0.6f, 0.37f}, 10, 37);
    const int n = int(Q.size()) - 3;  // not a whole number of lane groups
    // Footprints through the fade (0.25 to 1) and past it, and odd ones.
    std::vector<float> layerR(Q.size()), manifoldR(Q.size());
    for (std::size_t i = 0; i < Q.size(); ++i) {
        layerR[i] = 1.2f * float(i % 13) / 12.f;
        manifoldR[i] = 0.06f * float(i % 7);
    }
    for (int i : {5, 61, 150}) layerR[i] = nan;
    for (int i : {9, 99}) manifoldR[i] = nan;
    layerR[20] = -1.f, layerR[21] = inf, manifoldR[31] = inf, manifoldR[40] = -inf;

    // summed: the octaves a point of the setting sums, worked from its weights 1 / fo^(3 - 2d):
    //   defaults: 2^-k down to 1/32, all of them; dimension 0: 8^-k, 1/512 < 0.01 at octave 3;
    //   dimension 1.5: weight 1 for 40 octaves, past the 32 the table holds: none shared;
    //   frequency 3, lacunarity 0.5: rising weights 2/3, 4/3, ..., all six;
    //   frequency -1, dimension 1.25: (-2)^-0.5 is NaN, so the next sum is NaN: none;
    //   frequency 0: 1 / 0 is infinite, so is the next sum: none;
    //   frequency -1: weight -1/2 at octave 1, below 0.01, so octave 0 alone;
    //   layers 1 or less: octave 0 alone;
    //   frequency 0, two layers: the last weight, 1 / 0, is infinite and so is the final sum,
    //   which no later octave divides by: both octaves shared;
    //   frequency 3e-39, lacunarity 1: weights 1 / 3e-39 = 3.3e38, finite, whose sum over three
    //   octaves overflows only at the last: all three shared.
    const struct {
        const char* name;
        PxrFractalParams f;
        int summed;
    } settings[] = {
        {"defaults", {}, 6},
        {"dimension 0", {6, 1.f, 2.f, 0.f, 0.f, 0.f}, 3},
        {"40 octaves of weight 1", {40, 1.f, 2.f, 1.5f, 0.f, 0.f}, 0},
        {"40 octaves, dimension 0", {40, 1.f, 2.f, 0.f, 0.f, 0.f}, 3},
        {"rising weights", {6, 3.f, 0.5f, 1.f, 0.f, 0.f}, 6},
        {"NaN weights", {6, -1.f, 2.f, 1.25f, 0.f, 0.f}, 0},
        {"infinite weights", {6, 0.f, 2.f, 1.f, 0.f, 0.f}, 0},
        {"negative weights", {6, -1.f, 2.f, 1.f, 0.f, 0.f}, 1},
        {"one octave", {1, 2.f, 2.f, 1.f, 0.f, 0.f}, 1},
        {"no octaves", {-3, 2.f, 2.f, 1.f, 0.f, 0.f}, 1},
        {"erosion", {6, 1.f, 2.f, 1.f, 0.5f, 0.f}, 6},
        {"infinite last weight", {2, 0.f, 2.f, 1.f, 0.f, 0.f}, 2},
        {"overflowing last sum", {3, 3e-39f, 1.f, 1.f, 0.f, 0.f}, 3},
    };
    const RixShadeFunctions& sf = test::sharedHost().shadeFunctions();
    for (const auto& setting : settings) {
        // Some points differ from the first one's setting.
        const auto at = [&](int i) {
            PxrFractalParams f = setting.f;
            if (i % 5 == 1) f.erosion = 0.5f;
            if (i % 7 == 2) f.layers += 1;
            if (i % 11 == 3) f.variation = 2.f;  // shared: each point's own seed
            if (i % 13 == 4) f.erosion = -0.f;   // no erosion either
            if (i % 17 == 5) f.erosion = nan;
            if (i % 19 == 6) f.dimension += 0.25f;
            return f;
        };
        const OctaveWeights table = OctaveWeights::of(setting.f);
        EXPECT_EQ(SharedOctaves::of(setting.f, table).summed, setting.summed) << setting.name;
        const struct {
            const char* name;
            const float *layer, *manifold;
        } radii[] = {{"both radii", layerR.data(), manifoldR.data()},
                     {"no radius", nullptr, nullptr},
                     {"layer radius only", layerR.data(), nullptr}};
        for (const auto& r : radii) {
            const PointBatch pts{Q.data(), r.layer, r.manifold, n, nullptr};
            const test::HeapMemory memory;
            std::vector<float> got(Q.size());
            pxrFractalPoints(at, pts, &memory, sf, GeneratorOutput<float>(got.data()));
            for (int i = 0; i < n; ++i) {
                const float want = pxrFractal(at(i), Q[i], r.layer ? r.layer[i] : 0.f,
                                              r.manifold ? r.manifold[i] : 0.f, table, sf);
                EXPECT_TRUE(test::sameBitsOrBothNaN(got[i], want))
                    << setting.name << ", " << r.name << ", point " << i << ": " << got[i]
                    << " against " << want;
            }
        }
    }
}
