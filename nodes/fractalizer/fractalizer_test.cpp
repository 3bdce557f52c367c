// qnFractalizer, its layer-state values, and the two manifold nodes, in the real runtime.
#include <gtest/gtest.h>

#include <cmath>

#include <tessera/framework/numeric.h>
#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;
using test::stringParam;

namespace {

// The coordinates differ within each point and include negative values, so a swapped axis or a
// lost sign shows up in the results. Several tests hold numbers worked out from these points, such
// as -1.5 for the x of the second one, and have to be updated if the points change.
const std::vector<RtPoint3> kPoints = {{0.1f, 0.2f, 0.3f}, {-1.5f, 2.5f, 0.75f}, {3.f, -2.f, -1.f}};

// Evaluates a single output of a throwaway network and returns its flat float array: three floats
// per point for a colour or a position, one for a scalar. The temporary network lives until the
// end of the return expression, so it is still there while the evaluation runs.
std::vector<float> eval1(const std::vector<test::NodeSpec>& nodes, const std::string& output,
                         const std::vector<RtPoint3>& P = kPoints, const test::Scene& scene = {}) {
    return test::evaluate(*test::makeNetwork(nodes), {output}, P, {}, scene)[0];
}

// The node name const matters: it is what the default input const:resultRGB of fractalizer()
// refers to.
test::NodeSpec constant(float r, float g, float b) {
    return {"testProbe", "const", {floatParam("tint", {r, g, b}, "color")}};
}

// Builds the node under the fixed name frac, so tests ask for frac:resultRGB. params is taken by
// value because the input connection is appended to it; a test then lists just the parameters it
// changes. The test of an unconnected input cannot use this helper and spells out its node.
test::NodeSpec fractalizer(std::vector<test::ParamAssignment> params,
                           const std::string& input = "const:resultRGB") {
    params.push_back(reference("color", "input", {input}));
    return {"qnFractalizer", "frac", params};
}

// Expects the same colour at each point. v has to hold whole triples, since the loop reads i + 1
// and i + 2 without a further check, and an empty v passes with nothing compared.
void expectColours(const std::vector<float>& v, RtColorRGB c, float tolerance = 1e-6f) {
    for (std::size_t i = 0; i < v.size(); i += 3) {
        EXPECT_NEAR(v[i], c.r, tolerance);
        EXPECT_NEAR(v[i + 1], c.g, tolerance);
        EXPECT_NEAR(v[i + 2], c.b, tolerance);
    }
}

}  // namespace

// The expected 0.3571429 is 5/14, the result of the default settings for a constant 0.5.
TEST(Fractalizer, WorkedExampleOfAConstantColour) {
    expectColours(eval1({constant(0.5f, 0.5f, 0.5f), fractalizer({})}, "frac:resultRGB"),
                  {0.3571429f, 0.3571429f, 0.3571429f});
    // Inverting gives one minus the previous result: 1 - 5/14 = 9/14 = 0.6428571.
    expectColours(eval1({constant(0.5f, 0.5f, 0.5f), fractalizer({intParam("invert", {1})})},
                        "frac:resultRGB"),
                  {0.6428571f, 0.6428571f, 0.6428571f});
    // One layer is the input itself, folded when absOption is 1: (0.25, 0.5, 1) -> (0.5, 0, 1).
    expectColours(eval1({constant(0.2f, 0.6f, 0.9f), fractalizer({intParam("layers", {1})})},
                        "frac:resultRGB"),
                  {0.2f, 0.6f, 0.9f});
    // The fold is |2c - 1|. The three channels lie below, at and above its turning point of 0.5,
    // so both branches and the zero are covered in one call.
    expectColours(eval1({constant(0.25f, 0.5f, 1.f),
                         fractalizer({intParam("layers", {1}), intParam("absOption", {1})})},
                        "frac:resultRGB"),
                  {0.5f, 0.f, 1.f});
    // No layer: the zero-filled colour, inverted to 1.
    expectColours(eval1({constant(0.5f, 0.5f, 0.5f),
                         fractalizer({intParam("layers", {0}), intParam("invert", {1})})},
                        "frac:resultRGB"),
                  {1.f, 1.f, 1.f});
}

// testLayerState sends a message with the values it sees each time it runs, so the collected lines
// show what each layer published and in which order.
TEST(Fractalizer, PublishesTheLayerStateValuesInEveryLayer) {
    struct Case {
        std::vector<test::ParamAssignment> params;
        std::vector<std::string> expected;
    };
    // From layer to layer variation grows by 1 and frequency is multiplied by lacunarity, while
    // offset and rotation stay as given. The defaults run through frequencies 1, 2, 4; the second
    // case has lacunarity 0.5 and goes from 3 to 3 * 0.5 = 1.5.
    const Case cases[] = {
        {{},
         {"layer state: offset 1 rotation 180 variation 0 frequency 1",
          "layer state: offset 1 rotation 180 variation 1 frequency 2",
          "layer state: offset 1 rotation 180 variation 2 frequency 4"}},
        {{intParam("variation", {5}), floatParam("frequency", {3}), floatParam("lacunarity", {0.5}),
          floatParam("offset", {0.25}), floatParam("rotation", {-30}), intParam("layers", {2})},
         {"layer state: offset 0.25 rotation -30 variation 5 frequency 3",
          "layer state: offset 0.25 rotation -30 variation 6 frequency 1.5"}},
    };
    for (const Case& c : cases) {
        // A fresh host for each case keeps its sink and its lines apart from those of the case
        // before.
        host::Host h(test::testSearchPath());
        std::vector<std::string> lines;
        // Installed before the network is built, so a message sent during construction would land
        // in lines too and fail the comparison.
        h.messages().setSink([&](const std::string& l) { lines.push_back(l); });
        auto net = test::makeNetwork(
            {{"testLayerState", "state", {}}, fractalizer(c.params, "state:resultRGB")}, h);
        test::evaluate(*net, {"frac:resultRGB"}, kPoints);
        // Comparing the whole vectors checks the number of layers and their order as well as the
        // text: a missing, extra or swapped line fails.
        EXPECT_EQ(lines, c.expected);
    }
    // Outside a fractalizer nothing is published.
    host::Host h(test::testSearchPath());
    std::vector<std::string> lines;
    h.messages().setSink([&](const std::string& l) { lines.push_back(l); });
    test::evaluate(*test::makeNetwork({{"testLayerState", "state", {}}}, h), {"state:resultRGB"},
                   kPoints);
    // With no layer state to read, testLayerState reports -1 for each of the four values, and it
    // runs once for the single batch.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "layer state: offset -1 rotation -1 variation -1 frequency -1"});
}

// Each new layer is added to the result so far and the sum divided by the layer's number. Red goes
// 0, then (0 + 1) / 2 = 0.5, then (0.5 + 2) / 3 = 0.8333, where the mean would be 1. The tolerance
// is wider than the default because neighbouring floats near 120 are about 7.6e-6 apart, so 1e-6
// would demand an exact match.
TEST(Fractalizer, TypeTwoAveragesRunningly) {
    // Layer colours (variation, frequency, rotation) = (0, 1, 180), (1, 2, 180), (2, 4, 180).
    const auto v = eval1({{"testLayerState", "state", {}},
                          fractalizer({intParam("fracType", {2})}, "state:resultRGB")},
                         "frac:resultRGB");
    // Not the mean: three layers of 180 give ((180 + 180) / 2 + 180) / 3 = 120.
    expectColours(v, {((0.f + 1.f) / 2.f + 2.f) / 3.f, ((1.f + 2.f) / 2.f + 4.f) / 3.f, 120.f},
                  1e-5f);
}

// The input has a colour value here but no connection, and that is what makes the node refuse to
// run. The test checks the refusal twice: in a direct call, where untouched arguments can be seen,
// and through the evaluator, which reports it as a NodeFailure.
TEST(Fractalizer, UnconnectedInputGivesStatusMinusOneAndNoOutputs) {
    auto net = test::makeNetwork(
        {{"qnFractalizer", "frac", {floatParam("input", {0.2, 0.2, 0.2}, "color")}}});
    test::NodeCall node(*net, "frac:resultRGB", kPoints);
    OutputSpec untouched;
    // The 77 and the address of untouched are markers: finding them unchanged afterwards shows
    // that the node returned before writing to either argument.
    EXPECT_EQ(node.call("frac", 77, &untouched), -1);
    EXPECT_EQ(node.numOutputs, 77) << "the output count is not touched";
    EXPECT_EQ(node.outputs, &untouched) << "nor the records";
    std::vector<const void*> results;
    const host::NodeFailure failure = node.evaluator().evaluate(node.points(), results);
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.status, -1);
}

TEST(Fractalizer, AnUnreadOutputIsStillComputedSafely) {
    // Nothing consumes frac:resultRGB here; the node still hands back a full array.
    auto net = test::makeNetwork({constant(0.5f, 0.5f, 0.5f), fractalizer({})});
    // The requested output belongs to const, which leaves frac:resultRGB without a reader.
    test::NodeCall node(*net, "const:resultF", kPoints);
    ASSERT_EQ(node.call("frac"), 0);
    ASSERT_EQ(node.numOutputs, 1);
    const OutputSpec* out = node.outputs;
    EXPECT_EQ(out[0].detail, k_RixSCVarying);
    ASSERT_NE(out[0].value, nullptr);
    // Reading the third point checks that the array is filled for the whole batch and not just at
    // its start. The number is the one for a constant 0.5 in the worked example.
    EXPECT_NEAR(static_cast<RtColorRGB*>(out[0].value)[2].g, 0.3571429f, 1e-6f);
}

TEST(Fractalizer, ReRunsTheUpstreamNetworkOncePerLayer) {
    auto layered = test::makeNetwork(
        {{"qnFractalizerManifold", "m", {}},
         {"qnGrayCells",
          "cells",
          {reference("struct", "manifold", {"m:result"}), floatParam("frequency", {4})}},
         fractalizer({intParam("layers", {4})}, "cells:resultRGB")});
    const auto P = test::gridPoints(40, 3.f);  // 1600 points
    host::RunOptions options;
    options.batchSize = 256;
    const auto withLayers = test::evaluate(*layered, {"frac:resultRGB"}, P, options)[0];
    // Division rounded up: 1855 / 256 gives 7 batches, six full ones and a last one of 64 points.
    // The two upstream nodes are then expected to run 4 * 7 = 28 times each, and the fractalizer 7
    // times.
    const std::uint64_t batches = (1600 + 255) / 256;
    // node(i) follows the order of the list above: 0 is the manifold, 1 the cells, 2 the
    // fractalizer.
    EXPECT_EQ(layered->node(0).runs.load(), 4 * batches);
    EXPECT_EQ(layered->node(1).runs.load(), 4 * batches);
    EXPECT_EQ(layered->node(2).runs.load(), batches);

    // The same manifold and cells without the fractalizer, to show that the layers change the
    // picture and are not just repeated runs.
    auto plain = test::makeNetwork(
        {{"qnFractalizerManifold", "m", {}},
         {"qnGrayCells",
          "cells",
          {reference("struct", "manifold", {"m:result"}), floatParam("frequency", {4})}}});
    const auto without = test::evaluate(*plain, {"cells:resultRGB"}, P)[0];
    int different = 0;
    for (std::size_t i = 0; i < P.size(); ++i) different += withLayers[3 * i] != without[3 * i];
    // Red alone is compared. Up to 99 of the 1600 points may agree by chance without failing the
    // test.
    EXPECT_GT(different, 1500);
}

// --- the manifold nodes ---------------------------------------------------------------------

TEST(ManifoldNodes, DefaultsGiveThePositionInObjectSpace) {
    test::Scene scene;
    // The product scales first and then translates, so going from current to object space undoes
    // the translation first: x = 0.1 becomes (0.1 - 1) / 2 = -0.45. The radius has no position and
    // is just halved, from 0.01 to 0.005.
    scene.spaces.set("object", host::Matrix4::translate(1, 0, 0) * host::Matrix4::scale(2, 2, 2));
    for (const char* type : {"qnManifold3DPlus", "qnFractalizerManifold"}) {
        SCOPED_TRACE(type);
        auto net = test::makeNetwork({{type, "m", {}}});
        const auto v = test::evaluate(*net, {"m:Q", "m:Qradius"}, kPoints, {}, scene);
        for (std::size_t i = 0; i < kPoints.size(); ++i) {
            EXPECT_FLOAT_EQ(v[0][3 * i], (kPoints[i].x - 1) / 2);
            EXPECT_FLOAT_EQ(v[0][3 * i + 2], kPoints[i].z / 2);
            EXPECT_FLOAT_EQ(v[1][i], 0.01f / 2) << "the radius, transformed";
        }
    }
}

// The scene sets no object space, so the expected numbers start from P unchanged. The largest
// radius is chosen by signed value: in the offset case -0.99 wins over -1.99 and -2.99, and the
// result stays negative.
TEST(ManifoldNodes, Manifold3DPlusScaleOffsetAndState) {
    // At P = (0.1, 0.2, 0.3) with radius 0.01: Q = scale * state.y * P - offset and Qradius =
    // the largest of radius * scale - offset over the three axes.
    struct Case {
        const char* what;
        std::vector<test::ParamAssignment> params;
        bool state;  // PxrFractalizerState = (7, 2, 9): only its y, 2, scales
        RtPoint3 Q;
        float Qradius;
    };
    const Case cases[] = {
        // (0.1 - 1, 0.2 - 2, 0.3 - 3); radius max(0.01 - 1, 0.01 - 2, 0.01 - 3)
        {"offset",
         {floatParam("offset", {1, 2, 3}, "vector")},
         false,
         {-0.9f, -1.8f, -2.7f},
         -0.99f},
        // (2 * 0.1, 0.2, 0.3); radius max(0.02, 0.01, 0.01)
        {"scale", {floatParam("scale", {2, 1, 1}, "vector")}, false, {0.2f, 0.2f, 0.3f}, 0.02f},
        // every axis doubled
        {"state", {}, true, {0.2f, 0.4f, 0.6f}, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Scene scene;
        // The three components differ, so scaling by the wrong one would give factors of 7 or 9 in
        // place of 2.
        if (c.state)
            scene.primvars.push_back(
                {RtUString::UstrMakeUnique("PxrFractalizerState"), 3, {7.f, 2.f, 9.f}});
        auto net = test::makeNetwork({{"qnManifold3DPlus", "m", c.params}});
        const auto v = test::evaluate(*net, {"m:Q", "m:Qradius", "m:resultX"}, {{0.1f, 0.2f, 0.3f}},
                                      {}, scene);
        EXPECT_FLOAT_EQ(v[0][0], c.Q.x);
        EXPECT_FLOAT_EQ(v[0][1], c.Q.y);
        EXPECT_FLOAT_EQ(v[0][2], c.Q.z);
        EXPECT_FLOAT_EQ(v[1][0], c.Qradius);
        // An exact comparison, unlike the ones above: resultX has to carry the very value of Q.x,
        // not one computed again with other rounding.
        EXPECT_EQ(v[2][0], v[0][0]) << "resultX is Q.x";
    }
}

// Each source of positions is marked on its own axis: Po is moved by 100 in x and the rest primvar
// by 50 in y, while P is left plain. The spaces differ too, as object halves and shader takes 10
// from z, so a result tells which source and which space were used.
TEST(ManifoldNodes, SourceUsePrefAndCoordsys) {
    test::Scene scene;
    scene.spaces.set("object", host::Matrix4::scale(2, 2, 2));
    scene.spaces.set("shader", host::Matrix4::translate(0, 0, 10));
    for (const RtPoint3& p : kPoints) scene.Po.push_back({p.x + 100, p.y, p.z});
    host::PrimVar pref{RtUString::UstrMakeUnique("rest"), 3, {}};
    for (const RtPoint3& p : kPoints) pref.values.insert(pref.values.end(), {p.x, p.y + 50, p.z});
    scene.primvars.push_back(pref);

    struct Case {
        const char* what;
        std::vector<test::ParamAssignment> params;
        std::function<RtPoint3(RtPoint3)> expected;
    };
    // The two use 3 cases differ in how often the object transform is applied. With a pref name
    // that is not found it applies twice, taking x = 3 to 1.5 and then 0.75; without a pref name
    // it applies once and stops at 1.5.
    const Case cases[] = {
        {"pref found",
         {stringParam("pref", "rest")},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 2, (p.y + 50) / 2, p.z / 2};
         }},
        {"pref missing: P",
         {stringParam("pref", "nothing")},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 2, p.y / 2, p.z / 2};
         }},
        // use 3 with a pref name: current -> object, world -> current, then current -> object.
        {"pref missing, use 3",
         {stringParam("pref", "nothing"), intParam("use", {3})},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 4, p.y / 4, p.z / 4};
         }},
        {"use 3 without pref",
         {intParam("use", {3})},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 2, p.y / 2, p.z / 2};
         }},
        {"use 1: Po",
         {intParam("use", {1})},
         [](RtPoint3 p) {
             return RtPoint3{(p.x + 100) / 2, p.y / 2, p.z / 2};
         }},
        {"use 2: P",
         {intParam("use", {2})},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 2, p.y / 2, p.z / 2};
         }},
        {"empty coordsys: object",
         {stringParam("coordsys", "")},
         [](RtPoint3 p) {
             return RtPoint3{p.x / 2, p.y / 2, p.z / 2};
         }},
        {"named coordsys",
         {stringParam("coordsys", "shader")},
         [](RtPoint3 p) {
             return RtPoint3{p.x, p.y, p.z - 10};
         }},
    };
    // Both node types go through the same table, so their handling of pref, use and coordsys has
    // to stay in step.
    for (const char* type : {"qnManifold3DPlus", "qnFractalizerManifold"})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << type << ": " << c.what);
            const auto v = eval1({{type, "m", c.params}}, "m:Q", kPoints, scene);
            for (std::size_t i = 0; i < kPoints.size(); ++i) {
                const RtPoint3 e = c.expected(kPoints[i]);
                EXPECT_FLOAT_EQ(v[3 * i], e.x);
                EXPECT_FLOAT_EQ(v[3 * i + 1], e.y);
                EXPECT_FLOAT_EQ(v[3 * i + 2], e.z);
            }
        }
}

// p reads resultX and nothing else. Of the five outputs, resultX has to be filled and the next two
// stay null, whereas Q and Qradius are expected even though p does not read them.
TEST(ManifoldNodes, OnlyConsumedComponentsAreProduced) {
    for (const char* type : {"qnManifold3DPlus", "qnFractalizerManifold"}) {
        SCOPED_TRACE(type);
        auto net = test::makeNetwork(
            {{type, "m", {}}, {"testProbe", "p", {reference("float", "value", {"m:resultX"})}}});
        test::NodeCall node(*net, "p:resultF", kPoints);
        ASSERT_EQ(node.call("m"), 0);
        ASSERT_EQ(node.numOutputs, 5);
        const OutputSpec* out = node.outputs;
        EXPECT_NE(out[0].value, nullptr) << "resultX is read by p";
        EXPECT_EQ(out[1].value, nullptr);
        EXPECT_EQ(out[2].value, nullptr);
        EXPECT_NE(out[3].value, nullptr) << "Q";
        EXPECT_NE(out[4].value, nullptr) << "Qradius";
        EXPECT_EQ(static_cast<float*>(out[0].value)[1], -1.5f);
    }
}

TEST(ManifoldNodes, FractalizerManifoldLayerTransform) {
    // FloatCellNoise is scripted: 1 for the rotation's seeds (V + 31), so the angle is the full
    // +rotation, and 0.25 for the variation V itself, so u = lerp(-0.5, 0.5, 0.25) = -0.25.
    test::ScriptedShadeFunctions scripted;
    // The threshold tells the two kinds of call apart as long as V stays from 0 to below 31. The
    // test uses V = 0 and V = 4, whose rotation seeds start at 31 and 35; a V of 31 or more would
    // get 1 for the variation as well.
    scripted.floatCellNoise = [](float x) { return x >= 31.f ? 1.f : 0.25f; };
    test::ScriptedHost host(scripted);
    // Like eval1, but on the scripted host, which eval1 has no way to take.
    const auto run = [&](const std::vector<test::NodeSpec>& nodes, const std::string& output) {
        return test::evaluate(*test::makeNetwork(nodes, host.host()), {output}, kPoints)[0];
    };

    // Outside a fractalizer: frequency 1, rotation 0, variation 0. offset (1, 1, 1) makes the
    // scale m = 1 + offset * -1 * u = 1.25 on every axis, for Q and the radius 0.01 alike.
    const auto q =
        run({{"qnFractalizerManifold", "m", {floatParam("offset", {1, 1, 1}, "vector")}}}, "m:Q");
    const auto r = run(
        {{"qnFractalizerManifold", "m", {floatParam("offset", {1, 1, 1}, "vector")}}}, "m:Qradius");
    EXPECT_FLOAT_EQ(q[0], 0.125f);  // 0.1 * 1.25
    EXPECT_FLOAT_EQ(q[1], 0.25f);   // 0.2 * 1.25
    EXPECT_FLOAT_EQ(q[2], 0.375f);  // 0.3 * 1.25
    EXPECT_FLOAT_EQ(r[0], 0.0125f);

    // Under one layer of a fractalizer with frequency 3, variation 4 and rotation 90: a quarter
    // turn about z, (x, y, z) -> (-y, x, z), then times 3. The reader hands Q on as a colour.
    const auto layered =
        run({{"qnFractalizerManifold", "m", {}},
             {"testManifoldReader", "reader", {reference("struct", "manifold", {"m:result"})}},
             fractalizer({intParam("layers", {1}), floatParam("frequency", {3}),
                          intParam("variation", {4}), floatParam("rotation", {90})},
                         "reader:resultRGB")},
            "frac:resultRGB");
    // First point: (0.1, 0.2, 0.3) turns into (-0.2, 0.1, 0.3), and times 3 gives (-0.6, 0.3,
    // 0.9). The single layer hands its input through, negative values included, so the fractalizer
    // adds nothing of its own. The tolerance of 2e-6 is about two float steps at 9, the largest
    // value, and leaves room for rounding in the rotation.
    const float expected[3][3] = {{-0.6f, 0.3f, 0.9f}, {-7.5f, -4.5f, 2.25f}, {6.f, 9.f, -3.f}};
    for (std::size_t i = 0; i < kPoints.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(layered[3 * i + k], expected[i][k], 2e-6f)
                << "point " << i << " axis " << k;
}
