// Octave and layer counts past their cap (framework/counts.h): a network that asks for 2^31 - 1
// octaves gets the cap's value and calls, with one warning; counts up to the cap give the values
// they always gave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <tessera/framework/counts.h>
#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

// Every noise lookup answers 0.8, every other service is the host's own; calls are counted.
struct CountRun {
    std::vector<float> values;
    long calls = 0;  // of the shade function the case counts
    std::vector<std::pair<std::string, int>> messages;
};

struct CountCase {
    const char* what;
    std::function<std::vector<test::NodeSpec>(double count)> nodes;
    const char* output;
    std::atomic<long> test::ScriptedShadeFunctions::*calls;
    long callsAtCap;  // for the 4 points; 0 where the case does not work it out
};

CountRun run(const CountCase& c, double count) {
    test::ScriptedShadeFunctions sf;
    sf.noise = [](RtPoint3, float) { return 0.8f; };
    test::ScriptedHost h(sf);
    const auto net = test::makeNetwork(c.nodes(count), h.host());
    host::RunOptions options;
    options.threads = 1;
    options.batchSize = 1;  // four batches: the warning is once per node, not per batch
    test::Scene scene;
    scene.radius = {0.f, 0.f, 0.f, 0.f};  // no filter width ends the noise octaves early
    const std::vector<RtPoint3> P{
        {-1.f, 0.f, 0.f}, {0.3f, 0.2f, 0.1f}, {2.f, -1.f, 0.5f}, {0.7f, 0.7f, 0.7f}};
    CountRun r;
    r.values = test::evaluate(*net, {c.output}, P, options, scene)[0];
    r.calls = (sf.*c.calls).load();
    r.messages = h.host().messages().messages();
    return r;
}

std::vector<test::NodeSpec> one(const char* type, std::vector<test::ParamAssignment> params) {
    return {{type, "n", std::move(params)}};
}

}  // namespace

// Per case: at the cap, no warning; at 100,000 (which once took 390 times the cap's time), the
// cap's very values and calls, and one warning however many batches the node runs. 2^31 - 1,
// which never ended, is the cap too (MarbleBelowTheCapSumsEveryOctave). Where the calls are worked
// out: one noise lookup per octave and point (marble, ridged: 256 * 4), one cell lookup per layer
// and point for gray cells layered by qnFractalizer (256 * 4).
TEST(HostileCounts, ACountPastTheCapIsTheCapWithOneWarning) {
    using SF = test::ScriptedShadeFunctions;
    const int cap = kMaxOctaves;
    constexpr double kPast = 100000;
    ASSERT_EQ(kMaxLayers, cap);  // one message text below serves both
    const CountCase cases[] = {
        {"qnMarble octaves", [](double c) { return one("qnMarble", {intParam("octaves", {c})}); },
         "n:resultF", &SF::noiseCalls, 256 * 4},
        {"qnRidgedMF octaves",
         [](double c) { return one("qnRidgedMF", {intParam("octaves", {c})}); }, "n:resultF",
         &SF::noiseCalls, 256 * 4},
        {"qnPxrVoronoise octaves",
         [](double c) {
             return one("qnPxrVoronoise", {intParam("octaves", {c}), floatParam("gain", {1})});
         },
         "n:resultF", &SF::vectorCellNoiseCalls, 0},
        {"qnPxrFractalFractalizer layers",
         [](double c) {
             return one("qnPxrFractalFractalizer",
                        {intParam("layers", {c}), floatParam("dimension", {1.5}),
                         intParam("fracLayers", {1})});
         },
         "n:resultF", &SF::noiseCalls, 0},
        {"qnRidgedMFFractalizer fracLayers",
         [](double c) { return one("qnRidgedMFFractalizer", {intParam("fracLayers", {c})}); },
         "n:resultF", &SF::noiseCalls, 0},
        {"qnFractalizer layers",
         [](double c) {
             return std::vector<test::NodeSpec>{
                 {"qnFractalizerManifold", "m", {}},
                 {"qnGrayCells", "g", {reference("struct", "manifold", {"m:result"})}},
                 {"qnFractalizer",
                  "n",
                  {intParam("layers", {c}), reference("color", "input", {"g:resultRGB"})}}};
         },
         "n:resultRGB", &SF::cellNoiseCalls, 256 * 4},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CountRun atCap = run(c, cap);
        const CountRun past = run(c, kPast);
        EXPECT_TRUE(atCap.messages.empty());
        ASSERT_EQ(past.values.size(), atCap.values.size());
        for (std::size_t i = 0; i < atCap.values.size(); ++i)
            EXPECT_TRUE(test::sameBitsOrBothNaN(past.values[i], atCap.values[i])) << i;
        EXPECT_GT(atCap.calls, 0);
        EXPECT_EQ(past.calls, atCap.calls);
        if (c.callsAtCap) {
            EXPECT_EQ(atCap.calls, c.callsAtCap);
        }
        const std::string type = c.nodes(1).back().type;
        const std::string param = std::string(c.what).substr(type.size() + 1);
        ASSERT_EQ(past.messages.size(), 1u);
        EXPECT_EQ(past.messages[0].first,
                  type + ": " + param +
                      " 100000 is more than 256, the most octaves or layers that can "
                      "change the result; 256 are evaluated");
        EXPECT_EQ(past.messages[0].second, 1);
    }
}

// Below the cap every octave counts, as it always has. With every lookup 0.8, an octave's term is
// w (2 smoothstep(0.2, 0.8, 0.8) - 1) = w, and gain 1 keeps w = 1, so N octaves sum to N. At
// Q = (-1, 0, 0) the ramp (-1 * 5 + 5) + (0 * 10 + 0) + (0 * 5 + 0) is 0, and with turbPower
// 2^-9 the marble is |sin(pi * 2^-9 * (0.5 N + 0.5))| = |sin(pi (N + 1) / 1024)|, every step
// exact in float up to the sine. Past the cap the value stays the cap's.
TEST(HostileCounts, MarbleBelowTheCapSumsEveryOctave) {
    const auto marbleAt = [](double octaves) {
        test::ScriptedShadeFunctions sf;
        sf.noise = [](RtPoint3, float) { return 0.8f; };
        test::ScriptedHost h(sf);
        return test::evalOne(
            one("qnMarble", {intParam("octaves", {octaves}), floatParam("gain", {1}),
                             floatParam("turbPower", {1.0 / 512})}),
            "n:resultF", {{-1.f, 0.f, 0.f}}, h.host())[0];
    };
    const auto expected = [](int n) {
        const float h = static_cast<float>((n + 1) / 1024.0);
        return static_cast<float>(std::fabs(std::sin(3.141592653589793 * double(h))));
    };
    for (int n : {1, 100, 255, 256}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(marbleAt(n), expected(n));
    }
    EXPECT_EQ(marbleAt(257), expected(256));
    EXPECT_EQ(marbleAt(1e8), expected(256));
    EXPECT_EQ(marbleAt(2147483647), expected(256));
}
