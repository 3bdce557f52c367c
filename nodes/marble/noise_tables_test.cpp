// The parameter tables and defaults of the noise generators and their fractalized nodes.
#include <gtest/gtest.h>

#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;

namespace {

// The table test reads name and type, the defaults test all three. The default is a double so that
// one list can hold integer and float inputs; type decides which kind of parameter is built from
// it.
struct Input {
    std::string name;
    RixSCType type;
    double dflt;
};

// The generator inputs of each node, in table order, with their types and defaults.
const std::vector<Input> kMarble = {
    {"seed", k_RixSCFloat, 0},       {"xPeriod", k_RixSCFloat, 5},   {"yPeriod", k_RixSCFloat, 10},
    {"zPeriod", k_RixSCFloat, 5},    {"xShift", k_RixSCFloat, 5},    {"yShift", k_RixSCFloat, 0},
    {"zShift", k_RixSCFloat, 0},     {"turbPower", k_RixSCFloat, 5}, {"octaves", k_RixSCInteger, 8},
    {"lacunarity", k_RixSCFloat, 2}, {"gain", k_RixSCFloat, 0.5}};
// The seed is an integer here but a float in the marble and ridged tables, and the type comparison
// tells them apart.
const std::vector<Input> kWaves = {
    {"seed", k_RixSCInteger, 0},      {"shape", k_RixSCInteger, 0},
    {"shapeFactor", k_RixSCFloat, 0}, {"freqVariance", k_RixSCFloat, 0},
    {"ampVariance", k_RixSCFloat, 0}, {"domain", k_RixSCInteger, 0},
    {"min", k_RixSCFloat, 0},         {"max", k_RixSCFloat, 1},
    {"frequency", k_RixSCFloat, 2},   {"velocity", k_RixSCFloat, 0}};
const std::vector<Input> kRidged = {
    {"seed", k_RixSCFloat, 0},         {"h", k_RixSCFloat, 0.8},
    {"lacunarity", k_RixSCFloat, 2.5}, {"octaves", k_RixSCInteger, 7},
    {"offset", k_RixSCFloat, 0.9},     {"sharpness", k_RixSCFloat, 4},
    {"threshold", k_RixSCFloat, 10}};
// There is no input called seed: variation is what this noise passes as the seed of its lookups.
const std::vector<Input> kPxrFractal = {
    {"layers", k_RixSCInteger, 6},  {"frequency", k_RixSCFloat, 1}, {"lacunarity", k_RixSCFloat, 2},
    {"dimension", k_RixSCFloat, 1}, {"erosion", k_RixSCFloat, 0},   {"variation", k_RixSCFloat, 0}};

// The remap blocks A and B and the fractal block, with their defaults.
std::vector<Input> layeringInputs() {
    std::vector<Input> all;
    for (const char* block : {"A", "B"}) {
        const std::string s = block;
        const Input remap[] = {{"remapOn", k_RixSCInteger, 0},    {"inputMin", k_RixSCFloat, 0},
                               {"inputMax", k_RixSCFloat, 1},     {"clampInput", k_RixSCInteger, 1},
                               {"bias", k_RixSCFloat, 0.5},       {"gain", k_RixSCFloat, 0.5},
                               {"outputMin", k_RixSCFloat, 0},    {"outputMax", k_RixSCFloat, 1},
                               {"clampOutput", k_RixSCInteger, 1}};
        // The block letter goes at the end, giving gainA and gainB, which keeps them distinct from
        // a generator's own gain. All nine inputs of A come before those of B.
        for (const Input& in : remap) all.push_back({in.name + s, in.type, in.dflt});
    }
    const Input frac[] = {{"fracType", k_RixSCInteger, 0},     {"fracAbsOption", k_RixSCInteger, 0},
                          {"fracAbsWidth", k_RixSCFloat, 0},   {"fracInvert", k_RixSCInteger, 0},
                          {"fracLayers", k_RixSCInteger, 3},   {"fracOffset", k_RixSCFloat, 1},
                          {"fracRotation", k_RixSCFloat, 180}, {"fracVariation", k_RixSCInteger, 0},
                          {"fracFrequency", k_RixSCFloat, 1},  {"fracLacunarity", k_RixSCFloat, 2},
                          {"fracDimension", k_RixSCFloat, 1},  {"fracGain", k_RixSCFloat, 0.5},
                          {"fracErosion", k_RixSCFloat, 0}};
    // The whole list has 31 entries: two remap blocks of 9 and the fractal block of 13.
    all.insert(all.end(), std::begin(frac), std::end(frac));
    return all;
}

// The generator pointer refers to one of the lists above, so a plain node and its fractalized form
// are checked against the same inputs.
struct Node {
    const char* type;
    const std::vector<Input>* generator;
    bool fractalized;
};
// Both tests loop over this array, so a node is covered by them only once it has a row here.
const Node kNodes[] = {
    {"qnMarble", &kMarble, false},
    {"qnWaves1D", &kWaves, false},
    {"qnRidgedMF", &kRidged, false},
    {"qnPxrFractalFractalizer", &kPxrFractal, true},
    {"qnRidgedMFFractalizer", &kRidged, true},
    {"qnMarbleFractalizer", &kMarble, true},
    {"qnWaves1DFractalizer", &kWaves, true},
};

}  // namespace

// The expected table is built from the lists above and compared with the one the loaded plug-in
// reports. For qnMarble that is 2 + 11 + 4 = 17 entries, and 31 more, 48, for qnMarbleFractalizer.
TEST(NoiseTables, NamesTypesAndOrder) {
    // resultF, resultRGB, the generator inputs, the manifold struct, then for a fractalized
    // node remap A, remap B and the fractal block.
    for (const Node& n : kNodes) {
        SCOPED_TRACE(n.type);
        std::vector<std::pair<std::string, RixSCType>> expected = {{"resultF", k_RixSCFloat},
                                                                   {"resultRGB", k_RixSCColor}};
        for (const Input& in : *n.generator) expected.push_back({in.name, in.type});
        // The struct takes four entries, its begin and end markers both carrying the name manifold
        // around the two members.
        for (auto m :
             std::vector<std::pair<std::string, RixSCType>>{{"manifold", k_RixSCStructBegin},
                                                            {"Q", k_RixSCPoint},
                                                            {"Qradius", k_RixSCFloat},
                                                            {"manifold", k_RixSCStructEnd}})
            expected.push_back(m);
        if (n.fractalized)
            for (const Input& in : layeringInputs()) expected.push_back({in.name, in.type});

        auto net = test::makeNetwork({{n.type, "n", {}}});
        const host::NetworkNode& node = net->node(0);
        // This has to be an ASSERT: the loop below indexes expected by the node's own count, and a
        // longer table would read past its end.
        ASSERT_EQ(node.numParams, static_cast<int>(expected.size()));
        for (int id = 0; id < node.numParams; ++id) {
            const auto& e = expected[static_cast<std::size_t>(id)];
            EXPECT_EQ(node.table[id].name.CStr(), e.first) << id;
            EXPECT_EQ(node.table[id].type, e.second) << id;
            EXPECT_EQ(node.table[id].access, id < 2 ? k_RixSCOutput : k_RixSCInput) << id;
        }
        // The index of the struct's begin marker, after the two outputs and the generator inputs:
        // 2 + 11 = 13 for the marble. The struct type name is read from that entry.
        const int manifold = 2 + static_cast<int>(n.generator->size());
        EXPECT_EQ(std::string(node.table[manifold].customtype.CStr()), "PxrManifold");
    }
}

// This ties the defaults listed in this file to those of the plug-ins, as far as a difference
// shows in resultF at these points. The manifold is left unset in both networks.
TEST(NoiseTables, ExplicitDefaultsChangeNothing) {
    // Every input set to its documented default gives the same values as none set.
    const auto P = test::gridPoints(12, 3.f, {-0.6f, 0.1f, 0.4f});
    for (const Node& n : kNodes) {
        SCOPED_TRACE(n.type);
        std::vector<test::ParamAssignment> defaults;
        std::vector<Input> inputs = *n.generator;
        if (n.fractalized)
            for (const Input& in : layeringInputs()) inputs.push_back(in);
        for (const Input& in : inputs)
            defaults.push_back(in.type == k_RixSCInteger ? intParam(in.name, {in.dflt})
                                                         : floatParam(in.name, {in.dflt}));
        // The comparison is exact, without a tolerance, since equal settings must take the same
        // path through the code. A NaN in the results would fail it, being unequal to itself.
        EXPECT_EQ(test::evaluate(*test::makeNetwork({{n.type, "n", defaults}}), {"n:resultF"}, P),
                  test::evaluate(*test::makeNetwork({{n.type, "n", {}}}), {"n:resultF"}, P));
    }
}
