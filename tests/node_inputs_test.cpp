// Every input of every node matters: driven by the parameter table each plug-in reports, each
// input is given several values (and, where it takes a network, a varying upstream), and the
// node's output must differ between at least two of them on a fixed grid of points. This finds
// inputs read at the wrong id, inputs never read, and blocks read at the wrong place. The few
// inputs that cannot change the values are listed per node, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "support.h"
#include "texture_support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;
using test::stringParam;

namespace {

struct InputInfo {
    std::string name, type;  // type as a network file writes it
    bool isStruct = false;
};

// The node's inputs as its plug-in reports them; struct members are part of their struct.
std::vector<InputInfo> inputsOf(const std::string& type, bool* hasManifoldOutput) {
    const auto lib = test::sharedHost().plugins().load(type);
    RixPattern* p = lib->create()(nullptr);
    const RixSCParamInfo* t = p->GetParamTable();
    std::vector<InputInfo> inputs;
    *hasManifoldOutput = false;
    bool inStruct = false;
    for (int k = 0; !t[k].name.Empty(); ++k) {
        const bool begin = t[k].type == k_RixSCStructBegin, end = t[k].type == k_RixSCStructEnd;
        if (t[k].access == k_RixSCOutput) {
            *hasManifoldOutput = *hasManifoldOutput || begin;
        } else if (!inStruct && !end) {
            inputs.push_back({t[k].name.CStr(), host::typeName(t[k].type), begin});
        }
        inStruct = begin || (inStruct && !end);
    }
    lib->destroy()(p);
    return inputs;
}

using Settings = std::vector<test::ParamAssignment>;

// Two four-channel textures that differ texel by texel, made once for the run and removed with
// its end.
const std::string& nodeInputTexture(int k) {
    struct Files {
        test::fs::path dir =
            test::fs::temp_directory_path() / ("tessera-node-inputs-" + std::to_string(::getpid()));
        std::string names[2];
        Files() {
            test::fs::create_directories(dir);
            for (int t = 0; t < 2; ++t) {
                names[t] = (dir / ("pattern" + std::to_string(t) + ".tx")).string();
                test::writeTexture(names[t], 32, 32, 4, [t](int x, int y, int c) {
                    return ((x * (5 + t) + y * 3 + c * 7) % 32) / 31.f;
                });
            }
        }
        ~Files() { test::fs::remove_all(dir); }
    };
    static const Files files;
    return files.names[k];
}

// A setting that leaves the input at its default, taking away any the network had.
test::ParamAssignment unset(const std::string& name) {
    test::ParamAssignment a;
    a.name = name, a.type = "unset";
    return a;
}

// The values an input is tried with. A varying upstream comes from the network's helper nodes:
// "up" (a manifold whose outputs vary per point) and "rgb" (a colour that varies per point).
std::vector<Settings> candidatesFor(const InputInfo& in) {
    if (in.isStruct) return {{unset(in.name)}, {reference("struct", in.name, {"up:result"})}};
    if (in.type == "int")
        return {{intParam(in.name, {0})},
                {intParam(in.name, {1})},
                {intParam(in.name, {2})},
                {intParam(in.name, {4})},
                {intParam(in.name, {7})}};
    if (in.type == "float")
        return {{floatParam(in.name, {0})},
                {floatParam(in.name, {0.31})},
                {floatParam(in.name, {1.7})},
                {floatParam(in.name, {3.3})},
                {reference("float", in.name, {"up:resultX"})}};
    if (in.name == "filename")
        return {{stringParam(in.name, nodeInputTexture(0))},
                {stringParam(in.name, nodeInputTexture(1))}};
    if (in.type == "string") {
        if (in.name == "pref") return {{stringParam(in.name, "")}, {stringParam(in.name, "refP")}};
        if (in.name == "coordsys")
            return {{stringParam(in.name, "object")}, {stringParam(in.name, "world")}};
        return {{stringParam(in.name, "<0.5")}, {stringParam(in.name, ">0.5")}};
    }
    // colours, points, vectors
    return {{floatParam(in.name, {0, 0, 0}, in.type)},
            {floatParam(in.name, {0.9, 0.2, 0.4}, in.type)},
            {floatParam(in.name, {1.7, 0.6, 2.3}, in.type)},
            {reference(in.type, in.name, {"rgb:resultRGB"})}};
}

// What a node needs around it to show an input at all: settings shared by every candidate of
// that input (a switch that must be on, a branch that must be taken).
Settings contextFor(const std::string& node, const std::string& input) {
    static const std::map<std::string, Settings> byInput = {
        {"minkowskiExponent", {intParam("distancemetric", {4})}},
        {"clamp", {floatParam("c1", {-1})}},
        {"randomScaleCenter", {floatParam("randomScale", {1})}},
        {"remapOnA", {floatParam("inputMinA", {0.2})}},
        {"remapOnB", {floatParam("inputMinB", {0.2})}},
        {"clampOutputA", {intParam("remapOnA", {1}), floatParam("outputMaxA", {2})}},
        {"clampOutputB", {intParam("remapOnB", {1}), floatParam("outputMaxB", {2})}},
        {"fracAbsWidth", {intParam("fracAbsOption", {1})}},
        {"fracGain", {intParam("fracType", {1})}},
        {"absWidth", {intParam("absOption", {1})}},
        {"outOfIndexColor", {floatParam("indexNumber", {5})}},
        {"conditionCustomInput", {intParam("condition", {6})}},
        {"conditionFalseOutput", {floatParam("inputA", {1})}},
        {"fallbackManifold", {floatParam("indexNumber", {20})}},
        {"speckColor", {floatParam("speck", {1})}},
        // At zero width only the noisy joint line darkens, which may miss every grid point.
        {"brickEdgeColor", {floatParam("brickEdgeWidthX", {0.2})}},
        {"brickEdgeFade", {floatParam("brickEdgeWidthX", {0.2})}},
        {"mortarFreqSeed", {floatParam("mortarFreq", {50})}},
        {"atlasStyle", {intParam("invertT", {0})}},
        {"missingColor", {stringParam("filename", "absent.tx")}},
    };
    Settings s;
    const auto it = byInput.find(input);
    if (it != byInput.end()) s = it->second;
    if (node == "qnFractalizer" && input == "gain") s.push_back(intParam("fracType", {1}));
    // The waves' seed reaches only the cell jitter.
    if (node.rfind("qnWaves1D", 0) == 0 && input == "seed")
        s.push_back(floatParam("freqVariance", {0.4}));
    // F-plus: the weights and the step show in the soft-border mode, the clamp in F1 c1 with a
    // negative c1. Two-colour cells: the colours show in the blend mode.
    const bool fplus = node.rfind("qnWorleyFPlus", 0) == 0;
    if (fplus && (input == "c1" || input == "c2" || input == "stepsize"))
        s.push_back(intParam("distancemetric", {6}));
    if (fplus && input == "clamp") s.push_back(intParam("distancemetric", {1}));
    if (node == "qnWorleyCPlus" && (input == "colorA" || input == "colorB"))
        s.push_back(intParam("distancemetric", {1}));
    const bool remapA = input.size() > 1 && input.back() == 'A' && input != "remapOnA",
               remapB = input.size() > 1 && input.back() == 'B' && input != "remapOnB";
    if (node.find("Fractalizer") != std::string::npos && node != "qnFractalizer" && remapA)
        s.push_back(intParam("remapOnA", {1}));
    if (node.find("Fractalizer") != std::string::npos && node != "qnFractalizer" && remapB)
        s.push_back(intParam("remapOnB", {1}));
    if (input.rfind("inputManifold", 0) == 0)
        s.push_back(floatParam("indexNumber", {double(input.back() - '0')}));
    return s;
}

// The settings a node needs to work at all; a candidate for the same input replaces them.
Settings baseOf(const std::string& node) {
    if (node == "qnFractalizer") return {reference("color", "input", {"layer:resultRGB"})};
    if (node == "qnDynamicSwitchC")
        return {reference("color", "inputColor", {"c0:resultRGB", "c1:resultRGB"}, 2)};
    if (node == "qnConditionalSwitchC")
        return {stringParam("conditionCustomInput", "<0.5"),
                reference("color", "conditionTrueOutput", {"c0:resultRGB"}),
                reference("color", "conditionFalseOutput", {"c1:resultRGB"})};
    if (node == "qnConditionalSwitchM")
        return {stringParam("conditionCustomInput", "<0.5"),
                reference("struct", "conditionTrueOutput", {"up:result"})};
    if (node == "qnDynamicSwitchM") return {reference("struct", "inputManifold1", {"up:result"})};
    if (node == "qnPxrTextureFractalizer") return {stringParam("filename", nodeInputTexture(0))};
    // The square wave's layer values are 0 and 1, which no remap curve moves.
    if (node == "qnWaves1DFractalizer") return {intParam("shape", {1})};
    return {};
}

// Inputs that are read but cannot change the values, with the reason.
const std::map<std::string, std::string> kCurvesClamp = {
    {"clampInputA", "the bias and gain curves clamp to [0, 1] themselves"},
    {"clampInputB", "the bias and gain curves clamp to [0, 1] themselves"}};
const std::map<std::string, std::map<std::string, std::string>> kNoEffect = {
    {"qnPxrWorleyFractalizer",
     {{"clampInputA", "the bias and gain curves clamp to [0, 1] themselves"},
      {"clampInputB", "the bias and gain curves clamp to [0, 1] themselves"}}},
    {"qnPxrFractalFractalizer", kCurvesClamp},
    {"qnRidgedMFFractalizer", kCurvesClamp},
    {"qnMarbleFractalizer", kCurvesClamp},
    {"qnWaves1DFractalizer", kCurvesClamp},
    {"qnWorleyFPlusFractalizer", kCurvesClamp},
    {"qnPxrVoronoiseFractalizer", kCurvesClamp},
    {"qnDynamicSwitchM", {{"supressErrMsg", "silences messages only"}}},
    {"qnPxrTextureFractalizer",
     {{"clampInputA", "the bias and gain curves clamp to [0, 1] themselves"},
      {"clampInputB", "the bias and gain curves clamp to [0, 1] themselves"},
      {"missingAlpha", "fills resultA only; this test reads resultRGB"},
      {"optimizeIndirect", "acts on indirect batches only; these are direct"}}},
    {"qnFractalizer", {{"offset", "published as qnFractalizerOffset, which no node reads"}}},
    {"qnBricks",
     {{"widthVariance", "accepted in the table; brick sizes do not vary"},
      {"heightVariance", "accepted in the table; brick sizes do not vary"}}},
};

// Special candidates: an array input, and the network input the fractalizer layers.
std::vector<Settings> specialCandidates(const std::string& input) {
    if (input == "inputColor")
        return {{reference("color", "inputColor", {"c0:resultRGB", "c1:resultRGB"}, 2)},
                {reference("color", "inputColor", {"c1:resultRGB", "c0:resultRGB"}, 2)}};
    if (input == "input")
        return {{reference("color", "input", {"layer:resultRGB"})},
                {reference("color", "input", {"c0:resultRGB"})}};
    return {};
}

// The helper nodes every network carries: a varying manifold, a varying colour, two constant
// colours, and a layer-aware colour for the fractalizer to layer.
std::vector<test::NodeSpec> helpers() {
    return {{"testManifold",
             "up",
             {floatParam("scale", {1.9}), floatParam("offset", {0.3, -0.2, 0.1}, "point")}},
            {"testManifoldReader", "rgb", {}},
            {"testProbe", "c0", {floatParam("tint", {0.9, 0.1, 0.2}, "color")}},
            {"testProbe", "c1", {floatParam("tint", {0.1, 0.8, 0.3}, "color")}},
            {"qnFractalizerManifold", "fm", {}},
            {"testManifoldReader", "layer", {reference("struct", "manifold", {"fm:result"})}}};
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Replaces the settings of the same names.
Settings merged(Settings base, const Settings& over) {
    for (const auto& o : over) {
        base.erase(std::remove_if(base.begin(), base.end(),
                                  [&](const test::ParamAssignment& a) { return a.name == o.name; }),
                   base.end());
        if (o.type != "unset") base.push_back(o);
    }
    return base;
}

class EveryInputMatters : public testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(EveryInputMatters, OnAGridOfPoints) {
    const std::string node = GetParam();
    bool manifoldOutput = false;
    const std::vector<InputInfo> inputs = inputsOf(node, &manifoldOutput);
    ASSERT_FALSE(inputs.empty());
    const std::string output =
        manifoldOutput ? "n:Q"
        : node == "qnWorleyCPlus"
            ? "n:resultC"
            : (node == "qnFractalizer" || node == "qnBricks" || node == "qnPxrTextureFractalizer" ||
                       node.find("Switch") != std::string::npos
                   ? "n:resultRGB"
                   : "n:resultF");

    // A grid over several cells; an alternative position, an object space and a reference
    // position that each differ from the shading position.
    const auto P = test::gridPoints(8, 4.2f, {-1.3f, -1.3f, 0.37f});
    test::Scene scene;
    host::PrimVar refP{RtUString::UstrMakeUnique("refP"), 3, {}};
    for (const RtPoint3& p : P) {
        scene.Po.push_back({p.x + 0.37f, p.y - 0.21f, p.z + 0.13f});
        refP.values.insert(refP.values.end(), {p.x * 1.3f + 0.2f, p.y * 1.3f, p.z - 0.4f});
    }
    scene.primvars.push_back(refP);
    scene.spaces.set("object", host::Matrix4::scale(2, 2, 2));

    const auto noEffect =
        kNoEffect.count(node) ? kNoEffect.at(node) : std::map<std::string, std::string>{};
    for (const InputInfo& in : inputs) {
        SCOPED_TRACE(node + " input " + in.name);
        std::vector<Settings> candidates = specialCandidates(in.name);
        if (candidates.empty()) candidates = candidatesFor(in);
        const Settings context = merged(baseOf(node), contextFor(node, in.name));
        std::set<std::vector<float>> seen;
        std::vector<std::vector<float>> results;
        for (const Settings& c : candidates) {
            std::vector<test::NodeSpec> nodes = helpers();
            nodes.push_back({node, "n", merged(context, c)});
            results.push_back(test::evaluate(*test::makeNetwork(nodes), {output}, P, {}, scene)[0]);
        }
        bool changed = false;
        for (std::size_t k = 1; k < results.size(); ++k)
            changed = changed || !sameBits(results[k], results[0]);
        if (noEffect.count(in.name))
            EXPECT_FALSE(changed) << "listed as without effect (" << noEffect.at(in.name)
                                  << ") but it changes the values";
        else
            EXPECT_TRUE(changed) << "no value tried changes the output";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, EveryInputMatters,
    testing::Values("qnGrayCells", "qnPxrWorley", "qnPxrWorleyFractalizer", "qnMarble", "qnWaves1D",
                    "qnRidgedMF", "qnPxrFractalFractalizer", "qnRidgedMFFractalizer",
                    "qnMarbleFractalizer", "qnWaves1DFractalizer", "qnWorleyFPlus", "qnWorleyCPlus",
                    "qnPxrVoronoise", "qnWorleyFPlusFractalizer", "qnPxrVoronoiseFractalizer",
                    "qnFractalizer", "qnFractalizerManifold", "qnManifold3DPlus",
                    "qnDynamicSwitchC", "qnDynamicSwitchM", "qnConditionalSwitchC",
                    "qnConditionalSwitchM", "qnBricks", "qnPxrTextureFractalizer"));
