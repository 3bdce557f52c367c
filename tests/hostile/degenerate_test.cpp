// Degenerate settings whose value the nodes' definitions leave undefined: the result is NaN, and
// the help of the input (or of the node) that leads there says so, in the Args file that feeds
// tessera info and docs/nodes.md.
#include <gtest/gtest.h>

#include <cmath>

#include "args_file.h"
#include "support.h"
#include "texture_support.h"

using namespace tessera;
using test::floatParam;
using test::reference;
using test::stringParam;

namespace {

struct Degenerate {
    const char* why;
    std::vector<test::NodeSpec> nodes;
    const char* output;
    RtPoint3 at;
    const char* documentedOn;  // the input whose help says so; empty: the node's own help
};

std::string helpOf(const std::string& type, const std::string& input) {
    const args::ArgsFile a =
        args::readArgsFile(args::argsPathFor(std::string(TESSERA_TEST_PLUGIN_DIR) + "/" + type));
    if (input.empty()) return a.help;
    const args::Param* p = a.find(input);
    return p ? p->help : "";
}

class HostileDegenerate : public test::TextureFolder {};

}  // namespace

// Each case: the weight law's 1 / f^(3 - 2 dimension) at a layer frequency of 0 is infinite
// (frequency 0; lacunarity 0 for every layer after the first), and at dimension 100 it overflows
// (2^197 and beyond), so the normalised sum is inf / inf; a negative ridged lacunarity raised to
// -k h = -0.8 k has no real value; coordinates of 3.4e38 overflow the bands, the octaves and the
// layer transform. The value is NaN, and the help says "NaN".
TEST_F(HostileDegenerate, DegenerateSettingsGiveNaNAndTheHelpSaysSo) {
    const auto texture = dir / "t.tx";
    test::writeConstantTexture(texture, {0.25f, 0.5f, 0.75f});
    const std::vector<test::NodeSpec> layered{
        {"qnFractalizerManifold", "m", {}},
        {"qnGrayCells", "g", {reference("struct", "manifold", {"m:result"})}}};
    const auto withLayered = [&](test::ParamAssignment p) {
        auto nodes = layered;
        nodes.push_back({"qnFractalizer", "n", {reference("color", "input", {"g:resultRGB"}), p}});
        return nodes;
    };
    const RtPoint3 ordinary{0.3f, 0.4f, 0.1f}, huge{3.4e38f, 0.4f, 0.f};
    const Degenerate cases[] = {
        {"fracFrequency 0",
         {{"qnPxrWorleyFractalizer", "n", {floatParam("fracFrequency", {0})}}},
         "n:resultF",
         ordinary,
         "fracFrequency"},
        {"fracLacunarity 0",
         {{"qnPxrWorleyFractalizer", "n", {floatParam("fracLacunarity", {0})}}},
         "n:resultF",
         ordinary,
         "fracLacunarity"},
        {"fracDimension 100",
         {{"qnPxrWorleyFractalizer", "n", {floatParam("fracDimension", {100})}}},
         "n:resultF",
         ordinary,
         "fracDimension"},
        {"qnFractalizer frequency 0", withLayered(floatParam("frequency", {0})), "n:resultRGB",
         ordinary, "frequency"},
        {"qnRidgedMF lacunarity -2",
         {{"qnRidgedMF", "n", {floatParam("lacunarity", {-2})}}},
         "n:resultF",
         ordinary,
         "lacunarity"},
        {"qnMarble at 3.4e38", {{"qnMarble", "n", {}}}, "n:resultF", huge, ""},
        {"qnPxrVoronoise at 3.4e38", {{"qnPxrVoronoise", "n", {}}}, "n:resultF", huge, ""},
        {"qnPxrTextureFractalizer at 3.4e38",
         {{"qnPxrTextureFractalizer", "n", {stringParam("filename", texture.string())}}},
         "n:resultRGB",
         huge,
         ""},
    };
    for (const Degenerate& c : cases) {
        SCOPED_TRACE(c.why);
        const float v = test::evalOne(c.nodes, c.output, {c.at})[0];
        EXPECT_TRUE(std::isnan(v)) << v;
        const std::string help = helpOf(c.nodes.back().type, c.documentedOn);
        EXPECT_NE(help.find("NaN"), std::string::npos) << help;
    }
}
