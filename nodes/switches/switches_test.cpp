// The four switch nodes in the real runtime: indices, messages, condition codes, outputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;
using test::stringParam;

namespace {

// Runs the switch nodes inside small networks and checks the values they deliver and the messages
// they log. Tests that care about results go through run, which builds a network on a fresh host,
// evaluates the named outputs and returns values and messages together. Tests that care about the
// status or about single output slots use test::NodeCall, which exposes what one node's call
// returned. Values come back as flat float lists, so a colour or position of point i starts at 3 *
// i. The points are shared by most cases, and their differing coordinates show whether a result
// belongs to the right point.
const std::vector<RtPoint3> kPoints = {{0.1f, 0.2f, 0.3f}, {-1.5f, 2.5f, 0.75f}, {3.f, -2.f, -1.f}};

// A node with a constant colour, which lets a test recognise the chosen input by its value.
test::NodeSpec colour(const std::string& handle, float r, float g, float b) {
    return {"testProbe", handle, {floatParam("tint", {r, g, b}, "color")}};
}

// Evaluates with a host of its own, collecting the messages.
struct Outcome {
    // One list per requested output, in the order of the request.
    std::vector<std::vector<float>> values;
    // Each distinct text with the number of times it was logged, so a message from three points
    // shows as one entry with count 3.
    std::vector<std::pair<std::string, int>> messages;
};

// A new host for each call keeps message counts from carrying over between cases.
Outcome run(const std::vector<test::NodeSpec>& nodes, const std::vector<std::string>& outputs,
            const std::vector<RtPoint3>& P = kPoints, host::RunOptions options = {}) {
    host::Host h(test::testSearchPath());
    // Leaves nothing to receive the lines as they are logged; the host's own tally is still read
    // below.
    h.messages().setSink(nullptr);
    auto net = test::makeNetwork(nodes, h);
    Outcome r;
    r.values = test::evaluate(*net, outputs, P, options);
    // Read after evaluate, since the nodes log while they are being evaluated.
    r.messages = h.messages().messages();
    return r;
}

// Has to equal the format text in the node character for character, as the formatted result is
// compared whole.
const std::string kRangeC =
    "Requested index '%d' in qnDynamicSwitchC does not exist (total of inputs is %d). Using "
    "fallback color instead.";
const std::string kNegativeC = "Index value can not be less than 0. Using fallback color instead.";

std::string rangeC(int index, int total) {
    char buf[256];
    std::snprintf(buf, sizeof buf, kRangeC.c_str(), index, total);
    return buf;
}

}  // namespace

// Three elements with different reds are selected by sums of index and base; each case names
// either the element expected or the fallback and its message.
TEST(DynamicSwitchC, IndexTruncationRangeAndMessages) {
    struct Case {
        double number, base;
        int element;  // -1: the fallback
        std::string message;
    };
    // -0.5 gives element 0 because truncation goes toward zero, where rounding down would give -1.
    // 1 + 2 = 3 is the first number past three elements. NaN and 3e9 get the message for negative
    // numbers, since both become the most negative int.
    const Case cases[] = {
        {2.9, 0, 2, ""},           {-0.5, 0, 0, ""},
        {1, 2, -1, rangeC(3, 3)},  {0.5, 1.75, 2, ""},  // 2.25 truncates to 2
        {-1.5, 0, -1, kNegativeC}, {NAN, 0, -1, kNegativeC},
        {3e9, 0, -1, kNegativeC},  // beyond the int range: the most negative int
        {-3e9, 0, -1, kNegativeC},
    };
    const RtColorRGB element[3] = {{0.1f, 0.f, 0.f}, {0.2f, 0.f, 0.f}, {0.3f, 0.f, 0.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " + " << c.base);
        const Outcome r =
            run({colour("e0", 0.1f, 0, 0),
                 colour("e1", 0.2f, 0, 0),
                 colour("e2", 0.3f, 0, 0),
                 {"qnDynamicSwitchC",
                  "sw",
                  {floatParam("indexNumber", {c.number}), floatParam("indexBase", {c.base}),
                   reference("color", "inputColor",
                             {"e0:resultRGB", "e1:resultRGB", "e2:resultRGB"}, 3)}}},
                {"sw:resultRGB", "sw:resultR"});
        // The fallback input is left at its default (1, 0, 1), so blue is 1 for the fallback and 0
        // for every element, while red tells the elements apart.
        const RtColorRGB expected = c.element < 0 ? RtColorRGB{1, 0, 1} : element[c.element];
        EXPECT_EQ(r.values[0][0], expected.r);
        EXPECT_EQ(r.values[0][2], expected.b);
        // Only one float per point here, so index 0 is the first point's red.
        EXPECT_EQ(r.values[1][0], expected.r) << "resultR is the red channel";
        if (c.message.empty()) {
            EXPECT_TRUE(r.messages.empty());
        } else {
            // Exactly one distinct text: the range message and the negative message must not both
            // appear for one index.
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_EQ(r.messages[0].first, c.message);
            EXPECT_EQ(r.messages[0].second, 3) << "one message per point";
        }
    }
}

// Covers the empty array, then an index that changes from point to point within one run.
TEST(DynamicSwitchC, NoElementsAndPerPointIndices) {
    // Without elements an index of 0 is out of range and a negative one is negative.
    Outcome r = run({{"qnDynamicSwitchC", "sw", {}}}, {"sw:resultRGB"});
    // Index 0 is not below a length of 0, so each of the three points logs the range message.
    EXPECT_EQ(r.messages, (std::vector<std::pair<std::string, int>>{{rangeC(0, 0), 3}}));
    EXPECT_EQ(r.values[0][1], 0.f);
    // A connected index varies per point: x of each point, so -1.5, 0.1 and 3 here.
    r = run({{"testManifold", "m", {}},
             colour("e0", 0.25f, 0, 0),
             colour("e1", 0.5f, 0, 0),
             {"qnDynamicSwitchC",
              "sw",
              {reference("float", "indexNumber", {"m:resultX"}),
               floatParam("outOfIndexColor", {0, 1, 0}, "color"),
               reference("color", "inputColor", {"e0:resultRGB", "e1:resultRGB"}, 2)}}},
            {"sw:resultRGB"}, {{-1.5f, 0, 0}, {0.1f, 0, 0}, {3.f, 0, 0}, {1.9f, 0, 0}});
    // -1.5 truncates to -1 and 3 is past two elements, so both take the green fallback; 0.1
    // truncates to 0 and gives 0.25, and 1.9 truncates to 1 and gives 0.5.
    EXPECT_EQ(r.values[0], (std::vector<float>{0, 1, 0, 0.25f, 0, 0, 0, 1, 0, 0.5f, 0, 0}));
    EXPECT_EQ(r.messages,
              (std::vector<std::pair<std::string, int>>{{kNegativeC, 1}, {rangeC(3, 2), 1}}))
        << "in the order the points meet them";
}

// Only resultG is connected downstream, so the node must compute the full colour without storage
// for resultRGB and still deliver green.
TEST(DynamicSwitchC, ComputesIntoScratchWhenOnlyAChannelIsRead) {
    auto net = test::makeNetwork(
        {colour("e0", 0.25f, 0.5f, 0.75f),
         {"qnDynamicSwitchC", "sw", {reference("color", "inputColor", {"e0:resultRGB"}, 1)}},
         {"testProbe", "p", {reference("float", "value", {"sw:resultG"})}}});
    // Calls the node on its own so that the output slots can be inspected, including those without
    // storage.
    test::NodeCall node(*net, "p:resultF", kPoints);
    ASSERT_EQ(node.call("sw"), 0);
    // All four outputs are reported even though one is read; a slot keeps its place in the table,
    // so 0 is resultRGB and 2 is resultG.
    ASSERT_EQ(node.numOutputs, 4);
    const OutputSpec* out = node.outputs;
    EXPECT_EQ(out[0].value, nullptr);
    // An output nobody reads is marked by its detail as well as by its null value.
    EXPECT_EQ(out[0].detail, k_RixSCInvalidDetail);
    EXPECT_EQ(out[1].value, nullptr);
    ASSERT_NE(out[2].value, nullptr);
    // The second point's green, 0.5 from the only element, as index and base are both 0 by
    // default.
    EXPECT_EQ(static_cast<float*>(out[2].value)[1], 0.5f);
    EXPECT_EQ(out[3].value, nullptr);
}

// Ten inputs with different offsets are all connected, so the x of the result tells which one was
// routed; the fallback stays unconnected and gives the current position.
TEST(DynamicSwitchM, IndexSelectionFallbackAndMessages) {
    const std::string negative =
        "Index value can not be less than 0. Using fallback inputManifold instead.";
    // Builds the expected text from the accepted range, whose last number is the base plus 9.
    const auto range = [](int n, int b, int last) {
        return "Requested index '" + std::to_string(n) +
               "' in qnDynamicSwitchM does not exist; index input ranges between '" +
               std::to_string(b) + "' and '" + std::to_string(last) +
               "'. Using fallback manifold instead.";
    };
    struct Case {
        double number, base;
        int suppress;
        int input;  // -1: the fallback
        std::string message;
    };
    // Index 3 with base 1 is input 2. -1 with base -3 is refused for its sign although it is not
    // below the base. A base of 2e10 becomes INT_MIN, which puts 5 far above the range. In the
    // last case the two terms cancel and give input 0, with the upper end of the range still
    // computed correctly near INT_MAX.
    const Case cases[] = {
        {3, 0, 0, 3, ""},
        {3, 1, 0, 2, ""},
        {0.9, 0, 0, 0, ""},
        {10, 0, 0, -1, range(10, 0, 9)},
        {-1, -3, 0, -1, negative},
        {10, 0, 1, -1, ""},
        {-1, 0, 1, -1, ""},
        {NAN, 0, 0, -1, negative},
        {5, 2e10, 0, -1, range(5, INT_MIN, INT_MIN + 9)},
        {2147483520, 2147483520, 0, 0, ""},  // the largest float below 2^31 as both terms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " - " << c.base);
        std::vector<test::NodeSpec> nodes;
        std::vector<test::ParamAssignment> params = {
            floatParam("indexNumber", {c.number}), floatParam("indexBase", {c.base}),
            intParam("supressErrMsg", {double(c.suppress)})};
        // Input k is shifted by 100 * (k + 1), so even input 0 differs from the unshifted
        // fallback.
        for (int k = 0; k < 10; ++k) {
            nodes.push_back({"testManifold",
                             "m" + std::to_string(k),
                             {floatParam("offset", {100.0 * (k + 1), 0, 0}, "point")}});
            params.push_back(reference("struct", "inputManifold" + std::to_string(k),
                                       {"m" + std::to_string(k) + ":result"}));
        }
        nodes.push_back({"qnDynamicSwitchM", "sw", params});
        // With one point per batch the three points make three batches, which separates a message
        // per batch from a message per run.
        host::RunOptions onePointPerBatch;
        onePointPerBatch.batchSize = 1;
        const Outcome r = run(nodes, {"sw:Q", "sw:resultX"}, kPoints, onePointPerBatch);
        // The second point has x = -1.5, so input 2 gives 298.5 and the fallback -1.5; these
        // values are exact in binary, which permits comparison without a tolerance.
        const float expectedX = kPoints[1].x + (c.input < 0 ? 0.f : 100.f * (c.input + 1));
        // Q has three floats per point, so position 3 is the x of the second point; in resultX the
        // same value is at position 1.
        EXPECT_EQ(r.values[0][3], expectedX);
        EXPECT_EQ(r.values[1][1], expectedX);
        if (c.message.empty())
            EXPECT_TRUE(r.messages.empty());
        else
            EXPECT_EQ(r.messages, (std::vector<std::pair<std::string, int>>{{c.message, 3}}))
                << "once per batch: three batches of one point";
    }
}

// Three situations without a message: a valid number whose input is unconnected, a fallback that
// is itself unconnected, and a fallback that is connected.
TEST(DynamicSwitchM, FallbacksAndABatchWideIndex) {
    // An unconnected selected input and an unconnected fallback: the current position and radius.
    Outcome r =
        run({{"qnDynamicSwitchM", "sw", {floatParam("indexNumber", {4})}}}, {"sw:Q", "sw:Qradius"});
    EXPECT_EQ(r.values[0][3], kPoints[1].x);
    // The radius comes along with the current position when nothing is connected, so a missing
    // manifold still has a usable footprint.
    EXPECT_EQ(r.values[1][2], 0.01f);
    EXPECT_TRUE(r.messages.empty());
    // A connected fallback; an index from the first point of each batch only: x = 1.2 then 2.7.
    host::RunOptions twoPerBatch;
    // Splits the four points into two batches, each taking its index from its own first point.
    twoPerBatch.batchSize = 2;
    r = run({{"testManifold", "fb", {floatParam("scale", {2})}},
             {"testManifold", "one", {floatParam("offset", {10, 0, 0}, "point")}},
             {"testManifold", "idx", {}},
             {"qnDynamicSwitchM",
              "sw",
              {reference("float", "indexNumber", {"idx:resultX"}),
               reference("struct", "fallbackManifold", {"fb:result"}),
               reference("struct", "inputManifold1", {"one:result"})}}},
            {"sw:resultX"}, {{1.2f, 0, 0}, {7.f, 0, 0}, {2.7f, 0, 0}, {0.5f, 0, 0}}, twoPerBatch);
    // The first batch has index 1.2, so input 1 adds 10 to both 1.2 and 7. The second has index
    // 2.7, so it selects the unconnected input 2 and gets the fallback, which doubles 2.7 and 0.5.
    // The 7 and the 0.5 have no say in the choice.
    EXPECT_EQ(r.values[0], (std::vector<float>{11.2f, 17.f, 5.4f, 1.f}))
        << "input 1, then the fallback (scale 2)";
}

// The true branch is white and the false branch black, so the red of the first point gives the
// outcome of the test.
TEST(ConditionalSwitches, CodesOnEqualOperandsAndNaN) {
    // For each code: the branch on (0.5, 0.5), on (NaN, 0.5) and on (0.3, 0.5).
    struct Case {
        int code;
        bool equal, nan, less;
    };
    // NaN compares unequal to everything, so only code 1 is true for it. Codes 7 and -1 are
    // outside the list of choices and are false for every operand, without a message.
    const Case cases[] = {{0, true, false, false},  {1, false, true, true},
                          {2, false, false, true},  {3, false, false, false},
                          {4, true, false, true},   {5, true, false, false},
                          {7, false, false, false}, {-1, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        int k = 0;
        for (const auto& [a, expected] :
             {std::pair<double, bool>{0.5, c.equal}, {NAN, c.nan}, {0.3, c.less}}) {
            // The empty custom text is needed even for the plain comparisons, as the switch fails
            // when the text has no value.
            const Outcome r = run(
                {colour("t", 1, 1, 1),
                 colour("f", 0, 0, 0),
                 {"qnConditionalSwitchC",
                  "sw",
                  {floatParam("inputA", {a}), floatParam("inputB", {0.5}),
                   intParam("condition", {double(c.code)}), stringParam("conditionCustomInput", ""),
                   reference("color", "conditionTrueOutput", {"t:resultRGB"}),
                   reference("color", "conditionFalseOutput", {"f:resultRGB"})}}},
                {"sw:resultRGB"});
            EXPECT_EQ(r.values[0][0], expected ? 1.f : 0.f) << "case " << k++;
            EXPECT_TRUE(r.messages.empty());
        }
    }
}

// Separates a text that was never given, which is an error, from an empty one, which is a
// condition that never holds, and then uses a real expression.
TEST(ConditionalSwitches, CustomTextMissingEmptyAndUsed) {
    // No text at all: status 1, the message, no outputs; for every code.
    for (double code : {0.0, 6.0}) {
        // Made by hand instead of through run, because the status of the failing call and its
        // untouched outputs are what is checked.
        host::Host h(test::testSearchPath());
        std::vector<std::string> lines;
        h.messages().setSink([&](const std::string& l) { lines.push_back(l); });
        auto net =
            test::makeNetwork({{"qnConditionalSwitchC", "sw", {intParam("condition", {code})}}}, h);
        test::NodeCall node(*net, "sw:resultRGB", kPoints);
        // 55 is an arbitrary mark placed in numOutputs; finding it again afterwards shows that the
        // node returned before publishing anything.
        EXPECT_EQ(node.call("sw", 55), 1);
        EXPECT_EQ(node.numOutputs, 55);
        EXPECT_EQ(node.outputs, nullptr);
        // The comparison covers the whole list, so a second line, or one per point, would fail.
        EXPECT_EQ(lines, std::vector<std::string>{"Custom input field is empty. Please make sure "
                                                  "to enter a valid custom input syntax."});
    }
    // An empty text is a text: false everywhere. Nothing connected: black.
    Outcome r = run({colour("t", 1, 1, 1),
                     {"qnConditionalSwitchC",
                      "sw",
                      {intParam("condition", {6}), stringParam("conditionCustomInput", ""),
                       reference("color", "conditionTrueOutput", {"t:resultRGB"})}}},
                    {"sw:resultRGB"});
    // The white branch is connected and the false branch is not, so any point where the empty text
    // held would show up as 1.
    for (float v : r.values[0]) EXPECT_EQ(v, 0.f);
    // Code 6 tests inputA (x of each point) against the text; inputB plays no part.
    r = run({{"testManifold", "m", {}},
             colour("t", 1, 1, 1),
             {"qnConditionalSwitchC",
              "sw",
              {reference("float", "inputA", {"m:resultX"}), floatParam("inputB", {1e9}),
               intParam("condition", {6}), stringParam("conditionCustomInput", "(<0.1)||(>0.9)"),
               reference("color", "conditionTrueOutput", {"t:resultRGB"})}}},
            {"sw:resultR"}, {{0.05f, 0, 0}, {0.5f, 0, 0}, {0.95f, 0, 0}});
    // 0.05 is below 0.1 and 0.95 is above 0.9, so both take the white branch; 0.5 satisfies
    // neither half and gets the default black.
    EXPECT_EQ(r.values[0], (std::vector<float>{1, 0, 1}));
}

// The counterpart of the scratch test for qnDynamicSwitchC, here with resultB as the only output
// read.
TEST(ConditionalSwitches, ColourOutputsOnlyWhenConsumed) {
    auto net =
        test::makeNetwork({colour("t", 0.25f, 0.5f, 0.75f),
                           {"qnConditionalSwitchC",
                            "sw",
                            {intParam("condition", {0}), stringParam("conditionCustomInput", ""),
                             reference("color", "conditionTrueOutput", {"t:resultRGB"})}},
                           {"testProbe", "p", {reference("float", "value", {"sw:resultB"})}}});
    test::NodeCall node(*net, "p:resultF", kPoints);
    ASSERT_EQ(node.call("sw"), 0);
    ASSERT_EQ(node.numOutputs, 4);
    // resultRGB, resultR and resultG have no reader, so they get no storage, although the colour
    // is computed in full.
    for (int k : {0, 1, 2}) EXPECT_EQ(node.outputs[k].value, nullptr) << k;
    ASSERT_NE(node.outputs[3].value, nullptr);
    // inputA and inputB both default to 0, so code 0 holds; index 2 is the third point, showing
    // that the channel is filled for the whole batch.
    EXPECT_EQ(static_cast<float*>(node.outputs[3].value)[2], 0.75f)
        << "0 == 0: the true branch's blue";
}

// The condition text is a word that is no expression. That does no harm with code 2, as the text
// is compiled only for code 6.
TEST(ConditionalSwitches, ManifoldBranches) {
    // inputA = x: the true branch (offset 10) where x < 0.5, else the unconnected false branch,
    // which is the current position.
    const Outcome r =
        run({{"testManifold", "m", {}},
             {"testManifold", "t", {floatParam("offset", {10, 0, 0}, "point")}},
             {"qnConditionalSwitchM",
              "sw",
              {reference("float", "inputA", {"m:resultX"}), floatParam("inputB", {0.5}),
               intParam("condition", {2}), stringParam("conditionCustomInput", "unused"),
               reference("struct", "conditionTrueOutput", {"t:result"})}}},
            {"sw:Q", "sw:resultY"}, {{0.25f, 1, 2}, {0.75f, 3, 4}});
    // 0.25 is below 0.5 and is moved to 10.25; 0.75 is not and keeps its own position. Both points
    // are in one run, so the branch is chosen per point.
    EXPECT_EQ(r.values[0], (std::vector<float>{10.25f, 1, 2, 0.75f, 3, 4}));
    // resultY follows the routed Q, whose y is the same in either branch because the offset moves
    // only x.
    EXPECT_EQ(r.values[1], (std::vector<float>{1, 3}));
    // Neither branch connected: the current position whatever the condition.
    const Outcome p = run({{"qnConditionalSwitchM",
                            "sw",
                            {intParam("condition", {1}), stringParam("conditionCustomInput", "")}}},
                          {"sw:Q", "sw:Qradius"});
    // Code 1 is false here, as A and B are both 0; the unconnected false branch then supplies the
    // second point's own x.
    EXPECT_EQ(p.values[0][3], kPoints[1].x);
    EXPECT_EQ(p.values[1][0], 0.01f);
}
