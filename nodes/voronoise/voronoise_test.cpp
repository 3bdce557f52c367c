// qnPxrVoronoise and qnPxrVoronoiseFractalizer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <tessera/framework/lanes.h>
#include "support.h"
#include "voronoise.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

std::vector<float> evalVoronoise(host::Host& h, const std::vector<test::ParamAssignment>& params,
                                 const std::vector<RtPoint3>& P, float radius = 0.01f,
                                 const char* node = "qnPxrVoronoise") {
    auto net = test::makeNetwork({{node, "v", params}}, h);
    test::Scene scene;
    scene.radius.assign(P.size(), radius);
    return test::evaluate(*net, {"v:resultF"}, P, {}, scene)[0];
}

// Every cell's random vector is (x, 0, 0): its value is x and, at jitter 0, nothing moves.
void valueEveryCell(test::ScriptedShadeFunctions& s, float x) {
    s.vectorCellNoise = [x](RtPoint3, float) { return RtFloat3{x, 0.f, 0.f}; };
}

}  // namespace

TEST(Voronoise, SmoothnessSetsTheFallOffExponent) {
    // k = 1 + 63 (1 - smoothness)^4.
    EXPECT_EQ(falloffExponent(1.f), 1.f);
    EXPECT_EQ(falloffExponent(0.f), 64.f);
    EXPECT_EQ(falloffExponent(0.5f), 4.9375f);

    // At P = (0, 0, 0), frequency 1, jitter 0: A = P + 0.5, B = (0, 0, 0), f = 0.5, so the feature
    // point of cell g lies at distance |g| from P. Only cell (0, 0, 0) has value 1. Its weight is
    // 1; the six cells at distance 1 weigh b^k with b = 1 - smoothstep(0, 1.414, 1):
    // u = 1 / 1.414 = 0.70721358, smoothstep = u^2 (3 - 2u) = 0.79302592, b = 0.20697408; every
    // other cell lies beyond 1.414 and weighs 0. One octave (amplitude 0.5, weight sum 0.5)
    // returns the blend itself: 1 / (1 + 6 b^k).
    //   smoothness 1:   k = 1,      1 / 2.2418445 = 0.44606127
    //   smoothness 0.5: k = 4.9375, b^k = 0.00041911683, 1 / 1.0025147 = 0.99749161
    //   smoothness 0:   k = 64,     b^k = 1.65e-44, lost beside 1: exactly 1
    test::ScriptedShadeFunctions scripted;
    scripted.vectorCellNoise = [](RtPoint3 K, float) {
        return RtFloat3{K.x == 0.f && K.y == 0.f && K.z == 0.f ? 1.f : 0.f, 0.f, 0.f};
    };
    test::ScriptedHost host(scripted);
    const struct {
        double smoothness;
        float expected;
    } cases[] = {{1, 0.44606127f}, {0.5, 0.99749161f}, {0, 1.f}};
    for (const auto& c : cases) {
        const auto v = evalVoronoise(
            host.host(), {intParam("octaves", {1}), floatParam("smoothness", {c.smoothness})},
            {{0.f, 0.f, 0.f}});
        EXPECT_NEAR(v[0], c.expected, 2e-6f) << "smoothness " << c.smoothness;
    }
}

TEST(Voronoise, FallOffEndsAtTheFirstSquareWhoseRootReaches1414) {
    // Cells at least kFalloffEndSquared away skip the root: exactly those whose distance is not
    // below 1.414, where the weight is 0.
    EXPECT_GE(std::sqrt(kFalloffEndSquared), 1.414f);
    EXPECT_LT(std::sqrt(std::nextafter(kFalloffEndSquared, 0.f)), 1.414f);
    EXPECT_EQ(smoothstep(0.f, 1.414f, std::sqrt(kFalloffEndSquared)), 1.f);
}

TEST(Voronoise, AConnectedSmoothnessGivesTheUniformResult) {
    // testProbe's resultF is its value minus 1 (no primitive variable): 0.25 at every point.
    const auto P = test::gridPoints(16, 3.f, {0.2f, -0.4f, 0.3f});
    auto net = test::makeNetwork(
        {{"testProbe", "p", {floatParam("value", {1.25})}},
         {"qnPxrVoronoise",
          "v",
          {reference("float", "smoothness", {"p:resultF"}), floatParam("jitter", {0.8})}}});
    const auto connected = test::evaluate(*net, {"v:resultF"}, P)[0];
    EXPECT_EQ(connected,
              evalVoronoise(test::sharedHost(),
                            {floatParam("smoothness", {0.25}), floatParam("jitter", {0.8})}, P));
    EXPECT_NE(connected, evalVoronoise(test::sharedHost(), {floatParam("jitter", {0.8})}, P));
}

TEST(Voronoise, FadingTurbulenceAndOctaveWeights) {
    // With every cell valued x the blend is x exactly (S = x W). One octave returns its value;
    // fw = radius (frequency 1) fades it: lerp(v, 0.5, smoothstep(0.25, 1, fw)), and an octave
    // at fw >= 1 is 0.5 outright. Turbulence folds v to |1 - 2v|. Three octaves of gain 0.5 and
    // lacunarity 2 at fw 0.625, 1.25, 2.5 are 0.75, 0.5, 0.5, weighted 0.5, 0.25, 0.125:
    // (0.375 + 0.125 + 0.0625) / 0.875 = 0.64285714.
    const struct {
        const char* what;
        float cellValue, radius;
        std::vector<test::ParamAssignment> params;
        float expected;
    } cases[] = {
        {"unfaded at fw 0.25", 1.f, 0.25f, {intParam("octaves", {1})}, 1.f},
        {"half faded at fw 0.625", 1.f, 0.625f, {intParam("octaves", {1})}, 0.75f},
        {"fully faded at fw 1", 1.f, 1.f, {intParam("octaves", {1})}, 0.5f},
        {"every octave 0.5 at fw 1", 0.9f, 1.f, {}, 0.5f},
        {"every octave 0.5 at fw 3", 0.1f, 3.f, {intParam("octaves", {5})}, 0.5f},
        {"three octaves", 1.f, 0.625f, {}, 0.64285714f},
        {"0.5 folds to 0", 0.5f, 0.01f, {intParam("turbulent", {1})}, 0.f},
        {"0 folds to 1", 0.f, 0.01f, {intParam("turbulent", {1})}, 1.f},
        {"1 folds to 1", 1.f, 0.01f, {intParam("turbulent", {1})}, 1.f},
        {"faded octaves fold to 0", 1.f, 2.f, {intParam("turbulent", {1})}, 0.f},
        // No octave contributes: 0.5, the value of a fully faded octave, rather than 0 / 0.
        {"octaves 0", 1.f, 0.01f, {intParam("octaves", {0})}, 0.5f},
        {"octaves -3", 1.f, 0.01f, {intParam("octaves", {-3})}, 0.5f},
        {"first amplitude below 0.001", 1.f, 0.01f, {floatParam("gain", {0.0005})}, 0.5f},
        {"no octave, turbulent",
         0.f,
         0.01f,
         {intParam("octaves", {0}), intParam("turbulent", {1})},
         0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedShadeFunctions scripted;
        valueEveryCell(scripted, c.cellValue);
        test::ScriptedHost host(scripted);
        const auto v = evalVoronoise(host.host(), c.params, {{0.3f, 0.6f, 0.2f}}, c.radius);
        EXPECT_NEAR(v[0], c.expected, 1e-6f);
    }
}

TEST(Voronoise, SixtyFourLookupsPerUnfadedOctave) {
    // One point: three octaves by default; at radius 0.5 the first octave (fw 0.5) is blended and
    // faded, the next ones (fw 1, 2) are not looked up. A gain below 0.001 runs no octave. A lone
    // point's box (64 cells) costs more than its 64 lookups, so it asks directly.
    // Eight points with one blend anchor (all in [-0.5, 0.5)^3 at frequency 1, one octave): the
    // batch's box is the anchor's 64 cells, fetched once instead of 8 * 64 times. A build with
    // reference paths has no cache (framework/lanes.h): there every point makes its own 64.
    test::ScriptedShadeFunctions counting;
    test::ScriptedHost host(counting);
    const std::vector<RtPoint3> one = {{0.1f, 0.2f, 0.3f}};
    std::vector<RtPoint3> oneAnchor;
    for (int k = 0; k < 8; ++k)
        oneAnchor.push_back({-0.4f + 0.7f * (k % 2), -0.3f + 0.6f * (k / 2 % 2), 0.2f * (k / 4)});
    const struct {
        const std::vector<RtPoint3>& P;
        float radius;
        std::vector<test::ParamAssignment> params;
        long calls;
    } cases[] = {{one, 0.01f, {}, 3 * 64},
                 {one, 0.5f, {}, 64},
                 {one, 1.f, {}, 0},
                 {one, 0.01f, {floatParam("gain", {0.0005})}, 0},
                 {one, 0.01f, {intParam("octaves", {1})}, 64},
                 {oneAnchor, 0.01f, {intParam("octaves", {1})}, kFastPaths ? 64 : 8 * 64}};
    for (const auto& c : cases) {
        counting.resetCounts();
        evalVoronoise(host.host(), c.params, c.P, c.radius);
        EXPECT_EQ(counting.vectorCellNoiseCalls.load(), c.calls)
            << c.P.size() << " points, radius " << c.radius;
    }
}

TEST(Voronoise, ExplicitDefaultsChangeNothing) {
    const auto P = test::gridPoints(16, 2.f, {0.2f, 0.1f, 0.4f});
    std::vector<test::ParamAssignment> defaults = {
        intParam("seed", {0}),     floatParam("frequency", {1}),  intParam("octaves", {3}),
        floatParam("gain", {0.5}), floatParam("lacunarity", {2}), intParam("turbulent", {0}),
        floatParam("jitter", {0}), floatParam("smoothness", {1})};
    EXPECT_EQ(evalVoronoise(test::sharedHost(), defaults, P, 0.01f, "qnPxrVoronoiseFractalizer"),
              evalVoronoise(test::sharedHost(), {}, P, 0.01f, "qnPxrVoronoiseFractalizer"));
    defaults.push_back(intParam("surfacePosition", {0}));
    EXPECT_EQ(evalVoronoise(test::sharedHost(), defaults, P),
              evalVoronoise(test::sharedHost(), {}, P));
}

TEST(VoronoiseFractalizer, OneUntransformedLayerIsThePlainNode) {
    // One layer at frequency 1, no rotation, no offset, remap blocks off, no fold, no inversion:
    // the layer point and radius are the connected manifold's own. The radii grow over the grid
    // so that some octaves are faded and some skipped.
    const auto P = test::gridPoints(12, 2.f, {0.3f, -0.7f, 0.2f});
    test::Scene scene;
    for (std::size_t i = 0; i < P.size(); ++i) scene.radius.push_back(0.004f * float(i));
    const std::vector<std::vector<test::ParamAssignment>> generators = {
        {},
        {intParam("turbulent", {1}), floatParam("jitter", {0.7}), floatParam("smoothness", {0.3})},
        {intParam("octaves", {5}), floatParam("gain", {0.7}), floatParam("lacunarity", {1.8}),
         intParam("seed", {4}), floatParam("frequency", {2.5})},
    };
    for (const auto& generator : generators) {
        auto fractalized = generator;
        for (const auto& p : {intParam("fracLayers", {1}), floatParam("fracFrequency", {1}),
                              floatParam("fracRotation", {0}), floatParam("fracOffset", {0})})
            fractalized.push_back(p);
        const auto run = [&](const char* type, std::vector<test::ParamAssignment> params) {
            params.push_back(reference("struct", "manifold", {"m:result"}));
            auto net = test::makeNetwork(
                {{"testManifold", "m", {floatParam("scale", {1.3})}}, {type, "v", params}});
            return test::evaluate(*net, {"v:resultF"}, P, {}, scene)[0];
        };
        EXPECT_EQ(run("qnPxrVoronoiseFractalizer", fractalized), run("qnPxrVoronoise", generator));
    }
}

// The per-octave caches give the bits of direct calls: on a coherent patch (cached), negative
// coordinates, a scattered batch (too spread to cache), per-point frequencies and octave counts,
// jitter, and points no cache can hold (NaN, infinite, huge), over three octaves and a radius
// that fades the later ones for some points.
TEST(Voronoise, PerOctaveCachesGiveTheBitsOfDirectCalls) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wide(-100.f, 100.f), unit(0.f, 1.f);
    struct Batch {
        const char* name;
        std::vector<RtPoint3> Q;
        bool perPoint;
    };
    std::vector<Batch> batches = {
        {"coherent", test::gridPoints(32, 8.f, {0.f, 0.f, 0.37f}), false},
        {"negative", test::gridPoints(20, 3.f, {-5.3f, -1.1f, -0.6f}), true},
        {"scattered", {}, false},
        {"odd points", test::gridPoints(12, 2.f, {0.5f, 0.5f, 0.5f}), false}};
    for (int k = 0; k < 500; ++k) batches[2].Q.push_back({wide(rng), wide(rng), wide(rng)});
    batches[3].Q[0] = {nan, 0.f, 0.f}, batches[3].Q[5] = {1e30f, 1.f, 1.f};
    batches[3].Q[9] = {3e7f, -3e7f, 0.f}, batches[3].Q[17] = {0.f, -INFINITY, 0.f};

    const RixShadeFunctions& sf = test::sharedHost().shadeFunctions();
    const VectorCellNoiseSource direct{sf, 2.f};
    using OctaveCache = CellCache<VectorCellNoiseSource, BlendCells>;
    for (const Batch& b : batches) {
        const int n = int(b.Q.size());
        std::vector<VoronoiseParams> params(static_cast<std::size_t>(n));
        std::vector<float> radius(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            VoronoiseParams& p = params[std::size_t(i)];
            p.frequency = b.perPoint ? 1.f + 3.f * unit(rng) : 2.f;
            p.octaves = b.perPoint ? 1 + i % 4 : 3;
            p.jitter = 0.7f;
            radius[std::size_t(i)] = 0.3f * unit(rng);
        }
        std::vector<OctaveCache> caches(4, OctaveCache(direct));
        const test::HeapMemory memory;
        for (int o = 0; o < 3; ++o)
            caches[std::size_t(o)].fill(&memory, n, [&](int i) {
                return octaveAnchor(params[std::size_t(i)], b.Q[std::size_t(i)],
                                    radius[std::size_t(i)], o);
            });
        if (std::string(b.name) == "coherent" || std::string(b.name) == "scattered") {
            EXPECT_EQ(caches[0].cached(), std::string(b.name) == "coherent") << b.name;
        }
        const auto cached = [&](int o) -> const OctaveCache& {
            return caches[std::size_t(o < 3 ? o : 3)];
        };
        const auto uncached = [&](int) -> const VectorCellNoiseSource& { return direct; };
        for (int i = 0; i < n; ++i) {
            const std::size_t u = std::size_t(i);
            const float fast = voronoise(params[u], b.Q[u], radius[u], cached),
                        plain = voronoise(params[u], b.Q[u], radius[u], uncached);
            ASSERT_TRUE(sameBits(fast, plain))
                << b.name << " point " << i << ": " << fast << " vs " << plain;
        }
    }
}
