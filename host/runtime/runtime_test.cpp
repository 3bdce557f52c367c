// The host runtime: network checks, evaluation of parameters, upstream memoisation, override
// contexts, primitive variables, transforms, messages and threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tessera/framework/numeric.h>
#include "support.h"

using namespace tessera;
using namespace tessera::host;
using test::NodeSpec;

namespace {

// A context of one node of a network, on a small batch.
struct Probe {
    // Tests do not evaluate the plan as a whole. They take the context of one node and call it as
    // the node itself would, on three points unless they give their own.
    explicit Probe(std::vector<NodeSpec> nodes,
                   std::vector<RtPoint3> P = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}})
        : net(test::makeNetwork(nodes)),
          plan(*net, {net->defaultOutput()}, spaces),
          evaluator(plan),
          points(test::pointsAt(P)) {}

    // The context is for the batch in points, so a test that adds primvars does so before asking
    // for it.
    RixShadingContext* context(const std::string& handle) {
        return evaluator.contextFor(net->find(handle), points);
    }
    int id(const std::string& handle, const std::string& param) {
        return findParam(net->node(net->find(handle)), param, false);
    }

    // Construction follows this order, and each member needs those above it: the plan takes the
    // network and the spaces, the evaluator takes the plan. Moving one up would hand out an object
    // not yet built.
    Spaces spaces;
    std::unique_ptr<Network> net;
    EvaluationPlan plan;
    BatchEvaluator evaluator;
    BatchPoints points;
};

// Gives the empty string for a network that builds and the message for one that throws Error.
// Another kind of exception passes through and fails the test.
std::string buildError(const std::vector<NodeSpec>& nodes) {
    try {
        test::makeNetwork(nodes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Each network is wrong in one place. The message is searched for a fragment, as some go on with
// text that depends on the machine, such as the search path after an unknown node type.
TEST(Network, ErrorsNameTheProblem) {
    using test::floatParam;
    using test::intParam;
    using test::reference;
    struct Case {
        const char* what;
        std::vector<NodeSpec> nodes;
        const char* message;
    };
    // Each node reads type, handle, parameters. 'sed' and 'reslt' are one insertion away from the
    // right name, within the two edits that didYouMean allows for names this short.
    const Case cases[] = {
        {"unknown node type",
         {{"qnNoSuchNode", "a", {}}},
         "unknown node type 'qnNoSuchNode' (no qnNoSuchNode.so in "},
        {"unknown parameter",
         {{"qnGrayCells", "a", {intParam("sed", {1})}}},
         "unknown parameter 'sed' (did you mean 'seed'?)"},
        {"setting an output",
         {{"qnGrayCells", "a", {floatParam("resultF", {1})}}},
         "'resultF' is an output"},
        {"float for int",
         {{"qnGrayCells", "a", {floatParam("seed", {1})}}},
         "parameter 'seed' is int, not float"},
        {"fraction for int",
         {{"qnGrayCells", "a", {intParam("seed", {1.5})}}},
         "expected an integer"},
        {"value count",
         {{"qnGrayCells", "a", {floatParam("frequency", {1, 2})}}},
         "expected 1 number for float, got 2"},
        {"colour count",
         {{"testProbe", "a", {floatParam("tint", {1, 2}, "color")}}},
         "expected 3 numbers for color"},
        {"not an array",
         {{"qnGrayCells", "a", {[] {
               // Two numbers for an array of two, so the count agrees and the only thing wrong is
               // that the parameter is no array.
               auto p = floatParam("frequency", {1, 2});
               p.arraySize = 2;
               return p;
           }()}}},
         "is not an array"},
        {"struct constant",
         {{"qnGrayCells", "a", {floatParam("manifold", {1}, "struct")}}},
         "can only be connected"},
        {"missing handle",
         {{"qnGrayCells", "a", {reference("struct", "manifold", {"m:result"})}}},
         "no node has handle 'm'"},
        {"missing output",
         {{"testManifold", "m", {}},
          {"qnGrayCells", "a", {reference("struct", "manifold", {"m:reslt"})}}},
         "unknown output 'reslt' (did you mean 'result'?)"},
        {"bad reference",
         {{"qnGrayCells", "a", {reference("float", "frequency", {"nocolon"})}}},
         "expected \"handle:output\""},
        {"colour into struct",
         {{"qnGrayCells", "c", {}},
          {"qnGrayCells", "a", {reference("struct", "manifold", {"c:resultRGB"})}}},
         "color output does not fit a struct-begin input"},
        {"colour into float",
         {{"qnGrayCells", "c", {}},
          {"qnGrayCells", "a", {reference("float", "frequency", {"c:resultRGB"})}}},
         "color output does not fit a float input"},
        {"duplicate handle",
         {{"qnGrayCells", "a", {}}, {"qnGrayCells", "a", {}}},
         "handle 'a' is used twice"},
        {"given twice",
         {{"qnGrayCells", "a", {intParam("seed", {1}), intParam("seed", {2})}}},
         "is given twice"},
        {"cycle",
         {{"qnGrayCells", "a", {reference("float", "frequency", {"b:resultF"})}},
          {"qnGrayCells", "b", {reference("float", "frequency", {"a:resultF"})}}},
         "cycle: a <- b <- a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A network that builds gives an empty message, in which no fragment is found, so a
        // missing error fails here too.
        const std::string message = buildError(c.nodes);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// Tries both directions: a point given to a color input, and a color given to the offset input,
// which other tests set as a point. An empty error means that the network was built.
TEST(Network, ColourPointVectorAndNormalInterchange) {
    EXPECT_EQ(buildError({{"testProbe", "a", {test::floatParam("tint", {1, 2, 3}, "point")}},
                          {"testManifold", "m", {test::floatParam("offset", {1, 2, 3}, "color")}}}),
              "");
}

TEST(EvalParam, DefaultsConstantsAndPromotion) {
    // Two nodes of one type, the first with constants and the second without, go through the same
    // checks. Each check thus sees both sources: for value, 0.75 from the constant and 9 from the
    // caller's default.
    Probe probe(
        {{"testProbe",
          "set",
          {test::floatParam("value", {0.75}), test::floatParam("tint", {1, 2, 3}, "color")}},
         {"testProbe", "unset", {}}});
    for (const char* handle : {"set", "unset"}) {
        SCOPED_TRACE(handle);
        const bool set = std::string(handle) == "set";
        RixShadingContext* ctx = probe.context(handle);
        const float dflt = 9.f;
        const float* v = nullptr;
        // Not promoted: one value, the constant or the caller's default itself.
        EXPECT_EQ(ctx->EvalParam(probe.id(handle, "value"), -1, &v, &dflt, false), k_RixSCUniform);
        // For the unset node the address is compared, not the number. The host gives back the
        // caller's own pointer, so the value lasts only as long as dflt does.
        if (set)
            EXPECT_EQ(v[0], 0.75f);
        else
            EXPECT_EQ(v, &dflt);
        // Promoted: numPts copies.
        EXPECT_EQ(ctx->EvalParam(probe.id(handle, "value"), -1, &v, &dflt, true), k_RixSCVarying);
        // numPts is 3 here, so an answer of varying with just one value filled in would show at
        // v[1].
        for (int i = 0; i < ctx->numPts; ++i) EXPECT_EQ(v[i], set ? 0.75f : 9.f);
        const RtColorRGB* c = nullptr;
        const RtColorRGB cd{4, 5, 6};
        ctx->EvalParam(probe.id(handle, "tint"), -1, &c, &cd, true);
        // Looks at the last channel of the last point: 3 from the constant, 6 from the default cd.
        EXPECT_EQ(c[2].b, set ? 3.f : 6.f);
    }
}

TEST(EvalParam, MissingValuesWrongFormsAndBadIds) {
    Probe probe(std::vector<NodeSpec>{{"testProbe", "p", {}}});
    RixShadingContext* ctx = probe.context("p");
    // Starts as an address that is not null, so the null test below proves that the call wrote to
    // it.
    const float* v = reinterpret_cast<const float*>(&probe);
    EXPECT_EQ(ctx->EvalParam(probe.id("p", "nodefault"), -1, &v, nullptr, true),
              k_RixSCInvalidDetail);
    EXPECT_EQ(v, nullptr) << "unset without default gives nothing";
    // The type asked for follows from the result pointer, so an int pointer on a float parameter
    // is a mismatch.
    const int* i = nullptr;
    EXPECT_EQ(ctx->EvalParam(probe.id("p", "value"), -1, &i, nullptr, false), k_RixSCInvalidDetail)
        << "a float parameter is not read as int";
    // An id above the table, one below it, and then 0, which is an output: all three get the same
    // answer as a missing value, and none may crash.
    EXPECT_EQ(ctx->EvalParam(999, -1, &v, nullptr, false), k_RixSCInvalidDetail);
    EXPECT_EQ(ctx->EvalParam(-1, -1, &v, nullptr, false), k_RixSCInvalidDetail);
    EXPECT_EQ(ctx->EvalParam(0, -1, &v, nullptr, false), k_RixSCInvalidDetail)
        << "outputs are not inputs";
    EXPECT_EQ(ctx->GetParamInfo(999, nullptr, nullptr, nullptr), 1);
}

// m feeds a single float and a feeds both elements of an array. p reads them through its own
// context, which has to run the upstream nodes on demand.
TEST(EvalParam, ConnectedInputsAndOpenArrays) {
    Probe probe({{"testManifold", "m", {test::floatParam("offset", {10, 20, 30}, "point")}},
                 {"testProbe", "a", {test::floatParam("tint", {0.5, 0.25, 0.125}, "color")}},
                 {"testProbe",
                  "p",
                  {test::reference("float", "value", {"m:resultY"}),
                   test::reference("color", "colors", {"a:resultRGB", "a:resultRGB"}, 2)}}});
    RixShadingContext* ctx = probe.context("p");
    const float* v = nullptr;
    // Promotion is not asked for, yet the answer is varying, as the upstream node gives a value
    // for each point. At point 1, P.y is 2 and the offset adds 20, hence 22.
    EXPECT_EQ(ctx->EvalParam(probe.id("p", "value"), -1, &v, nullptr, false), k_RixSCVarying);
    EXPECT_EQ(v[1], 22.f) << "upstream Q.y = P.y + 20";

    // These start values differ from the expected ones, so a field that the call leaves unwritten
    // fails the checks.
    RixSCType type = k_RixSCInvalidType;
    RixSCConnectionInfo cinfo = k_RixSCDefaultValue;
    int length = -7;
    ctx->GetParamInfo(probe.id("p", "colors"), &type, &cinfo, &length);
    EXPECT_EQ(type, k_RixSCColor);
    EXPECT_EQ(cinfo, k_RixSCNetworkValue);
    EXPECT_EQ(length, 2);
    const RtColorRGB* c = nullptr;
    // The second of two elements. Its green is the 0.25 of a's tint, which resultRGB carries on
    // unchanged.
    EXPECT_EQ(ctx->EvalParam(probe.id("p", "colors"), 1, &c, nullptr, false), k_RixSCVarying);
    EXPECT_EQ(c[2].g, 0.25f);
    EXPECT_EQ(ctx->EvalParam(probe.id("p", "colors"), 2, &c, nullptr, false), k_RixSCInvalidDetail)
        << "past the end of the array";

    // A parameter that is neither set nor connected reports the default, and one that is no array
    // reports the length -1.
    ctx->GetParamInfo(probe.id("p", "tint"), &type, &cinfo, &length);
    EXPECT_EQ(cinfo, k_RixSCDefaultValue);
    EXPECT_EQ(length, -1);
    RixShadingContext* a = probe.context("a");
    // Here tint has a constant, which is reported apart from both a connection and a default.
    a->GetParamInfo(probe.id("a", "tint"), &type, &cinfo, nullptr);
    EXPECT_EQ(cinfo, k_RixSCParameterList);
    // Outputs: consumed downstream, or requested, or neither.
    a->GetParamInfo(0, &type, &cinfo, nullptr);
    EXPECT_EQ(cinfo, k_RixSCDefaultValue) << "a:resultF is not read";
    a->GetParamInfo(1, &type, &cinfo, nullptr);
    EXPECT_EQ(cinfo, k_RixSCNetworkValue) << "a:resultRGB feeds p";
    probe.context("p")->GetParamInfo(0, &type, &cinfo, nullptr);
    EXPECT_EQ(cinfo, k_RixSCNetworkValue) << "p:resultF is the requested output";
}

// m is read by both a and b, and a is read by sum and requested as well, so each could run twice
// per batch. 1024 points in batches of 128 make 8 batches, and both counters must stand at 8, not
// 16.
TEST(Memoisation, AConnectedManifoldRunsOncePerBatch) {
    auto net = test::makeNetwork(
        {{"testManifold", "m", {test::floatParam("scale", {3})}},
         {"qnGrayCells", "a", {test::reference("struct", "manifold", {"m:result"})}},
         {"qnGrayCells",
          "b",
          {test::reference("struct", "manifold", {"m:result"}), test::intParam("seed", {4})}},
         {"testProbe",
          "sum",
          {test::reference("float", "value", {"a:resultF"}),
           test::reference("color", "tint", {"b:resultRGB"})}}});
    const int batch = 128;
    RunOptions options;
    options.batchSize = batch;
    // Two threads share the batches, and the counters add up the runs of both.
    options.threads = 2;
    test::evaluate(*net, {"sum:resultF", "a:resultF"}, test::gridPoints(32, 4.f), options);
    const std::uint64_t batches = 32 * 32 / batch;
    EXPECT_EQ(net->node(net->find("m")).runs.load(), batches);
    EXPECT_EQ(net->node(net->find("a")).runs.load(), batches);
}

// up gives the primvar qnLayer with 0.25 added, and down sees it only through its connected input.
// A value set on the override context of down must therefore reach the node upstream: layer 2 has
// to come out as 2.25.
TEST(OverrideContext, NamedValuesReachPrimVarsAndReRunUpstream) {
    Probe probe({{"testProbe", "up", {test::stringParam("primvar", "qnLayer")}},
                 {"testProbe", "down", {test::reference("float", "value", {"up:resultF"})}}});
    const RtUString name = RtUString::UstrMakeUnique("qnLayer");
    RixShadingContext* ctx = probe.context("down");
    const int value = probe.id("down", "value");
    const float* v = nullptr;
    ctx->EvalParam(value, -1, &v, nullptr, false);
    EXPECT_EQ(v[0], -1.f + 0.25f) << "without a value the fill (-1) is seen";
    EXPECT_NE(ctx->SetNamedValue(name, 1, v, nullptr), 0) << "only override contexts take values";

    RixShadingContext* over = ctx->CreateOverrideContext();
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->numPts, ctx->numPts);
    // Taken after the first evaluation, so the difference below counts only the runs that the
    // override context causes.
    const std::uint64_t before = probe.net->node(0).runs;
    for (float layer : {1.f, 2.f, 3.f}) {
        // A new value makes what this context remembers of up stale, so the next EvalParam runs it
        // again: three values, three runs.
        ASSERT_EQ(over->SetNamedValue(name, 1, &layer, nullptr), 0);
        over->EvalParam(value, -1, &v, nullptr, false);
        for (int i = 0; i < over->numPts; ++i) EXPECT_EQ(v[i], layer + 0.25f) << "layer " << layer;
        const float* pv = nullptr;
        EXPECT_NE(over->GetPrimVar(name, 0.f, &pv, nullptr), k_RixSCInvalidDetail);
        EXPECT_EQ(pv[0], layer);
    }
    // No value was set since the last evaluation, so this one is answered from memory and adds no
    // run.
    over->EvalParam(value, -1, &v, nullptr, false);
    EXPECT_EQ(probe.net->node(0).runs - before, 3u) << "once per value set, memoised otherwise";
    ctx->EvalParam(value, -1, &v, nullptr, false);
    EXPECT_EQ(v[0], -0.75f) << "the batch's own context is untouched";
}

TEST(PrimVars, NamedBuiltinAndStForms) {
    Probe probe({{"testProbe", "p", {}}}, {{0.5f, 0.25f, 2.f}, {1, 1, 1}});
    // The number after the name is the count of floats per point: pref holds (1, 2, 3) and (4, 5,
    // 6) for the two points, weight holds 7 and 8.
    probe.points.primvars.push_back({RtUString::UstrMakeUnique("pref"), 3, {1, 2, 3, 4, 5, 6}});
    probe.points.primvars.push_back({RtUString::UstrMakeUnique("weight"), 1, {7, 8}});
    RixShadingContext* ctx = probe.context("p");
    const RtFloat3* p3 = nullptr;
    EXPECT_EQ(ctx->GetPrimVar(RtUString::UstrMakeUnique("pref"), RtFloat3{0, 1, 0}, &p3),
              k_RixSCVarying);
    EXPECT_EQ(p3[1].y, 5.f);
    // The return value says that the primvar is absent, but the pointer must still be usable. A
    // node can then read through it without looking at the return value.
    EXPECT_EQ(
        ctx->GetPrimVar(RtUString::UstrMakeUnique("PxrFractalizerState"), RtFloat3{0, 1, 0}, &p3),
        k_RixSCInvalidDetail);
    EXPECT_EQ(p3[1].y, 1.f) << "absent: the fill value at every point";
    const float* f = nullptr;
    EXPECT_EQ(ctx->GetPrimVar(RtUString::UstrMakeUnique("weight"), 0.f, &f), k_RixSCVarying);
    EXPECT_EQ(f[1], 8.f);
    const RtFloat2* st = nullptr;
    const float* stRadius = nullptr;
    // The batch's own st answers here, not the fill of (0, 0): its y is 0.25, like that of point
    // 0, and its radius comes along.
    EXPECT_EQ(ctx->GetPrimVar(Rix::k_st, RtFloat2{0, 0}, &st, &stRadius), k_RixSCVarying);
    EXPECT_EQ(st[0].y, 0.25f);
    EXPECT_EQ(stRadius[0], 0.01f);
    const RtFloat3* P = nullptr;
    ctx->GetBuiltinVar(RixShadingContext::k_P, &P);
    EXPECT_EQ(P[0].z, 2.f);
}

TEST(Transform, BetweenCurrentObjectWorldAndNamedSpaces) {
    Probe probe({{"testProbe", "p", {}}}, {{1, 2, 3}});
    // This matrix takes x to 2x + 10, so (1, 2, 3) in current is ((1 - 10) / 2, 1, 1.5) in object
    // space. A vector leaves out the shift and gives 0.5 for x. The radius follows the scale, 0.5
    // one way and 2 the other, while the shader space only shifts and keeps it at 1.
    probe.spaces.set("object", Matrix4::translate(10, 0, 0) * Matrix4::scale(2, 2, 2));
    probe.spaces.set("shader", Matrix4::translate(0, 5, 0));
    RixShadingContext* ctx = probe.context("p");
    struct Case {
        RtUString from, to;
        RixShadingContext::TransformInterpretation interp;
        RtFloat3 expected;
        float radius;
    };
    const RtUString shader = RtUString::UstrMakeUnique("shader");
    // World and current are not set and coincide here, so object to world is the object matrix
    // alone: (2 + 10, 4, 6).
    const Case cases[] = {
        {Rix::k_current, Rix::k_object, RixShadingContext::k_AsPoints, {-4.5f, 1, 1.5f}, 0.5f},
        {Rix::k_object, Rix::k_world, RixShadingContext::k_AsPoints, {12, 4, 6}, 2.f},
        {Rix::k_current, Rix::k_object, RixShadingContext::k_AsVectors, {0.5f, 1, 1.5f}, 0.5f},
        {Rix::k_world, shader, RixShadingContext::k_AsPoints, {1, -3, 3}, 1.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.CStr() << " to " << c.to.CStr());
        // Transform works in place, so each case needs fresh values.
        RtFloat3 v{1, 2, 3};
        float r = 1.f;
        EXPECT_EQ(ctx->Transform(c.interp, c.from, c.to, &v, &r), 0);
        EXPECT_NEAR(v.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(v.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(v.z, c.expected.z, 1e-5f);
        EXPECT_NEAR(r, c.radius, 1e-6f);
    }
    RtFloat3 v{1, 2, 3};
    EXPECT_NE(ctx->Transform(RixShadingContext::k_AsPoints, Rix::k_current,
                             RtUString::UstrMakeUnique("nowhere"), &v, nullptr),
              0);
    EXPECT_EQ(v.x, 1.f) << "an unknown space leaves the values alone";
}

// A batch of points under an affine matrix skips the division by w = 1, and under the identity
// the products too: the same bits as the point-by-point transform, also for the infinite and NaN
// coordinates that take the full path, for zeros of either sign (the identity turns -0 into +0),
// under an identity whose translation is -0 (not skipped: it can keep a -0), and under a
// projective matrix. Normals go by the inverse transpose: under scale(2, 4, 8), (1, 1, 1) becomes
// (1/2, 1/4, 1/8).
TEST(Transform, BatchesGiveTheBitsOfOnePointAtATime) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const std::vector<RtFloat3> points = {
        {1, 2, 3},        {-0.f, 0, 0},           {0.1f, -7.3f, 1e30f}, {inf, 1, 2},
        {1, nan, 2},      {-3e7f, 4e-39f, 0.37f}, {1, 1, -inf},         {5.5f, -2.25f, 1e-3f},
        {-0.f, -1, -0.f}, {-0.f, -0.f, -0.f}};
    Matrix4 projective = Matrix4::translate(1.5, -2, 0.25) * Matrix4::scale(0.3, 3, -7);
    // Set after the product, so neither factor alters it. w now changes with z, and the division
    // cannot be skipped.
    projective.m[3][2] = 0.125;
    const Matrix4 negativeZeroShift = Matrix4::translate(-0.0, -0.0, -0.0);
    for (const Matrix4& m : {Matrix4::translate(10, 0, 0) * Matrix4::scale(2, 2, 2),
                             Matrix4::translate(0.1, 0.2, -0.3) * Matrix4::scale(0.7, 1.3, 3),
                             projective, Matrix4(), negativeZeroShift}) {
        // The batch call overwrites its input, and points must serve every matrix and the single
        // transforms below.
        std::vector<RtFloat3> batch = points;
        m.transformPoints(batch.data(), int(batch.size()));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const RtFloat3 one = m.transformPoint(points[i]);
            // Compares bits rather than using ==, which would call NaN different from itself and
            // -0 equal to +0.
            EXPECT_TRUE(sameBits(batch[i].x, one.x) && sameBits(batch[i].y, one.y) &&
                        sameBits(batch[i].z, one.z))
                << "point " << i << " under m[3][2] = " << m.m[3][2];
        }
    }
    RtFloat3 n{1, 1, 1};
    // Powers of two have exact reciprocals in float, so the results can be compared without a
    // tolerance.
    Matrix4::scale(2, 4, 8).transformNormals(&n, 1);
    EXPECT_EQ(n.x, 0.5f);
    EXPECT_EQ(n.y, 0.25f);
    EXPECT_EQ(n.z, 0.125f);
}

TEST(BatchMemory, AlignedSeparateAndReleasedWithTheBatch) {
    // With chunks of 256 bytes, the request for 3 bytes leaves the next free byte unaligned and
    // the one for 1000 does not fit a chunk. The address of c shows that alignment holds after
    // both.
    Arena arena(256);
    void* a = arena.allocate(3);
    void* b = arena.allocate(1000);  // larger than a chunk
    void* c = arena.allocate(12);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 16, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(arena.allocate(0), nullptr);
    arena.reset();
    EXPECT_EQ(arena.bytesInUse(), 0u);
    EXPECT_EQ(arena.allocate(3), a) << "memory is reused by the next batch";

    Probe probe(std::vector<NodeSpec>{{"testProbe", "p", {}}});
    RixShadingContext* ctx = probe.context("p");
    EXPECT_EQ(ctx->AllocateBatchMemory(SIZE_MAX / 2, 16), nullptr)
        << "overflowing sizes are refused";
}

TEST(Messages, RepeatsAreCollapsedWithACount) {
    MessageLog log;
    std::vector<std::string> lines;
    log.setSink([&](const std::string& l) { lines.push_back(l); });
    // The first of the five goes to the sink at once and the other four are only counted. The
    // count that flush writes covers all of them, hence 5.
    for (int k = 0; k < 5; ++k) log.LogMessage("node %s: index %d out of range", "sw", 3);
    // A different message is passed on at once, and its newline is dropped before the sink sees
    // the line.
    log.LogMessage("another\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"node sw: index 3 out of range", "another"}));
    log.flush();
    EXPECT_EQ(lines.back(), "node sw: index 3 out of range (repeated 5 times)");
}

// Options go in through the setters and come out through QueryOption, which is told the size of
// the buffer, 4 bytes for int and float alike, and returns 0 when it has written the value.
TEST(RenderState, UserOptionsReplaceThePresetDefault) {
    RenderState rs;
    rs.setInt("user:texturemipbias", 2);
    rs.setFloat("user:maxtextureresolution", 512.f);
    int bias = 0;
    float res = 0.f;
    RixRenderState::Type type;
    int count = 0;
    EXPECT_EQ(
        rs.QueryOption(RtUString::UstrMakeUnique("user:texturemipbias"), &bias, 4, &type, &count),
        0);
    EXPECT_EQ(bias, 2);
    EXPECT_EQ(type, RixRenderState::k_Integer);
    EXPECT_EQ(rs.QueryOption(RtUString::UstrMakeUnique("user:maxtextureresolution"), &res, 4, &type,
                             &count),
              0);
    EXPECT_EQ(res, 512.f);
    // A value that the query would not produce, so a write on the failing path would show.
    int untouched = 7;
    EXPECT_NE(rs.QueryOption(RtUString::UstrMakeUnique("user:unset"), &untouched, 4, &type, &count),
              0);
    EXPECT_EQ(untouched, 7);
}

// The same 10000 points, in batches of 100, are run by one thread and then by eight on the same
// network, and so on the same node objects. Which thread gets which batch must not change any
// value, so the results are compared without a tolerance.
TEST(Threads, ANodeObjectServesConcurrentBatches) {
    auto net = test::makeNetwork(
        {{"testManifold", "m", {test::floatParam("scale", {7.3})}},
         {"qnGrayCells", "g", {test::reference("struct", "manifold", {"m:result"})}}});
    const auto P = test::gridPoints(100, 3.f);
    RunOptions one, many;
    one.threads = 1;
    many.threads = 8;
    one.batchSize = many.batchSize = 100;
    const auto a = test::evaluate(*net, {"g:resultRGB"}, P, one);
    const auto b = test::evaluate(*net, {"g:resultRGB"}, P, many);
    EXPECT_EQ(a, b);
}

TEST(Threads, AFailingNodeStopsTheRun) {
    // The probe is told to return status 3, and the constant holds for every batch, so the store
    // callback must not be called even once.
    auto net = test::makeNetwork({{"testProbe", "bad", {test::intParam("status", {3})}}});
    const Spaces spaces;
    const EvaluationPlan plan(*net, {net->output("bad:resultF")}, spaces);
    // Atomic because the store callback can run on several worker threads at a time.
    std::atomic<int> stored{0};
    RunOptions options;
    options.threads = 2;
    options.batchSize = 10;
    const RunResult r = runBatches(
        plan, 1000, [](int, int, BatchPoints&) {},
        [&](int, int, const std::vector<const void*>&) { ++stored; }, options);
    // Stops the test here if there is no failure, as the lines below read its status and use its
    // node as an index.
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure.status, 3);
    EXPECT_EQ(net->node(r.failure.node).handle, "bad");
    EXPECT_EQ(stored, 0);
}

TEST(Threads, AnExceptionInAWorkerReachesTheCaller) {
    auto net = test::makeNetwork({{"qnGrayCells", "g", {}}});
    const Spaces spaces;
    const EvaluationPlan plan(*net, {net->output("g:resultF")}, spaces);
    RunOptions options;
    options.threads = 2;
    options.batchSize = 10;
    EXPECT_THROW(runBatches(
                     plan, 1000,
                     [](int begin, int, BatchPoints&) {
                         // Batches begin at multiples of 10, so one of them begins at exactly 500.
                         // The exception is thrown on a worker and has to be raised again on the
                         // thread that called runBatches.
                         if (begin == 500) throw std::runtime_error("cannot fill");
                     },
                     [](int, int, const std::vector<const void*>&) {}, options),
                 std::runtime_error);
}

// A runner used for several runs, as eval uses one for its chunks: the points of each run are a
// slice of one grid, filled from `grid` at offset `from`, and every value lands at its point.
struct RunnerRuns : ::testing::Test {
    RunnerRuns()
        : net(test::makeNetwork({{"qnGrayCells", "g", {}}})),
          plan(*net, {net->output("g:resultF")}, spaces),
          grid(test::gridPoints(40, 5.f)) {
        // The grid has 40 x 40 = 1600 points, so a run over all of it takes 160 batches.
        options.batchSize = 10;
    }

    // Runs points [from, from + count) of the grid on the runner, storing into `values`.
    RunResult runSlice(BatchRunner& runner, int from, int count) {
        // Changes nothing after the first slice, so the values of earlier runs stay. It must come
        // before the run, as the workers write into the vector without resizing it.
        values.resize(grid.size());
        return runner.run(
            count,
            [&](int begin, int n, BatchPoints& pts) {
                ++batchesFilledHere();
                // begin counts from the start of the run, not of the grid, so from has to be added
                // here and again when storing.
                for (int i = 0; i < n; ++i) pts.P[i] = pts.Po[i] = grid[from + begin + i];
            },
            [&](int begin, int n, const std::vector<const void*>& results) {
                const float* v = static_cast<const float*>(results[0]);
                // No lock is needed: batches cover separate ranges, so no two workers write the
                // same element.
                std::copy(v, v + n, values.begin() + from + begin);
            });
    }
    // Batches filled so far by the calling thread, over every run.
    static int& batchesFilledHere() {
        // One counter per thread: a thread that lasts through several runs shows its total, while
        // a new one starts at 0.
        thread_local int filled = 0;
        return filled;
    }

    Spaces spaces;
    std::unique_ptr<Network> net;
    EvaluationPlan plan;
    std::vector<RtPoint3> grid;
    RunOptions options;
    std::vector<float> values;
};

TEST_F(RunnerRuns, OneWorkerServesEveryRunAndValuesLandWhereOneRunPutsThem) {
    // The whole grid in one run on threads of its own: the values the slices must reproduce.
    const std::vector<float> whole = test::evaluate(*net, {"g:resultF"}, grid, options)[0];
    // With a single worker, the run inside filled is sure to land on the thread that filled the
    // slices.
    options.threads = 1;
    BatchRunner runner(plan, options);
    // 1600 points: slices of 25 (3 batches: 10 + 10 + 5), none, and the other 1575 (158).
    std::vector<int> batchesAfter;
    const auto filled = [&] {
        // The worker's own count, read by a run of one batch of one point on that same worker.
        int seen = -1;
        // The fill callback reads the count and adds nothing to it. run returns after its batch is
        // done, so seen is set by then.
        runner.run(
            1, [&](int, int, BatchPoints&) { seen = batchesFilledHere(); },
            [](int, int, const std::vector<const void*>&) {});
        return seen;
    };
    EXPECT_EQ(runSlice(runner, 0, 25).batches, 3);
    batchesAfter.push_back(filled());
    // An empty run is allowed: it makes no batch, and the next slice starts at the same offset.
    EXPECT_EQ(runSlice(runner, 25, 0).batches, 0);
    batchesAfter.push_back(filled());
    EXPECT_EQ(runSlice(runner, 25, 1575).batches, 158);
    batchesAfter.push_back(filled());
    // One thread kept its count across runs: 3, then 3 (the probe run fills nothing counted),
    // then 161. Threads started afresh for each run would each read 0.
    EXPECT_EQ(batchesAfter, (std::vector<int>{3, 3, 161}));
    // A slice stored at the wrong offset, or a gap between slices, would show against the single
    // run.
    EXPECT_EQ(values, whole);
}

// The first run is made to fail midway. The same runner must then fill all 1600 points, and the
// values must equal those of a run with no failure before it.
TEST_F(RunnerRuns, ARunAfterAFailedOneRunsWhole) {
    options.threads = 2;
    BatchRunner runner(plan, options);
    EXPECT_THROW(runner.run(
                     1000,
                     [](int begin, int, BatchPoints&) {
                         if (begin == 500) throw std::runtime_error("cannot fill");
                     },
                     [](int, int, const std::vector<const void*>&) {}),
                 std::runtime_error);
    // The stop and the error of the failed run are not carried into the next.
    const RunResult r = runSlice(runner, 0, 1600);
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.batches, 160);
    EXPECT_EQ(r.threads, 2);
    EXPECT_EQ(values, test::evaluate(*net, {"g:resultF"}, grid, options)[0]);
}

// The order of the slices matters: the small run comes first, before the runner has grown, and the
// last one shows that a grown runner still reports what the work needs.
TEST_F(RunnerRuns, ThreadsGrowWithTheWorkUpToTheOption) {
    options.threads = 3;
    BatchRunner runner(plan, options);
    // 1 batch needs 1 thread; 20 batches take the 3 allowed; 2 batches report 2 of those 3.
    EXPECT_EQ(runSlice(runner, 0, 10).threads, 1);
    EXPECT_EQ(runSlice(runner, 0, 200).threads, 3);
    EXPECT_EQ(runSlice(runner, 0, 20).threads, 2);
}
