// tessera in pipelines: several outputs in one EXR, progress in logs, JSON for scripts, options
// from files and from a network's own render line, and --set as scripts write it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "cli_support.h"

namespace cli {
namespace {

using Json = nlohmann::json;

const std::string kExamples = std::string(TESSERA_SOURCE_DIR) + "/examples/";

// Three nodes with outputs of three kinds: a float, a colour and a colour built from both.
const char* const kThreeOutputs =
    "Pattern \"qnGrayCells\" \"regions\" \"float frequency\" [2]\n"
    "Pattern \"qnPxrWorley\" \"stone\" \"float frequency\" [6]\n"
    "Pattern \"qnConditionalSwitchC\" \"mix\" \"reference float inputA\" [\"regions:resultF\"]\n"
    "    \"int condition\" [6] \"string conditionCustomInput\" [\"<0.5\"]\n"
    "    \"reference color conditionTrueOutput\" [\"stone:resultRGB\"]\n";

// The same switch with no custom text at all, as a host writes a freshly made node.
const char* const kSwitchWithoutText =
    "Pattern \"qnGrayCells\" \"regions\"\n"
    "Pattern \"qnConditionalSwitchC\" \"mix\" \"reference float inputA\" [\"regions:resultF\"]\n"
    "    \"color conditionTrueOutput\" [1 0 0]\n";

Json parsed(const std::string& text) {
    const Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << text;
    return j;
}

std::vector<std::string> channelNames(const fs::path& path) {
    auto in = OIIO::ImageInput::open(path.string());
    return in ? in->spec().channelnames : std::vector<std::string>{};
}

TEST_F(Cli, AConditionalSwitchWithoutItsTextSaysWhichInputAndHowToGiveIt) {
    write("switch.rib", kSwitchWithoutText);
    // The node's own rule stands: no text at all is a failure, for every condition code.
    const Result failed = run("render switch.rib -o out.png --size 8x8");
    EXPECT_EQ(failed.status, 3);
    EXPECT_NE(failed.err.find("node 'mix' (qnConditionalSwitchC) returned status 1: its input "
                              "'conditionCustomInput' has no value; give it one, such as --set "
                              "mix.conditionCustomInput=\"\""),
              std::string::npos)
        << failed.err;
    EXPECT_TRUE(userFiles().empty());
    // The fix it names works: code 0 (A = B) never reads the empty text.
    const Result fixed =
        run("render switch.rib -o out.png --size 8x8 "
            "--set 'mix.conditionCustomInput=\"\"'");
    EXPECT_EQ(fixed.status, 0) << fixed.err;

    // Host applications that write the Args defaults send the empty text.
    const std::string args = slurp(fs::path(TESSERA_PLUGIN_DIR) / "Args/qnConditionalSwitchC.args");
    EXPECT_NE(args.find("<param name=\"conditionCustomInput\" label=\"Custom Condition\" "
                        "type=\"string\" default=\"\""),
              std::string::npos);
    // And info says it.
    const Result info = run("info qnConditionalSwitchM");
    EXPECT_NE(info.out.find("conditionCustomInput   string    default \"\""), std::string::npos)
        << info.out;
}

TEST_F(Cli, SeveralOutputsGoToOneExrAsNamedLayersRenderedInOnePass) {
    write("three.rib", kThreeOutputs);
    const Result r =
        run("render three.rib -o all.exr --size 16x8 --show mix:resultRGB "
            "--show regions:resultF --show stone:resultRGB");
    ASSERT_EQ(r.status, 0) << r.err;
    // The outputs in the order asked for, a layer each; a float is one grey channel, Y.
    EXPECT_EQ(channelNames(dir / "all.exr"),
              (std::vector<std::string>{"mix.resultRGB.R", "mix.resultRGB.G", "mix.resultRGB.B",
                                        "regions.resultF.Y", "stone.resultRGB.R",
                                        "stone.resultRGB.G", "stone.resultRGB.B"}));
    // Each layer holds what a render of that output alone gives.
    const Image all = readImage(dir / "all.exr");
    ASSERT_EQ(all.channels, 7);
    const struct {
        const char* show;
        int first;  // its first channel in the file
        int count;
    } layers[] = {{"mix:resultRGB", 0, 3}, {"regions:resultF", 3, 1}, {"stone:resultRGB", 4, 3}};
    for (const auto& layer : layers) {
        ASSERT_EQ(
            run(std::string("render three.rib -o one.exr --size 16x8 --show ") + layer.show).status,
            0);
        const Image one = readImage(dir / "one.exr");
        ASSERT_EQ(one.channels, 3);
        int differ = 0;
        // A float alone is a grey image: each of its R, G and B is the layer's Y.
        for (int p = 0; p < 16 * 8; ++p)
            for (int c = 0; c < 3; ++c) {
                const int fileChannel = layer.first + (layer.count == 1 ? 0 : c);
                differ += all.pixels[static_cast<std::size_t>(p * 7 + fileChannel)] !=
                          one.pixels[static_cast<std::size_t>(p * 3 + c)];
            }
        EXPECT_EQ(differ, 0) << layer.show;
    }
    // An image format without named channels is refused before anything renders.
    const Result png =
        run("render three.rib -o all.png --show mix:resultRGB --show stone:resultRGB");
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("--show given 2 times: only an EXR image holds several outputs"),
              std::string::npos)
        << png.err;
    EXPECT_FALSE(fs::exists(dir / "all.png"));
}

TEST_F(Cli, ProgressLinesQuietAndTheirConflict) {
    write("three.rib", kThreeOutputs);
    // 64 x 64 pixels in batches of 16: 256 batches, enough for a line at every tenth.
    const Result forced =
        run("render three.rib -o p.png --size 64x64 --batch 16 --threads 1 "
            "--progress");
    ASSERT_EQ(forced.status, 0) << forced.err;
    std::vector<int> percents;
    for (const std::string& line : lines(forced.err)) {
        const std::string head = "tessera: render p.png: ";
        if (line.rfind(head, 0) != 0) continue;
        percents.push_back(std::stoi(line.substr(head.size())));
        EXPECT_NE(line.find("% done, "), std::string::npos) << line;
        EXPECT_NE(line.find(" elapsed, about "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
    }
    EXPECT_EQ(percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));

    // Into a log a short render prints no progress: lines wait for 10 s as well as 10%.
    const Result log = run("render three.rib -o p.png --size 64x64 --batch 16 --threads 1");
    EXPECT_EQ(log.err.find("% done"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("tessera: wrote p.png"), std::string::npos) << log.err;

    // --quiet: nothing on success, not even a warning; errors still print.
    const Result quiet = run("--quiet render three.rib -o p.png --size 8x8 --option nobody=1");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    const Result quietFailure = run("render missing.rib -o p.png -q");
    EXPECT_EQ(quietFailure.status, 1);
    EXPECT_NE(quietFailure.err.find("missing.rib"), std::string::npos);
    EXPECT_EQ(run("render three.rib -o p.png --quiet --progress").status, 2);
}

TEST_F(Cli, JsonSummariesForScripts) {
    write("three.rib", kThreeOutputs);
    const Result r =
        run("render three.rib -o s.exr --size 12x6 --samples 2 --show mix:resultRGB "
            "--show regions:resultF --threads 1 --option nobody=1 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parsed(r.out);
    EXPECT_EQ(j["command"], "render");
    EXPECT_EQ(j["file"], "s.exr");
    EXPECT_EQ(j["size"], Json::array({12, 6}));
    EXPECT_EQ(j["samples"], 4);  // 2 x 2 per pixel
    EXPECT_EQ(j["outputs"], Json::array({"mix:resultRGB", "regions:resultF"}));
    EXPECT_EQ(j["threads"], 1);
    EXPECT_GE(j["batches"].get<int>(), 1);
    EXPECT_GE(j["seconds"].get<double>(), 0.0);
    EXPECT_EQ(j["warnings"],
              Json::array({"tessera: warning: --option nobody: no node of the network read it"}));

    // eval: the CSV to a file, the summary on stdout; to stdout, the summary goes to stderr.
    write("p.csv", "x,y,z\n0.1,0.2,0\n0.5,0.5,0\n0.9,0.1,0\n");
    const Result e = run("eval three.rib --points p.csv --show regions:resultF -o v.csv --json");
    ASSERT_EQ(e.status, 0) << e.err;
    const Json ej = parsed(e.out);
    EXPECT_EQ(ej["command"], "eval");
    EXPECT_EQ(ej["file"], "v.csv");
    EXPECT_EQ(ej["points"], 3);
    EXPECT_EQ(ej["outputs"], Json::array({"regions:resultF"}));
    const Result toStdout = run("eval three.rib --points p.csv --show regions:resultF --json");
    EXPECT_EQ(lines(toStdout.out).size(), 4u);  // header and three rows
    EXPECT_EQ(parsed(toStdout.err)["points"], 3);
}

TEST_F(Cli, ErrorsAsJsonNameWhereAndWhat) {
    write("bad.rib", "Pattern \"qnGrayCells\" \"a\"\n  \"float frequency\" [x]\n");
    write("three.rib", kThreeOutputs);
    write("switch.rib", kSwitchWithoutText);
    const struct {
        const char* args;
        Json error;
    } cases[] = {
        // Placed by the reader: line 2, column 22 is the x (two spaces, then 19 characters up
        // to and including the '[').
        {"render bad.rib -o x.png --json-errors",
         {{"message", "bad.rib:2:22: expected ']' to close the '[' at bad.rib:2:21"},
          {"status", 1},
          {"file", "bad.rib"},
          {"line", 2},
          {"column", 22},
          {"node", nullptr},
          {"parameter", nullptr}}},
        {"--json-errors render three.rib -o x.png --set stone.freq=2",
         {{"message", "--set stone.freq=2: node 'stone' (qnPxrWorley): unknown parameter 'freq'"},
          {"status", 1},
          {"file", nullptr},
          {"line", nullptr},
          {"column", nullptr},
          {"node", "stone"},
          {"parameter", "freq"}}},
        {"render switch.rib -o x.png --json-errors",
         {{"message",
           "node 'mix' (qnConditionalSwitchC) returned status 1: its input "
           "'conditionCustomInput' has no value; give it one, such as --set "
           "mix.conditionCustomInput=\"\""},
          {"status", 3},
          {"file", nullptr},
          {"line", nullptr},
          {"column", nullptr},
          {"node", "mix"},
          {"parameter", "conditionCustomInput"}}},
        {"render three.rib -o x.png --size 3 --json-errors",
         {{"message", "--size expects WIDTHxHEIGHT, such as 512x512, got '3'"},
          {"status", 2},
          {"file", nullptr},
          {"line", nullptr},
          {"column", nullptr},
          {"node", nullptr},
          {"parameter", nullptr}}},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.error["status"].get<int>()) << c.args;
        // The node's own message comes first, as it came; the error is the last line.
        const std::vector<std::string> all = lines(r.err);
        ASSERT_FALSE(all.empty()) << c.args;
        EXPECT_EQ(parsed(all.back()), Json({{"error", c.error}})) << c.args;
    }
}

TEST_F(Cli, InfoOfSeveralNodesAndTheManifoldAsOneEntry) {
    const Result text = run("info qnGrayCells qnPxrWorley");
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.out.rfind("qnGrayCells\n", 0), 0u);
    EXPECT_NE(text.out.find("\nqnPxrWorley\n"), std::string::npos);

    const Result json = run("info qnGrayCells qnPxrWorley --json");
    ASSERT_EQ(json.status, 0);
    const std::vector<std::string> objects = lines(json.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(parsed(objects[0])["node"], "qnGrayCells");
    EXPECT_EQ(parsed(objects[1])["node"], "qnPxrWorley");

    EXPECT_EQ(run("info qnGrayCells --json --raw").status, 2);
    EXPECT_EQ(run("info qnGrayCells qnNoSuchNode").status, 1);
}

TEST_F(Cli, SetTakesArraysConnectionsAndWarnsOfValuesOffTheMenu) {
    write("dyn.rib", "Pattern \"qnDynamicSwitchC\" \"sw\" \"float indexNumber\" [1]\n");
    write("p.csv", "x,y,z\n0.5,0.5,0\n");
    // Two colours one after another; index 1 picks the second.
    const Result arrays =
        run("eval dyn.rib --points p.csv --show sw:resultRGB "
            "--set 'sw.inputColor=1 0 0  0 0.5 1'");
    ASSERT_EQ(arrays.status, 0) << arrays.err;
    EXPECT_EQ(lines(arrays.out).back(), "0,0.5,1");
    const Result ragged =
        run("eval dyn.rib --points p.csv --show sw:resultRGB "
            "--set 'sw.inputColor=1 0 0 1'");
    EXPECT_EQ(ragged.status, 1);
    EXPECT_NE(ragged.err.find("expected a multiple of 3 numbers, got 4"), std::string::npos)
        << ragged.err;

    // A connection: testProbe's value from another probe's resultF (its primvar fill -1 plus
    // its own value 2), so 1 = -1 + 2, then plus the downstream fill -1: 0.
    write("probes.rib",
          "Pattern \"testProbe\" \"up\" \"float value\" [2]\n"
          "Pattern \"testProbe\" \"down\"\n");
    const Result connected =
        run("eval probes.rib --points p.csv --show down:resultF "
            "--set down.value=up:resultF");
    ASSERT_EQ(connected.status, 0) << connected.err;
    EXPECT_EQ(lines(connected.out).back(), "0");

    // The Worley metric offers 0 to 4; 7 is set, with a warning that lists them.
    write("worley.rib", "Pattern \"qnPxrWorley\" \"w\"\n");
    const Result offMenu =
        run("eval worley.rib --points p.csv --show w:resultF "
            "--set w.distancemetric=7");
    EXPECT_EQ(offMenu.status, 0) << offMenu.err;
    EXPECT_NE(offMenu.err.find("--set w.distancemetric=7: 7 is not one of the choices for "
                               "qnPxrWorley 'distancemetric' (0 Euclidean, 1 Squared Euclidean"),
              std::string::npos)
        << offMenu.err;
}

TEST_F(Cli, OptionsFromFilesAndFromTheNetworksRenderLine) {
    write("three.rib", kThreeOutputs);
    // An argument file: spaces and quotes as a shell reads them, comment lines left out.
    write("args.txt", "# a sweep's settings\n--size 8x4\n--set 'regions.frequency=3'\n");
    ASSERT_EQ(run("render three.rib -o a.exr @args.txt").status, 0);
    EXPECT_EQ(readImage(dir / "a.exr").width, 8);
    EXPECT_EQ(readImage(dir / "a.exr").height, 4);
    // A config file, its section named after the command.
    write("sweep.toml", "[render]\nsize = \"6x2\"\n");
    const Result config = run("render three.rib -o c.exr --config sweep.toml");
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_EQ(readImage(dir / "c.exr").width, 6);

    // The render line gives what the command line does not.
    write("framed.rib",
          std::string("# render: --size 10x5 --show regions:resultF\n") + kThreeOutputs);
    ASSERT_EQ(run("render framed.rib -o f.exr").status, 0);
    ASSERT_EQ(run("render three.rib -o given.exr --size 10x5 --show regions:resultF").status, 0);
    const Image framed = readImage(dir / "f.exr");
    EXPECT_EQ(framed.width, 10);
    EXPECT_EQ(framed.height, 5);
    EXPECT_EQ(framed.pixels, readImage(dir / "given.exr").pixels);
    // An option on the command line wins over the line's.
    ASSERT_EQ(run("render framed.rib -o f.exr --size 4x4").status, 0);
    EXPECT_EQ(readImage(dir / "f.exr").width, 4);
    write("typo.rib", std::string("# render: --sise 10x5\n") + kThreeOutputs);
    const Result typo = run("render typo.rib -o t.exr --size 4x4");
    EXPECT_EQ(typo.status, 0);
    EXPECT_NE(typo.err.find("typo.rib:1: the render line does not read"), std::string::npos)
        << typo.err;
}

TEST_F(Cli, TheSwatchSheetShowsEveryNodeOfThePackWorking) {
    // The pack alone: no fixtures, whose probes fail on purpose.
    const Result r = run("swatches -o sheet.png --tile 16 --samples 1 --columns 4", "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("no swatch"), std::string::npos) << r.err;
    const std::vector<std::string> nodes = lines(run("nodes", "", false).out);
    ASSERT_EQ(nodes.size(), 24u);
    // Node k's plane is the 16 x 16 tile at (4 + 40 (k mod 4), 4 + 34 (k div 4)), as in
    // SwatchesMakeOneSheetOfEveryNode; a node working shows more than one level there (a single
    // grey cell, or a node with no input, is one flat level).
    const Image sheet = readImage(dir / "sheet.png");
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const int x0 = 4 + 40 * static_cast<int>(k % 4), y0 = 4 + 34 * static_cast<int>(k / 4);
        std::vector<float> levels;
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x)
                for (int c = 0; c < 3; ++c)
                    levels.push_back(
                        sheet.pixels[static_cast<std::size_t>((y * sheet.width + x) * 3 + c)]);
        std::sort(levels.begin(), levels.end());
        EXPECT_GT(std::unique(levels.begin(), levels.end()) - levels.begin(), 1) << nodes[k];
    }
}

TEST_F(Cli, TheReadmeTableHasARowForEveryNode) {
    const std::string readme = slurp(fs::path(TESSERA_SOURCE_DIR) / "README.md");
    for (const std::string& node : lines(run("nodes", "", false).out))
        EXPECT_NE(readme.find("\n| `" + node + "` |"), std::string::npos) << node;
}

}  // namespace
}  // namespace cli
