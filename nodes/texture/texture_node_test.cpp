// qnPxrTextureFractalizer through its real plug-in in the real host runtime: with a recording
// texture service where the options it passes are the point, with real textures elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "support.h"
#include "texture_support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;
using test::stringParam;

namespace {

using Params = std::vector<test::ParamAssignment>;

// One layer at the coordinates themselves: no rotation, no shift, frequency 1.
Params neutral(Params extra) {
    for (auto p : {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
                   floatParam("fracOffset", {0})})
        extra.push_back(p);
    return extra;
}

Params withFile(Params extra, const std::string& file = "any.tx") {
    extra.push_back(stringParam("filename", file));
    return extra;
}

// A host whose nodes read textures from the recording service.
struct RecordingHost {
    test::RecordingTexture texture;
    host::Host host{test::testSearchPath()};
    RecordingHost() { host.serveTexture(&texture); }

    std::vector<std::vector<float>> run(const Params& params, const std::vector<std::string>& out,
                                        const std::vector<RtPoint3>& P, float radius = 0.f,
                                        bool indirect = false, bool manifold = false) {
        std::vector<test::NodeSpec> nodes;
        Params p = params;
        if (manifold) {
            nodes.push_back({"testManifold", "m", {}});
            p.push_back(reference("struct", "manifold", {"m:result"}));
        }
        nodes.push_back({"qnPxrTextureFractalizer", "tex", p});
        test::Scene scene;
        scene.radius.assign(P.size(), radius);
        host::RunOptions options;
        options.indirect = indirect;
        return test::evaluate(*test::makeNetwork(nodes, host), out, P, options, scene);
    }
};

const std::vector<RtPoint3> kTwoPoints = {{0.2f, 0.3f, 0.f}, {0.6f, 0.85f, 0.f}};

}  // namespace

TEST(TextureNode, ParameterTable) {
    struct Entry {
        const char* name;
        RixSCType type;
        RixSCAccess access;
    };
    std::vector<Entry> expected = {
        {"resultRGB", k_RixSCColor, k_RixSCOutput},
        {"resultR", k_RixSCFloat, k_RixSCOutput},
        {"resultG", k_RixSCFloat, k_RixSCOutput},
        {"resultB", k_RixSCFloat, k_RixSCOutput},
        {"resultA", k_RixSCFloat, k_RixSCOutput},
        {"filename", k_RixSCString, k_RixSCInput},
        {"firstChannel", k_RixSCInteger, k_RixSCInput},
        {"atlasStyle", k_RixSCInteger, k_RixSCInput},
        {"invertT", k_RixSCInteger, k_RixSCInput},
        {"filter", k_RixSCInteger, k_RixSCInput},
        {"blur", k_RixSCFloat, k_RixSCInput},
        {"lerp", k_RixSCInteger, k_RixSCInput},
        {"missingColor", k_RixSCColor, k_RixSCInput},
        {"missingAlpha", k_RixSCFloat, k_RixSCInput},
        {"linearize", k_RixSCInteger, k_RixSCInput},
        {"mipBias", k_RixSCInteger, k_RixSCInput},
        {"maxResolution", k_RixSCFloat, k_RixSCInput},
        {"optimizeIndirect", k_RixSCInteger, k_RixSCInput},
        {"manifold", k_RixSCStructBegin, k_RixSCInput},
        {"Q", k_RixSCPoint, k_RixSCInput},
        {"Qradius", k_RixSCFloat, k_RixSCInput},
        {"manifold", k_RixSCStructEnd, k_RixSCInput},
    };
    std::deque<std::string> names;  // the entries point into it
    for (const char* suffix : {"A", "B"}) {
        const std::pair<const char*, RixSCType> remap[] = {
            {"remapOn", k_RixSCInteger},    {"inputMin", k_RixSCFloat},
            {"inputMax", k_RixSCFloat},     {"clampInput", k_RixSCInteger},
            {"bias", k_RixSCColor},         {"gain", k_RixSCColor},
            {"outputMin", k_RixSCFloat},    {"outputMax", k_RixSCFloat},
            {"clampOutput", k_RixSCInteger}};
        for (const auto& [name, type] : remap) {
            names.push_back(std::string(name) + suffix);
            expected.push_back({names.back().c_str(), type, k_RixSCInput});
        }
    }
    const std::pair<const char*, RixSCType> fractal[] = {
        {"fracType", k_RixSCInteger},    {"fracAbsOption", k_RixSCInteger},
        {"fracAbsWidth", k_RixSCFloat},  {"fracInvert", k_RixSCInteger},
        {"fracLayers", k_RixSCInteger},  {"fracOffset", k_RixSCFloat},
        {"fracRotation", k_RixSCFloat},  {"fracVariation", k_RixSCInteger},
        {"fracFrequency", k_RixSCFloat}, {"fracLacunarity", k_RixSCFloat},
        {"fracDimension", k_RixSCFloat}, {"fracGain", k_RixSCFloat},
        {"fracErosion", k_RixSCFloat}};
    for (const auto& [name, type] : fractal) expected.push_back({name, type, k_RixSCInput});
    ASSERT_EQ(expected.size(), 53u);

    const auto lib = test::sharedHost().plugins().load("qnPxrTextureFractalizer");
    RixPattern* node = lib->create()(nullptr);
    const RixSCParamInfo* table = node->GetParamTable();
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_STREQ(table[k].name.CStr(), expected[k].name) << "id " << k;
        EXPECT_EQ(table[k].type, expected[k].type) << expected[k].name;
        EXPECT_EQ(table[k].access, expected[k].access) << expected[k].name;
        EXPECT_EQ(table[k].arraySize, -1) << expected[k].name;
        const bool structEntry = k == 18 || k == 21;
        EXPECT_STREQ(table[k].customtype.CStr(), structEntry ? "PxrManifold" : "") << k;
    }
    EXPECT_EQ(table[53].type, k_RixSCInvalidType);
    EXPECT_EQ(table[53].access, k_RixSCInvalidAccess);
    lib->destroy()(node);
}

TEST(TextureNode, InitNeedsTextureMessagesAndShadeFunctions) {
    for (RixInterfaceId withheld : {k_RixTexture, k_RixMessages, k_RixShadeFunctions}) {
        host::Host h(test::testSearchPath());
        h.withhold(withheld);
        const auto lib = h.plugins().load("qnPxrTextureFractalizer");
        RixPattern* node = lib->create()(nullptr);
        EXPECT_EQ(node->Init(h, RtUString()), 1) << "without service " << withheld;
        lib->destroy()(node);
    }
    host::Host h(test::testSearchPath());
    h.withhold(k_RixRenderState);  // asked per batch, not at Init
    const auto lib = h.plugins().load("qnPxrTextureFractalizer");
    RixPattern* node = lib->create()(nullptr);
    EXPECT_EQ(node->Init(h, RtUString()), 0);
    lib->destroy()(node);
}

TEST(TextureNode, MissingFilenameFailsWithoutOutputs) {
    host::Host h(test::testSearchPath());
    auto net = test::makeNetwork({{"qnPxrTextureFractalizer", "tex", {}}}, h);
    test::NodeCall call(*net, "tex:resultRGB", kTwoPoints);
    OutputSpec untouched;
    EXPECT_EQ(call.call("tex", -7, &untouched), 1);
    EXPECT_EQ(call.numOutputs, -7);
    EXPECT_EQ(call.outputs, &untouched);
    const auto messages = h.messages().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "PxrTexture failed: filename missing");
}

TEST(TextureNode, NeutralSettingsAreThePlainLookup) {
    // The recording service answers (s, t, width): one layer at the coordinates gives them
    // back exactly, as 2v * 0.5 / 1 = v in floats.
    RecordingHost r;
    const auto out =
        r.run(neutral(withFile({})), {"tex:resultRGB", "tex:resultR", "tex:resultG", "tex:resultB"},
              kTwoPoints, 0.01f);
    EXPECT_EQ(out[0], (std::vector<float>{0.2f, 0.3f, 0.01f, 0.6f, 0.85f, 0.01f}));
    EXPECT_EQ(out[1], (std::vector<float>{0.2f, 0.6f}));
    EXPECT_EQ(out[2], (std::vector<float>{0.3f, 0.85f}));
    EXPECT_EQ(out[3], (std::vector<float>{0.01f, 0.01f}));
    ASSERT_EQ(r.texture.calls.size(), 1u);  // one lookup per layer, no alpha
    EXPECT_FALSE(r.texture.calls[0].byPoint);
    EXPECT_EQ(r.texture.calls[0].params.nchannels, 3);
    EXPECT_EQ(r.texture.opens, 1);
    EXPECT_EQ(r.texture.releases, 1);
}

TEST(TextureNode, OptionsAsTheNodePassesThem) {
    RecordingHost r;
    r.run(neutral(withFile({intParam("firstChannel", {2}), intParam("filter", {3}),
                            intParam("lerp", {0}), floatParam("blur", {0.25})})),
          {"tex:resultRGB"}, kTwoPoints);
    ASSERT_EQ(r.texture.calls.size(), 1u);
    const RixTexture::TxParams& p = r.texture.calls[0].params;
    EXPECT_EQ(p.firstchannel, 2);
    EXPECT_EQ(p.filter, 3);
    EXPECT_FALSE(p.lerp);
    EXPECT_TRUE(p.invertT);  // the default
    EXPECT_TRUE(p.sblurVarying);
    EXPECT_EQ(p.sblur, p.tblur);
    EXPECT_EQ(p.swidth, 1.f);
}

TEST(TextureNode, InvertTRules) {
    // An atlas style inverts t without a manifold whatever invertT says; through a manifold
    // t is never inverted, and the lookup is by point.
    const struct {
        int atlasStyle, invertT;
        bool manifold, inverted;
    } cases[] = {
        {0, 1, false, true}, {0, 0, false, false}, {1, 0, false, true},
        {3, 0, false, true}, {1, 1, true, false},  {0, 1, true, false},
    };
    for (const auto& c : cases) {
        RecordingHost r;
        r.run(neutral(withFile({intParam("atlasStyle", {double(c.atlasStyle)}),
                                intParam("invertT", {double(c.invertT)})})),
              {"tex:resultRGB"}, kTwoPoints, 0.f, false, c.manifold);
        ASSERT_EQ(r.texture.calls.size(), 1u);
        EXPECT_EQ(r.texture.calls[0].params.invertT, c.inverted)
            << "atlasStyle " << c.atlasStyle << " invertT " << c.invertT << " manifold "
            << c.manifold;
        EXPECT_EQ(r.texture.calls[0].byPoint, c.manifold);
    }
}

TEST(TextureNode, OptimizeIndirectActsOnIndirectBatchesOnly) {
    const struct {
        int filter, optimize;
        bool indirect;
        int expected;
    } cases[] = {
        {0, 1, true, 1}, {3, 1, true, 1}, {0, 1, false, 0}, {0, 0, true, 0}, {3, 0, true, 3},
    };
    for (const auto& c : cases) {
        RecordingHost r;
        r.run(neutral(withFile({intParam("filter", {double(c.filter)}),
                                intParam("optimizeIndirect", {double(c.optimize)})})),
              {"tex:resultRGB"}, kTwoPoints, 0.f, c.indirect);
        ASSERT_EQ(r.texture.calls.size(), 1u);
        EXPECT_EQ(r.texture.calls[0].params.filter, c.expected)
            << "filter " << c.filter << " optimize " << c.optimize << " indirect " << c.indirect;
    }
}

TEST(TextureNode, WidthsFromMipBiasAndMaxResolution) {
    // The recorded widths of one neutral layer are the adjusted radii: max(0.5 / r,
    // frac(w * 2^b)), b at least -1 on an indirect batch. Render options replace the
    // parameters; the resolution is truncated after that.
    const struct {
        Params params;
        std::vector<std::string> options;
        float radius;
        bool indirect;
        float width;
    } cases[] = {
        {{floatParam("maxResolution", {1023.9})}, {}, 0.f, false, 0.5f / 1023.f},
        {{floatParam("maxResolution", {1023.9})},
         {"maxtextureresolution=2048"},
         0.f,
         false,
         0.5f / 2048.f},
        {{floatParam("maxResolution", {0.9})}, {}, 0.3f, false, 0.3f},  // 0: no minimum
        {{intParam("mipBias", {-3})}, {}, 0.3f, true, 0.15f},
        {{intParam("mipBias", {-3})}, {}, 0.3f, false, 0.0375f},
        {{intParam("mipBias", {-3})}, {"texturemipbias=1"}, 0.3f, false, 0.6f},
        {{}, {}, 1.25f, false, 1.25f},  // neither set: the radii as they are
        {{floatParam("maxResolution", {1024})}, {}, 1.25f, false, 0.25f},
    };
    for (const auto& c : cases) {
        RecordingHost r;
        for (const std::string& o : c.options) r.host.renderState().setFromText(o);
        r.run(neutral(withFile(c.params)), {"tex:resultRGB"}, kTwoPoints, c.radius, c.indirect);
        ASSERT_EQ(r.texture.calls.size(), 1u);
        EXPECT_FLOAT_EQ(r.texture.calls[0].widths[1], c.width)
            << "radius " << c.radius << " indirect " << c.indirect << " options "
            << (c.options.empty() ? "" : c.options[0]);
    }
}

TEST(TextureNode, WithoutRenderStateTheParametersHold) {
    RecordingHost r;
    r.host.withhold(k_RixRenderState);
    r.run(neutral(withFile({intParam("mipBias", {1}), floatParam("maxResolution", {4})})),
          {"tex:resultRGB"}, kTwoPoints, 0.3f);
    ASSERT_EQ(r.texture.calls.size(), 1u);
    EXPECT_FLOAT_EQ(r.texture.calls[0].widths[0], 0.6f);  // frac(0.3 * 2), above 0.5 / 4
    std::vector<std::string> texts;
    for (const auto& m : r.host.messages().messages()) texts.push_back(m.first);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "[pxrGetMipBias]: Could not acquire render state !",
                         "[pxrGetMaxResolution]: Could not acquire render state !"}));
}

TEST(TextureNode, OnlyAlphaConnected) {
    // Two layers at frequencies 1 and 2, unrotated and unshifted: the last layer reads at
    // (2s, 2t). A four-channel file keeps alpha in channel 3, here s + t + 3.
    RecordingHost r;
    r.texture.channelsOfFile = 4;
    r.texture.value = [](float s, float t, float, int c) { return c == 3 ? s + t + 3.f : 0.5f; };
    Params p = withFile({intParam("fracLayers", {2}), floatParam("fracRotation", {0}),
                         floatParam("fracOffset", {0})});
    auto net = test::makeNetwork({{"qnPxrTextureFractalizer", "tex", p}}, r.host);
    test::NodeCall call(*net, "tex:resultA", kTwoPoints);
    ASSERT_EQ(call.call("tex"), 0);
    ASSERT_EQ(call.numOutputs, 5);
    EXPECT_EQ(call.outputs[0].detail, k_RixSCInvalidDetail);  // resultRGB: a scratch colour
    EXPECT_EQ(call.outputs[0].value, nullptr);
    ASSERT_EQ(call.outputs[4].detail, k_RixSCVarying);
    const float* alpha = static_cast<const float*>(call.outputs[4].value);
    EXPECT_FLOAT_EQ(alpha[0], 2 * 0.2f + 2 * 0.3f + 3.f);
    EXPECT_FLOAT_EQ(alpha[1], 2 * 0.6f + 2 * 0.85f + 3.f);
    ASSERT_EQ(r.texture.calls.size(), 4u);  // colour and alpha per layer
    EXPECT_EQ(r.texture.calls[1].params.nchannels, 1);
    EXPECT_EQ(r.texture.calls[1].params.firstchannel, 3);
}

TEST(TextureNode, ConstantColourLayeredByTheColourEngine) {
    // A constant colour c: at the defaults the weights are 1, 1, 0.5 whatever the pattern, so
    // the result is (2c + 2c + 1.5c) / 2 / 2.5 = 1.1c; with the gain law 1, 0.5, 0.25:
    // (2c + 1.5c + 1.25c) / 2 / 1.75 = 1.3571429c.
    const RtColorRGB c{0.2f, 0.4f, 0.6f};
    const struct {
        Params params;
        float factor;
    } cases[] = {{{}, 1.1f}, {{intParam("fracType", {1})}, 1.3571429f}};
    for (const auto& k : cases) {
        RecordingHost r;
        r.texture.value = [&](float, float, float, int ch) {
            return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
        };
        const auto out = r.run(withFile(k.params), {"tex:resultRGB", "tex:resultG"}, kTwoPoints);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(out[0][std::size_t(3 * i)], c.r * k.factor, 1e-6f);
            EXPECT_NEAR(out[0][std::size_t(3 * i + 1)], c.g * k.factor, 1e-6f);
            EXPECT_NEAR(out[0][std::size_t(3 * i + 2)], c.b * k.factor, 1e-6f);
            EXPECT_EQ(out[1][std::size_t(i)], out[0][std::size_t(3 * i + 1)]);
        }
        EXPECT_EQ(r.texture.calls.size(), 3u);
    }
}

TEST(TextureNode, RemapIsChannelWiseWithColourBias) {
    // Colour (0.4, 0.4, 0.6) through block A with bias (0.5, 0.2, 0.8): Bias(t, b) =
    // t / ((1/b - 2)(1 - t) + 1): red 0.4 stays, green 0.4 / 2.8 = 0.14285715, blue
    // 0.6 / 0.7 = 0.85714287.
    RecordingHost r;
    r.texture.value = [](float, float, float, int ch) { return ch == 2 ? 0.6f : 0.4f; };
    const auto out = r.run(neutral(withFile({intParam("remapOnA", {1}),
                                             floatParam("biasA", {0.5, 0.2, 0.8}, "color")})),
                           {"tex:resultRGB"}, {{0.5f, 0.5f, 0.f}});
    EXPECT_FLOAT_EQ(out[0][0], 0.4f);
    EXPECT_FLOAT_EQ(out[0][1], 0.14285715f);
    EXPECT_FLOAT_EQ(out[0][2], 0.85714287f);
}

TEST(TextureNode, UnopenableFileGivesTheMissingColour) {
    // Every layer is (1, 0, 1): 1.1 times it at the defaults, alpha 1. The message comes once
    // per failing lookup (3 layers x 3 batches) and the host shows it as one line.
    host::Host h(test::testSearchPath());
    auto net = test::makeNetwork(
        {{"qnPxrTextureFractalizer", "tex", withFile({}, "absent.tx")},
         {"qnPxrTextureFractalizer", "quiet", withFile({intParam("atlasStyle", {1})}, "absent.tx")},
         {"qnPxrTextureFractalizer", "empty", withFile({}, "")}},
        h);
    const auto P = test::gridPoints(50, 1.f);  // 2500 points
    host::RunOptions options;
    options.threads = 2;
    const auto out = test::evaluate(
        *net, {"tex:resultRGB", "tex:resultA", "quiet:resultRGB", "empty:resultRGB"}, P, options);
    for (std::size_t i = 0; i < P.size(); ++i) {
        EXPECT_FLOAT_EQ(out[0][3 * i], 1.1f);
        EXPECT_EQ(out[0][3 * i + 1], 0.f);
        EXPECT_FLOAT_EQ(out[0][3 * i + 2], 1.1f);
        EXPECT_FLOAT_EQ(out[1][i], 1.f);
        EXPECT_FLOAT_EQ(out[2][3 * i], 1.1f);
        EXPECT_FLOAT_EQ(out[3][3 * i + 2], 1.1f);
    }
    const auto messages = h.messages().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "PxrTexture could not open \"absent.tx\"");
    EXPECT_EQ(messages[0].second, 9);
}

TEST(TextureNode, WithoutLayersEveryOutputIsDefined) {
    // No layer runs: the colour is A / S guarded, 0 * 1e-8 = 0, and alpha, which no lookup
    // wrote, is 0. The node without layers runs second on the same batch memory, where the
    // first node's alpha (3 and more) was.
    RecordingHost r;
    r.texture.channelsOfFile = 4;
    r.texture.value = [](float s, float t, float, int c) { return c == 3 ? s + t + 3.f : 0.5f; };
    auto net = test::makeNetwork(
        {{"qnPxrTextureFractalizer", "full", withFile({})},
         {"qnPxrTextureFractalizer", "empty", withFile({intParam("fracLayers", {0})})}},
        r.host);
    const host::Spaces spaces;
    const host::EvaluationPlan plan(
        *net, {net->output("full:resultA"), net->output("empty:resultA")}, spaces);
    host::BatchEvaluator evaluator(plan);
    const host::BatchPoints points = test::pointsAt(kTwoPoints);
    for (const char* handle : {"full", "empty"}) {
        const int k = net->find(handle);
        int count = 0;
        OutputSpec* records = nullptr;
        ASSERT_EQ(net->node(k).object->ComputeOutputParams(evaluator.contextFor(k, points), &count,
                                                           &records, nullptr),
                  0);
        const float* alpha = static_cast<const float*>(records[4].value);
        ASSERT_NE(alpha, nullptr);
        if (std::string(handle) == "full")
            EXPECT_GT(alpha[0], 3.f);
        else
            EXPECT_EQ(std::vector<float>(alpha, alpha + 2), std::vector<float>(2, 0.f));
    }
    EXPECT_EQ(r.texture.calls.size(), 6u);  // the first node's three layers, colour and alpha
}

class TextureNodeFiles : public test::TextureFolder {};

TEST_F(TextureNodeFiles, ReadsTheFileAtTheNeutralSettings) {
    // A 32 x 32 colour texture read by the node at neutral settings equals the service's own
    // lookup at (s, 1 - t) with the node's default options.
    const auto value = [](int x, int y, int c) { return ((x * 5 + y * 3 + c * 7) % 32) / 31.f; };
    test::writeTexture(dir / "pattern.tx", 32, 32, 3, value);
    host::Host h(test::testSearchPath());
    h.textures().setSearchPath({dir.string()});
    const auto P = test::gridPoints(9, 1.f);
    auto net = test::makeNetwork(
        {{"qnPxrTextureFractalizer", "tex", neutral(withFile({}, "pattern.tx"))}}, h);
    const auto out = test::evaluate(*net, {"tex:resultRGB"}, P);

    host::TextureService& service = h.textures();
    RixTexture::TxInfo info;
    ASSERT_EQ(service.TextureOpen(RtUString::UstrMakeUnique("pattern.tx"), 0, &info), 0);
    RixTexture::TxParams params;
    params.nchannels = 3;
    params.invertT = true;
    for (std::size_t i = 0; i < P.size(); ++i) {
        const RtFloat2 st{P[i].x, P[i].y};
        const float w = 0.01f;  // the points' radius
        float expected[3];
        service.TextureLookup2(&info, params, 1, &st, &w, expected, nullptr);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[0][3 * i + std::size_t(c)], expected[c]) << i;
    }
    service.TextureRelease(&info);

    // At the centre of texel (3, 5), t inverted: s = 3.5 / 32, t = 1 - 5.5 / 32. A width of a
    // third of a texel reads the finest level, where the centre is the texel itself.
    const auto centre =
        test::evaluate(*net, {"tex:resultRGB"}, {{3.5f / 32, 1.f - 5.5f / 32, 0.f}});
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[0][std::size_t(c)], value(3, 5, c), 1e-6f);
}
