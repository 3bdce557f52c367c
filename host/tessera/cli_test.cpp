// The tessera command, run as a user runs it: the built binary, real files, exit statuses.
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "shade_functions.h"

using namespace cli;

namespace {

const char* kGrayCells =
    "# cells\nPattern \"qnGrayCells\" \"g\" \"float frequency\" [6] \"int seed\" 2\n";

}  // namespace

TEST_F(Cli, RenderWritesReadableImagesOfTheRequestedSize) {
    write("net.rib", kGrayCells);
    for (const char* ext : {"png", "exr", "tif", "jpg"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("img.") + ext;
        const Result r = run("render net.rib -o " + name + " --size 40x24 --samples 2");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("40x24"), std::string::npos) << "a summary line: " << r.err;
        const Image img = readImage(dir / name);
        ASSERT_EQ(img.width, 40);
        ASSERT_EQ(img.height, 24);
        ASSERT_EQ(img.channels, 3);
        float lo = 1, hi = 0;
        for (std::size_t p = 0; p < img.pixels.size(); p += 3) {
            if (std::string(ext) != "jpg") {  // a float output is grey
                ASSERT_EQ(img.pixels[p], img.pixels[p + 1]);
                ASSERT_EQ(img.pixels[p], img.pixels[p + 2]);
            }
            lo = std::min(lo, img.pixels[p]), hi = std::max(hi, img.pixels[p]);
        }
        EXPECT_LT(lo, hi) << "cells of different levels";
    }
}

TEST_F(Cli, RenderIsTheSameOnAnyNumberOfThreadsAndMatchesEval) {
    write("net.rib", kGrayCells);
    ASSERT_EQ(run("render net.rib -o one.exr --size 64x48 --threads 1 --batch 100").status, 0);
    ASSERT_EQ(run("render net.rib -o two.exr --size 64x48 --threads 2 --batch 100").status, 0);
    const Image one = readImage(dir / "one.exr"), two = readImage(dir / "two.exr");
    ASSERT_EQ(one.pixels.size(), 64u * 48u * 3u);
    EXPECT_EQ(one.pixels, two.pixels);

    // Pixel (i, j) of the plane view is the point ((i + 0.5) / 64, 1 - (j + 0.5) / 48, 0).
    const tessera::host::ShadeFunctions sf;
    for (int j = 0; j < 48; j += 7)
        for (int i = 0; i < 64; i += 5) {
            const RtPoint3 p{6 * ((i + 0.5f) / 64), 6 * (1 - (j + 0.5f) / 48), 0};
            ASSERT_EQ(one.pixels[static_cast<std::size_t>((j * 64 + i) * 3)],
                      sf.CellNoise(&p, 2.f));
        }
}

TEST_F(Cli, RenderOfASphereAndOfAChosenOutput) {
    write("net.rib",
          std::string(kGrayCells) + "Pattern \"testManifold\" \"m\" \"float scale\" 0.5\n");
    ASSERT_EQ(run("render net.rib -o s.png --size 32x32 --view sphere --show g:resultRGB").status,
              0);
    const Image s = readImage(dir / "s.png");
    EXPECT_EQ(s.pixels[0], 0.f) << "outside the sphere";
    EXPECT_GT(s.pixels[(16 * 32 + 16) * 3], 0.f) << "on the sphere";
    // The default output is the last Pattern's first output; a manifold shows its Q.
    ASSERT_EQ(run("render net.rib -o q.exr --size 8x8 --show m:result").status, 0);
    const Image q = readImage(dir / "q.exr");
    EXPECT_FLOAT_EQ(q.pixels[0], 0.5f * (0.5f / 8));
    EXPECT_FLOAT_EQ(q.pixels[1], 0.5f * (1 - 0.5f / 8));
}

TEST_F(Cli, EvalPrintsOneRowPerPointThatRoundTrips) {
    write("net.rib", kGrayCells);
    const std::string points = "x, y, z\n0.1,0.2,0.3\n\n-1.5,2.25,7\n1e-3,4,5\n";
    const Result r = run("eval net.rib --show g:resultF --show g:resultRGB", points);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "g:resultF,g:resultRGB.r,g:resultRGB.g,g:resultRGB.b");
    const tessera::host::ShadeFunctions sf;
    const RtPoint3 P[3] = {{0.1f, 0.2f, 0.3f}, {-1.5f, 2.25f, 7.f}, {1e-3f, 4.f, 5.f}};
    for (int k = 0; k < 3; ++k) {
        const RtPoint3 p{P[k].x * 6, P[k].y * 6, P[k].z * 6};
        const float expected = sf.CellNoise(&p, 2.f);
        float f[4];
        ASSERT_EQ(std::sscanf(rows[static_cast<std::size_t>(k + 1)].c_str(), "%f,%f,%f,%f", &f[0],
                              &f[1], &f[2], &f[3]),
                  4);
        for (float v : f) EXPECT_EQ(v, expected) << "9 digits give the float back exactly";
    }
    // The same points from a file.
    write("points.csv", points);
    EXPECT_EQ(run("eval net.rib --show g:resultF --show g:resultRGB --points points.csv").out,
              r.out);
}

// eval reads, evaluates and writes its points a chunk at a time; a chunk is at most 64 batches,
// so at --batch 3 a thousand points span six chunks, the last one partial. Every row must still
// be its own point's: the probe returns its pv:probe value plus 0.5, and the gray cells the cell
// noise of 6 P with seed 2, as EvalPrintsOneRowPerPointThatRoundTrips works out.
TEST_F(Cli, EvalStreamsManyChunksRowForRow) {
    write("net.rib", std::string(kGrayCells) + "Pattern \"testProbe\" \"p\" \"float value\" 0.5\n");
    const int n = 1000;
    std::string points = "id,x,y,z,pv:probe\n";
    std::vector<RtPoint3> P;
    for (int k = 0; k < n; ++k) {
        // Steps wider than a cell (1/6), so that neighbouring rows differ.
        P.push_back({0.173f * float(k % 97), -0.071f * float(k), 0.5f});
        char row[96];
        std::snprintf(row, sizeof row, "%d,%.9g,%.9g,0.5,%d\n", k, double(P.back().x),
                      double(P.back().y), k);
        points += row;
        if (k % 100 == 99) points += "\n";  // blank lines are skipped
    }
    write("points.csv", points);
    const std::string args = "eval net.rib --show p:resultF --show g:resultF --points points.csv";
    const Result r = run(args + " --batch 3 --threads 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), std::size_t(n) + 1);
    EXPECT_EQ(rows[0], "id,p:resultF,g:resultF");
    const tessera::host::ShadeFunctions sf;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const std::string& row = rows[static_cast<std::size_t>(k) + 1];
        const std::string head = std::to_string(k) + "," + std::to_string(k) + ".5,";
        ASSERT_EQ(row.substr(0, head.size()), head);
        const RtPoint3 p{P[static_cast<std::size_t>(k)].x * 6, P[static_cast<std::size_t>(k)].y * 6,
                         3};
        EXPECT_EQ(std::stof(row.substr(head.size())), sf.CellNoise(&p, 2.f));
    }
    // Written to a file, and in one chunk of one batch, the rows are the same.
    ASSERT_EQ(run(args + " --batch 2000 -o values.csv").status, 0);
    EXPECT_EQ(slurp(dir / "values.csv"), r.out);
}

TEST_F(Cli, EvalGivesTheNoiseFreeValuesOfTheNoiseNodes) {
    // Settings under which no noise value matters, each worked by hand.
    struct Case {
        const char* network;
        const char* points;  // one point, with its radius
        float expected;
        const char* why;
    };
    const Case cases[] = {
        {"Pattern \"qnMarble\" \"n\" \"float turbPower\" [0]", "0.1,0,0,0.01", 1.f,
         "ramp 5.5: |sin(5.5 pi)|"},
        {"Pattern \"qnMarble\" \"n\" \"float turbPower\" [0]", "0.05,0,0,0.01", 0.70710678f,
         "ramp 5.25: |sin(5.25 pi)|"},
        {"Pattern \"qnMarble\" \"n\" \"int octaves\" [0]", "0,0,0,0.01", 1.f,
         "turbulence 0.5: |sin((5 + 2.5) pi)|"},
        {"Pattern \"qnWaves1D\" \"n\"", "-0.875,0,0,0.01", 1.f, "square at d = 0.5"},
        {"Pattern \"qnWaves1D\" \"n\"", "-0.9375,0,0,0.01", 0.f, "square at d = 0.25"},
        {"Pattern \"qnWaves1D\" \"n\" \"int shape\" [1] \"int domain\" [4] "
         "\"float frequency\" [0.125]",
         "1,0.5,-0.5,0.01", 0.15060410f, "angle 0.25 (atan2(1.5, 2) + pi) / 2 pi"},
        {"Pattern \"qnRidgedMF\" \"n\" \"float sharpness\" [0] \"float threshold\" [1]",
         "0.3,0.2,0.1,0.01", 1.9133679f, "sum of 2.5^(-0.8 k), k = 0..6"},
        {"Pattern \"qnPxrFractalFractalizer\" \"n\" \"int fracLayers\" [1] "
         "\"float fracRotation\" [0] \"float fracOffset\" [0]",
         "0.3,0.2,0.1,1", 0.5f, "footprints of 1 and more"},
    };
    for (const Case& c : cases) {
        write("net.rib", std::string(c.network) + "\n");
        const Result r =
            run("eval net.rib --show n:resultF", std::string("x,y,z,radius\n") + c.points + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = lines(r.out);
        ASSERT_EQ(rows.size(), 2u) << c.why;
        EXPECT_NEAR(std::stof(rows[1]), c.expected, 1e-6f) << c.why;
    }
}

// eval reads each number to the float nearest it and writes that float with 9 significant digits
// (printf's %.9g), which read back give the same float. The probe gives its primitive variable
// back untouched: v + (-0) is v for every float, -0 and the denormals too.
TEST_F(Cli, EvalNumbersRoundTripExactly) {
    write("net.rib", "Pattern \"testProbe\" \"p\" \"string primvar\" \"v\" \"float value\" [-0]\n");
    const struct {
        const char* in;
        const char* out;  // worked by hand from the float nearest `in`
    } cases[] = {
        {"0.1", "0.100000001"},              // 13421773 * 2^-27 = 0.100000001490116...
        {"-2.5e-3", "-0.00249999994"},       // %.9g keeps fixed notation down to 1e-5
        {"123456789", "123456792"},          // 24 bits: a multiple of 8 above 2^26
        {"16777217", "16777216"},            // 2^24 + 1, halfway: to the even 2^24
        {"1e9", "1e+09"},                    // exactly a float; exponent 9 = precision: scientific
        {"3.4028235e38", "3.40282347e+38"},  // the largest float, (2 - 2^-23) * 2^127
        {"1.17549435e-38", "1.17549435e-38"},  // the smallest normal, 2^-126
        {"1e-40", "9.9999461e-41"},   // denormal: 71362 * 2^-149 (1e-40 / 2^-149 = 71362.4)
        {"1e-45", "1.40129846e-45"},  // the smallest denormal, 2^-149 = 1.4012984643e-45
        {"7e-46", "0"},               // under half of 2^-149 (7.006e-46): to zero
        {"-1e-400", "-0"},            // below even a double's range: a zero of its sign
        {"-0", "-0"},
        {"+.5", "0.5"},
        {"3.", "3"},
        {"nan", "nan"},
        {"-inf", "-inf"},
        {"Infinity", "inf"},
    };
    std::string points = "x,y,z,pv:v\n", expected = "p:resultF\n";
    for (const auto& c : cases) points += std::string("0,0,0,") + c.in + "\n";
    for (const auto& c : cases) expected += std::string(c.out) + "\n";
    const Result r = run("eval net.rib --show p:resultF --threads 1", points);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    // What eval writes reads back as the same bits: every output row fed back in.
    std::string again = "x,y,z,pv:v\n";
    for (const std::string& row : lines(r.out))
        again += row == "p:resultF" ? "" : "0,0,0," + row + "\n";
    EXPECT_EQ(run("eval net.rib --show p:resultF --threads 1", again).out, expected);
}

// One value spelled in every way a row may hold it: rows of plain numbers are read in one pass,
// the others cell by cell, and each must give the float nearest 0.1 (written 0.100000001, as
// EvalNumbersRoundTripExactly works out). Thousands of rows, so that lines straddle the reader's
// 64 KiB buffer, and the last without its newline.
TEST_F(Cli, EvalReadsAValueTheSameHoweverItsRowSpellsIt) {
    write("net.rib", "Pattern \"testProbe\" \"p\" \"string primvar\" \"v\" \"float value\" [-0]\n");
    const char* spellings[] = {
        "0.1",
        " 0.1 ",                         // blanks around the cell
        "\"0.1\"",                       // quoted
        "1e-1",                          // scientific
        "+.1",                           // a sign, no leading digit
        "0.1000000000000000000000001",   // more digits than one step reads exactly
        "100000000000000000000000e-24",  // a power beyond 10^22
        "0.1\r",                         // a CRLF line
        "0.1,",                          // a trailing separator (the header has one too)
    };
    std::string points = "id,x,y,z,pv:v,\n", expected = "id,p:resultF\n";
    const int n = 6000;
    for (int k = 0; k < n; ++k) {
        const std::string id = "r" + std::to_string(k) + "-" + std::to_string(k % 9);
        points += id + ",0,0,0," + spellings[k % 9] + (k + 1 < n ? "\n" : "");
        expected += id + ",0.100000001\n";
    }
    write("points.csv", points);
    const Result r = run("eval net.rib --show p:resultF --threads 1 --points points.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// The alternative position and st reach the nodes, and leaving them out gives their defaults,
// P and P's x and y: a Worley node on the alternative position (surfacePosition 1 reads Po) and
// the plain brick wall on st, whose two points (a joint and a face, as
// ANetworkWithoutManifoldReadsStFromEvalAndFromThePlaneView finds) differ.
TEST_F(Cli, EvalOptionalColumnsReachTheNodesAndDefaultToThePosition) {
    write("net.rib",
          "Pattern \"qnPxrWorley\" \"w\" \"float frequency\" [3] \"int surfacePosition\" [1]\n"
          "Pattern \"qnBricks\" \"b\" \"float rowShift\" [0] \"float brickVaryHue\" [0]\n"
          "  \"float brickVarySat\" [0] \"float brickVaryLum\" [0] \"float mottling\" [0]\n"
          "  \"float brickEdgeFade\" [0] \"float speck\" [0]\n");
    const auto values = [&](const std::string& points) {
        const Result r = run("eval net.rib --show w:resultF --show b:resultRGB", points);
        EXPECT_EQ(r.status, 0) << r.err;
        return lines(r.out);
    };
    const auto bare = values("x,y,z,radius\n0.125,0.055,0.5,1\n0,0.055,0.5,1\n");
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_NE(bare[1], bare[2]);
    EXPECT_EQ(values("x,y,z,ax,ay,az,s,t,radius\n"
                     "9,9,9,0.125,0.055,0.5,0.125,0.055,1\n9,9,9,0,0.055,0.5,0,0.055,1\n"),
              bare);
}

TEST_F(Cli, EvalExpandsStructsAndReadsPrimitiveVariables) {
    write("net.rib",
          "Pattern \"testManifold\" \"m\" \"float scale\" [2] \"point offset\" [1 2 3]\n"
          "Pattern \"testProbe\" \"p\" \"string primvar\" \"weight\"\n");
    const Result r =
        run("eval net.rib --show m:result --show p:resultF",
            "x,y,z,radius,pv:weight,pv:pref.x,pv:pref.y,pv:pref.z\n1,2,3,0.5,10,0,0,0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "m:Q.x,m:Q.y,m:Q.z,m:Qradius,p:resultF\n3,6,9,1,10.25\n");
}

TEST_F(Cli, ANetworkWithoutManifoldReadsStFromEvalAndFromThePlaneView) {
    // A plain brick wall (no row shift, no variation or effects) on st: at radius 1 the mortar
    // noise has no octave, so a brick face is brickColor and a joint mortarColor * 0.5.
    write("net.rib",
          "Pattern \"qnBricks\" \"b\" \"float rowShift\" [0] \"float brickVaryHue\" [0]\n"
          "  \"float brickVarySat\" [0] \"float brickVaryLum\" [0] \"float mottling\" [0]\n"
          "  \"float brickEdgeFade\" [0] \"float speck\" [0]\n");
    const Result r = run("eval net.rib --show b:resultRGB",
                         "x,y,z,s,t,radius\n9,9,9,0.125,0.055,1\n9,9,9,0,0.055,1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u);
    const float expected[2][3] = {{0.426f, 0.212f, 0.106f}, {0.0915f, 0.079f, 0.0695f}};
    for (int k = 0; k < 2; ++k) {
        float c[3];
        ASSERT_EQ(std::sscanf(rows[static_cast<std::size_t>(k + 1)].c_str(), "%f,%f,%f", &c[0],
                              &c[1], &c[2]),
                  3);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(c[j], expected[k][j], 1e-6f);
    }

    // The plane view's st is the pixel's (x, y) and its radius the pixel's footprint: each pixel
    // equals eval at s, t = (x, y) with that radius, whatever x, y, z say.
    ASSERT_EQ(run("render net.rib -o wall.exr --size 16x8 --window 0 0 0.5 0.25").status, 0);
    const Image img = readImage(dir / "wall.exr");
    ASSERT_EQ(img.pixels.size(), 16u * 8u * 3u);
    std::string points = "x,y,z,s,t,radius\n";
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 16; ++i)
            points += "9,9,9," + std::to_string(0.5 * (i + 0.5) / 16) + "," +
                      std::to_string(0.25 * (1 - (j + 0.5) / 8)) + ",0.03125\n";
    const auto evaluated = lines(run("eval net.rib --show b:resultRGB", points).out);
    ASSERT_EQ(evaluated.size(), 16u * 8u + 1u);
    int bricks = 0;
    for (std::size_t k = 0; k < 16u * 8u; ++k) {
        float c[3];
        ASSERT_EQ(std::sscanf(evaluated[k + 1].c_str(), "%f,%f,%f", &c[0], &c[1], &c[2]), 3);
        EXPECT_NEAR(img.pixels[3 * k], c[0], 1e-6f) << k;
        bricks += c[0] > 0.2f;
    }
    EXPECT_GT(bricks, 64);  // mostly brick, with joints
    EXPECT_LT(bricks, 128);
}

TEST_F(Cli, NetworkFileSyntax) {
    write("net.rib",
          "# options and escapes\n"
          "Option \"searchpath\" \"string rixplugin\" [\"nowhere:@\"]\n"
          "Option \"user\" \"int texturemipbias\" [1]\n"
          "Option \"limits\" \"int threads\" [4]\n"
          "Pattern \"testProbe\" \"a\\\"b\"  # a handle with a quote\n"
          "  \"color tint\" [ 0.5 .25 -1e-1 ]\n"
          "Pattern \"testProbe\" \"p\" \"reference float value\" \"a\\\"b:resultF\" \"string "
          "primvar\" [\"none\"]\n");
    const Result r = run("eval net.rib --show p:resultF --show a\\\"b:resultRGB", "x,y,z\n0,0,0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out)[1], "-1.75,0.5,0.25,-0.100000001")
        << "p = -1 (no primvar) + a = -1 + 0.25";
    // Options of other categories are passed over, named in the one summary of what was skipped.
    EXPECT_NE(r.err.find("tessera: net.rib: skipped 1 statement: Option \"limits\" \u00d71\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Cli, NodesAndInfo) {
    const Result nodes = run("nodes");
    ASSERT_EQ(nodes.status, 0);
    const auto names = lines(nodes.out);
    EXPECT_NE(std::find(names.begin(), names.end(), "qnGrayCells"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "testProbe"), names.end());

    const Result json = run("info qnGrayCells --json");
    ASSERT_EQ(json.status, 0);
    // The table as the plug-in reports it, and for each input on the panel (struct members and
    // outputs are not) what gray_cells_generator.h declares of it: seed, a per-batch int with
    // only its help; frequency, per point, at least 0 with a slider to 20; the manifold with the
    // generators' standard help, on its own page.
    // The manifold is one entry of type struct, its members Q and Qradius within it.
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"({
        "node": "qnGrayCells", "nodeid": 1168384,
        "help": "A random grey level for each cell of a grid: a quick random value per region, for breaking up uniform surfaces.",
        "params": [
          {"id": 0, "name": "resultF", "type": "float", "code": 3, "access": "output",
           "arrayLength": -1, "structName": "", "default": null, "read": "output"},
          {"id": 1, "name": "resultRGB", "type": "color", "code": 6, "access": "output",
           "arrayLength": -1, "structName": "", "default": null, "read": "output"},
          {"id": 2, "name": "seed", "type": "int", "code": 2, "access": "input",
           "arrayLength": -1, "structName": "", "default": [0], "read": "per batch",
           "label": "Seed", "page": "Gray Cells", "widget": "default", "choices": [],
           "min": null, "max": null, "sliderMin": null, "sliderMax": null,
           "help": "Picks another set of grey levels."},
          {"id": 3, "name": "frequency", "type": "float", "code": 3, "access": "input",
           "arrayLength": -1, "structName": "", "default": [1], "read": "per point",
           "label": "Frequency", "page": "Gray Cells", "widget": "default", "choices": [],
           "min": 0, "max": null, "sliderMin": 0, "sliderMax": 20,
           "help": "How many cells fit in one unit."},
          {"id": 4, "name": "manifold", "type": "struct", "code": 14, "access": "input",
           "arrayLength": -1, "structName": "PxrManifold", "default": null, "read": "unread",
           "label": "Manifold", "page": "Manifold", "widget": "default", "choices": [],
           "min": null, "max": null, "sliderMin": null, "sliderMax": null,
           "help": "The coordinates the pattern is evaluated at. Connect a manifold node to move, scale or rotate the pattern; unconnected, the pattern uses the shading position.",
           "members": [
             {"id": 5, "name": "Q", "type": "point", "code": 7, "access": "input",
              "arrayLength": -1, "structName": "", "default": null, "read": "unread"},
             {"id": 6, "name": "Qradius", "type": "float", "code": 3, "access": "input",
              "arrayLength": -1, "structName": "", "default": null, "read": "unread"}]}]})"));
    // A menu's choices, as label and value: the Worley metric's five (values 0 to 4).
    const Result worley = run("info qnPxrWorley --json");
    EXPECT_NE(worley.out.find("\"choices\":[{\"label\":\"Euclidean\",\"value\":0},"
                              "{\"label\":\"Squared Euclidean\",\"value\":1},{\"label\":"
                              "\"Manhattan\",\"value\":2},{\"label\":\"Chebyshev\",\"value\":"
                              "3},{\"label\":\"Minkowski\",\"value\":4}]"),
              std::string::npos)
        << worley.out;
    const Result text = run("info testProbe --raw");
    EXPECT_NE(text.out.find("colors"), std::string::npos);
    EXPECT_NE(text.out.find("    0  colors"), std::string::npos)
        << "the open array's length: " << text.out;
}

TEST_F(Cli, TheCommandLineExplainsItself) {
    const Result help = run("--help", "", false);
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"render", "eval", "nodes", "info", "TESSERA_PLUGIN_PATH",
                             "RMAN_RIXPLUGINPATH", "Exit status", "2 bad usage"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    const Result renderHelp = run("render --help", "", false);
    EXPECT_EQ(renderHelp.status, 0);
    for (const char* text : {"--size WxH=512x512", "--samples N=1", "--show HANDLE:PARAM",
                             "--set HANDLE.PARAM=VALUE", "-o,--out", "Exit status"})
        EXPECT_NE(renderHelp.out.find(text), std::string::npos) << text << "\n" << renderHelp.out;
    const Result version = run("--version", "", false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tessera ", 0), 0u) << version.out;
    EXPECT_EQ(run("", "", false).status, 2) << "no command is bad usage";

    const Result info = run("info qnPxrWorley");
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* text : {"Cellular (Worley) pattern", "distancemetric",
                             "choices: 0 Euclidean, 1 Squared Euclidean", "default 0.75",
                             "per point", "per batch", "on/off", "How many cells fit in one unit."})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
    EXPECT_EQ(info.out.find("code"), std::string::npos) << "type codes only with --json or --raw";

    const Result nodes = run("nodes --json");
    ASSERT_EQ(nodes.status, 0);
    EXPECT_NE(nodes.out.find("{\"name\":\"qnGrayCells\",\"path\":\""), std::string::npos);
    EXPECT_NE(nodes.out.find("Args/qnGrayCells.args\"}"), std::string::npos) << nodes.out;
}

TEST_F(Cli, OptionsAsUsersWriteThem) {
    write("net.rib", kGrayCells);
    const std::string points = "x,y,z\n0.1,0.2,0.3\n0.7,0.1,0.9\n";
    const Result plain = run("eval net.rib --show g:resultF", points);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.err.empty()) << plain.err;

    // --opt=value, the network from stdin, the CSV to a file.
    write("points.csv", points);
    const Result fromStdin =
        run("eval --show=g:resultF --points=points.csv --out=values.csv -", kGrayCells);
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(slurp(dir / "values.csv"), plain.out);

    // The old spelling still works, with a warning.
    const Result old = run("eval net.rib --output g:resultF", points);
    EXPECT_EQ(old.out, plain.out);
    EXPECT_NE(old.err.find("warning: --output is deprecated"), std::string::npos) << old.err;

    // --set gives a parameter as the file would.
    write("set.rib", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [2.5] \"int seed\" 9\n");
    EXPECT_EQ(run("eval net.rib --show g:resultF --set g.frequency=2.5 --set=g.seed=9", points).out,
              run("eval set.rib --show g:resultF", points).out);
    EXPECT_NE(run("eval net.rib --show g:resultF --set g.seed=9", points).out, plain.out);

    // Extra columns pass through, first.
    const Result ids = run("eval net.rib --show g:resultF", "id,x,y,z,label\n7,0.1,0.2,0.3,a\n");
    ASSERT_EQ(ids.status, 0) << ids.err;
    EXPECT_EQ(lines(ids.out)[0], "id,label,g:resultF");
    EXPECT_EQ(lines(ids.out)[1], "7,a," + lines(plain.out)[1]);

    // A missing plug-in folder is a warning.
    const Result missing = run("eval net.rib --show g:resultF --plugin-path nowhere", points);
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, plain.out);
    EXPECT_NE(missing.err.find("warning: --plugin-path 'nowhere': no such folder"),
              std::string::npos)
        << missing.err;

    // An image to stdout, in the format asked for.
    const Result png = run("render net.rib -o - --format png --size 8x8");
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out.substr(0, 4), "\x89PNG");
    EXPECT_TRUE(userFiles().empty()) << "no scratch file is left";
}

// Every entry of the scratch folder but the fixture's own files and the network: temporary
// files (hidden, beginning with a dot) included.
std::vector<std::string> leftBehind(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != ".stdin" && name != ".stdout" && name != ".stderr" && name != "net.rib")
            names.push_back(name);
    }
    return names;
}

TEST_F(Cli, FormatOptionsThatCannotBeMetAreUsageErrorsThatWriteNothing) {
    write("net.rib", "Pattern \"qnGrayCells\" \"g\"\n");
    struct Case {
        const char* args;
        const char* message;  // the option named, and what was expected
    };
    const Case cases[] = {
        {"-o out.png --format exr", "--format exr clashes with -o 'out.png'"},
        {"-o out.tx --format exr", "--format exr clashes with -o 'out.tx'"},
        {"-o out.exr --format bmp", "--format expects exr, png, tif, jpg or tx, got 'bmp'"},
        {"-o - --format bmp", "--format expects exr, png, tif, jpg or tx, got 'bmp'"},
        {"-o out.exr --compression lzma",
         "--compression expects none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa or dwab, got "
         "'lzma'"},
        {"-o out.exr --compression ZIP", "--compression expects none, rle, zips"},
        {"-o out.png --compression piz",
         "--compression applies to an EXR image: expected -o NAME.exr, got -o 'out.png'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(std::string("render net.rib --size 8x8 ") + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(std::string("tessera: ") + c.message, 0), 0u) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(leftBehind(dir), std::vector<std::string>{});
    }
    // The name's own format, spelled either way, is no clash.
    const Result same = run("render net.rib --size 8x8 -o out.jpeg --format JPG");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(readImage(dir / "out.jpeg").width, 8);
}

// Image bytes on a terminal are refused before anything is rendered. A terminal cannot be made
// here without opening the system's pseudo-terminal device, so this runs where the test itself
// was started from one (its stdin, stdout or stderr), which tessera then gets as its stdout.
TEST_F(Cli, AnImageIsNeverWrittenToATerminal) {
    int terminal = -1;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (terminal < 0 && ::isatty(fd)) terminal = fd;
    if (terminal < 0) GTEST_SKIP() << "not started from a terminal";
    write("net.rib", "Pattern \"qnGrayCells\" \"g\"\n");
    const std::string cmd = std::string("cd '") + dir.string() + "' && '" + TESSERA_BINARY +
                            "' render net.rib --size 1x1 -o - >&" + std::to_string(terminal) +
                            " 2> .stderr";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(slurp(dir / ".stderr"),
              "tessera: -o -: stdout is a terminal; redirect it to a file or a program, or give "
              "-o a file name\n");
}

// Commands that read and write no image never load the image library, nor OpenImageIO and its
// codecs (some 260 libraries, most of a second to load). The dynamic loader's own trace
// (LD_DEBUG=libs, on tessera's stderr) names each library as it starts it.
// The sanitizer builds' render loads the image library whatever it writes (on the main thread,
// for the texture nodes a network may hold).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRenderLoadsImagesAnyway = true;
#else
constexpr bool kRenderLoadsImagesAnyway = false;
#endif

TEST_F(Cli, OnlyCommandsWithImagesLoadTheImageLibraries) {
    write("net.rib", "Pattern \"qnGrayCells\" \"g\"\n");
    const struct {
        const char* args;
        bool images;  // OpenImageIO, through libtessera_images.so
        bool exr;     // OpenEXR alone, through libtessera_exr.so
    } cases[] = {
        {"--version", false, false},
        {"nodes", false, false},
        {"info qnGrayCells", false, false},
        {"eval net.rib --show g:resultF", false, false},
        {"render net.rib -o a.png --size 4x4", true, false},
        {"render net.rib -o a.exr --size 4x4", kRenderLoadsImagesAnyway, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(c.args, "x,y,z\n0.1,0.2,0\n0.3,0.4,0\n0.5,0.6,0\n",
                             std::string(c.args) != "--version", "LD_DEBUG=libs");
        EXPECT_EQ(r.status, 0);
        ASSERT_NE(r.err.find("libtessera_runtime.so"), std::string::npos) << "no loader trace";
        EXPECT_EQ(r.err.find("libOpenImageIO") != std::string::npos, c.images);
        EXPECT_EQ(r.err.find("libtessera_images.so") != std::string::npos, c.images);
        EXPECT_EQ(r.err.find("libtessera_exr.so") != std::string::npos, c.exr);
    }
}

TEST_F(Cli, SwatchesMakeOneSheetOfEveryNode) {
    const Result r = run("swatches -o sheet.png --tile 16 --samples 1 --columns 4");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t nodes = lines(run("nodes").out).size();
    // A 16-pixel tile: 4-pixel gaps and a 14-pixel label band; each node is a plane and a
    // sphere side by side, 36 x 30 pixels, four to a row.
    const Image sheet = readImage(dir / "sheet.png");
    EXPECT_EQ(sheet.width, 4 + 4 * 40);
    EXPECT_EQ(sheet.height, 4 + static_cast<int>((nodes + 3) / 4) * 34);
    EXPECT_NE(r.err.find("tessera: wrote sheet.png: " + std::to_string(nodes) + " nodes"),
              std::string::npos)
        << r.err;
}

TEST_F(Cli, ANodeReturningAFailureStopsTheRunWithStatus3) {
    write("net.rib", "Pattern \"testProbe\" \"bad\" \"int status\" [4]\n");
    const Result r = run("render net.rib -o x.png --size 64x64");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("tessera: node 'bad' (testProbe) returned status 4"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("testProbe: failing with status 4"), std::string::npos)
        << "the node's own message";
    EXPECT_TRUE(userFiles().empty()) << "no image is written";
    EXPECT_EQ(run("eval net.rib --show bad:resultF", "x,y,z\n0,0,0\n").status, 3);
}

TEST_F(Cli, BadInputGivesOneLineAndNoOutputFile) {
    struct Case {
        const char* what;
        const char* network;  // written to net.rib when not null
        const char* args;
        const char* input;
        int status;
        const char* message;
    };
    const char* ok = kGrayCells;
    const Case cases[] = {
        {"unknown command", ok, "draw net.rib", "", 2, "unknown command 'draw'"},
        {"unknown option", ok, "render net.rib -o a.png --colour red", "", 2,
         "unknown option '--colour'"},
        {"missing value", ok, "render net.rib -o a.png --size", "", 2, "--size expects 1 value"},
        {"malformed size", ok, "render net.rib -o a.png --size 12by4", "", 2,
         "--size expects WIDTHxHEIGHT"},
        {"zero size", ok, "render net.rib -o a.png --size 0x4", "", 2,
         "--size expects a whole number"},
        {"malformed output", ok, "render net.rib -o a.png --show g", "", 2,
         "--show expects HANDLE:PARAM"},
        {"bad threads", ok, "render net.rib -o a.png --threads -2", "", 2,
         "--threads expects a whole number"},
        {"no network", nullptr, "render missing.rib -o a.png", "", 1,
         "missing.rib: cannot read the network file"},
        {"unterminated string", "Pattern \"qnGrayCells\" \"g\n", "render net.rib -o a.png", "", 1,
         "net.rib:1:23: unterminated string"},
        {"missing bracket",
         "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [2\nPattern \"qnGrayCells\" \"h\"\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:2:1: expected ']' to close the '[' at net.rib:1:45"},
        {"value count", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [2 3]\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:1:27: node 'g' (qnGrayCells): parameter 'frequency': expected 1 number for "
         "float, got 2 values"},
        {"no patterns among other statements", "Shader \"x\"\nversion 3.04\n",
         "render net.rib -o a.png", "", 1,
         "net.rib: the network has no Pattern statements (skipped 1 statement: Shader \u00d71)"},
        {"binary RIB", "version 3.04\n\xa6\x09", "render net.rib -o a.png", "", 1,
         "net.rib:2:1: binary RIB request 9 is used before it is defined"},
        {"unexpected character", "Sphere 1 -1 1 360 {\n", "render net.rib -o a.png", "", 1,
         "net.rib:1:19: unexpected character '{'"},
        {"unopened bracket", "Display \"a\" ]\n", "render net.rib -o a.png", "", 1,
         "net.rib:1:13: ']' without a '[' before it"},
        {"unclosed array in geometry", "PointsPolygons [3 [0 1 2]\n", "render net.rib -o a.png", "",
         1, "net.rib:1:19: expected ']' to close the '[' at net.rib:1:16"},
        {"archive cycle", "ReadArchive \"net.rib\"\n", "render net.rib -o a.png", "", 1,
         "net.rib:1:13: ReadArchive \"net.rib\" reads "},
        {"several networks",
         "AttributeBegin\nAttribute \"identifier\" \"string name\" \"a\"\nPattern \"testProbe\" "
         "\"t\"\nAttributeEnd\nAttributeBegin\nPattern \"testProbe\" \"t\"\nBxdf \"PxrDiffuse\" "
         "\"bm\"\nAttributeEnd\n",
         "render net.rib -o a.png", "", 2,
         "net.rib holds 2 networks; pick one with --network NAME: a, bm"},
        {"no such network", kGrayCells, "render net.rib -o a.png --network wall", "", 1,
         "net.rib: no network named 'wall' (the networks: (unnamed, net.rib))"},
        {"several nodes without plug-ins",
         "Pattern \"PxrManifold2D\" \"m\"\nPattern \"PxrTexture\" \"t\"\n",
         "render net.rib -o a.png", "", 1,
         "net.rib: 2 nodes have no plug-in on the search path: PxrManifold2D (m), PxrTexture (t) "
         "(searched "},
        {"not a number", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [2x]\n",
         "render net.rib -o a.png", "", 1, "'2x' is not a number"},
        {"unknown node type", "Pattern \"qnGreyCells\" \"g\"\n", "render net.rib -o a.png", "", 1,
         "net.rib:1:1: unknown node type 'qnGreyCells' (no qnGreyCells.so in "},
        {"unknown parameter", "Pattern \"qnGrayCells\" \"g\" \"float frequncy\" 2\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:1:27: node 'g' (qnGrayCells): unknown parameter 'frequncy' (did you mean "
         "'frequency'?)"},
        {"type mismatch", "Pattern \"qnGrayCells\" \"g\" \"float seed\" 2\n",
         "render net.rib -o a.png", "", 1, "parameter 'seed' is int, not float"},
        {"missing handle",
         "Pattern \"qnGrayCells\" \"g\" \"reference struct manifold\" [\"m:result\"]\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:1:27: node 'g' (qnGrayCells): connection of 'manifold' to 'm:result': no node "
         "has handle 'm'"},
        {"missing output",
         "Pattern \"qnGrayCells\" \"m\"\nPattern \"qnGrayCells\" \"g\" \"reference float "
         "frequency\" [\"m:result\"]\n",
         "render net.rib -o a.png", "", 1, "unknown output 'result' (did you mean 'resultF'?)"},
        {"cycle",
         "Pattern \"qnGrayCells\" \"a\" \"reference float frequency\" \"b:resultF\"\n"
         "Pattern \"qnGrayCells\" \"b\" \"reference float frequency\" \"a:resultF\"\n",
         "render net.rib -o a.png", "", 1, "net.rib: the network has a cycle: a <- b <- a"},
        {"unknown render output", ok, "render net.rib -o a.png --show g:resultQ", "", 1,
         "unknown output 'resultQ'"},
        {"unwritable image", ok, "render net.rib -o nofolder/a.png", "", 1,
         "cannot write 'nofolder/a.png': no folder 'nofolder'"},
        {"unknown image format", ok, "render net.rib -o a.bmp", "", 1,
         "cannot write 'a.bmp': expected a .exr, .png, .jpg, .tif or .tx"},
        {"missing column", ok, "eval net.rib --show g:resultF", "x,y\n1,2\n", 1,
         "<stdin>:1: missing column 'z'"},
        {"not a number in csv", ok, "eval net.rib --show g:resultF", "x,y,z\n1,2,3\n1,two,3\n", 1,
         "<stdin>:3: column 'y': 'two' is not a number (expected decimal or scientific notation"},
        {"hexadecimal in csv", ok, "eval net.rib --show g:resultF", "x,y,z\n0x1p3,2,3\n", 1,
         "<stdin>:2: column 'x': '0x1p3' is not a number"},
        {"two signs in csv", ok, "eval net.rib --show g:resultF", "x,y,z\n+-5,2,3\n", 1,
         "<stdin>:2: column 'x': '+-5' is not a number"},
        {"exponent without digits in csv", ok, "eval net.rib --show g:resultF", "x,y,z\n1,2e,3\n",
         1, "<stdin>:2: column 'y': '2e' is not a number"},
        {"overflow in csv", ok, "eval net.rib --show g:resultF", "x,y,z\n1,2,-1e400\n", 1,
         "<stdin>:2: column 'z': '-1e400' is beyond the float range"},
        // Past the largest float by more than half its last step (2^104 = 2.03e31): to infinity.
        {"just beyond the largest float", ok, "eval net.rib --show g:resultF",
         "x,y,z\n1,2,3.4028236e38\n", 1,
         "<stdin>:2: column 'z': '3.4028236e38' is beyond the float range"},
        {"nan", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [nan]\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:1:46: 'nan' is not a number (expected decimal or scientific notation, such as "
         "0.5, -2 or 1e-3)"},
        {"signed infinity", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [-Inf]\n",
         "render net.rib -o a.png", "", 1, "net.rib:1:46: '-Inf' is not a number"},
        {"hexadecimal float", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" 0x1p3\n",
         "render net.rib -o a.png", "", 1, "net.rib:1:45: '0x1p3' is not a number"},
        {"beyond the float range", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [1e39]\n",
         "render net.rib -o a.png", "", 1,
         "net.rib:1:46: '1e39' is beyond the float range (at most 3.4e38 in size)"},
        {"window of nan", ok, "render net.rib -o a.png --window 0 0 nan 1", "", 2,
         "--window: 'nan' is not a number"},
        {"folder as the network", nullptr, "render . -o a.png", "", 1,
         ".: is a folder, expected a network file"},
        {"folder as the points", ok, "eval net.rib --show g:resultF --points .", "", 1,
         ".: is a folder, expected a points file"},
        {"ragged row", ok, "eval net.rib --show g:resultF", "x,y,z\n1,2\n", 1,
         "<stdin>:2: 2 values, expected 3"},
        {"repeated passed-through column", ok, "eval net.rib --show g:resultF",
         "x,y,z,id,id\n1,2,3,4,5\n", 1, "column 'id' appears twice"},
        {"unknown node type suggested", "Pattern \"qnGreyCells\" \"g\"\n",
         "render net.rib -o a.png", "", 1, "(did you mean 'qnGrayCells'?)"},
        {"unknown handle suggested", ok, "render net.rib -o a.png --show h:resultF", "", 1,
         "no node has handle 'h' (did you mean 'g'?)"},
        {"unknown option suggested", ok, "render net.rib -o a.png --sise 8x8", "", 2,
         "unknown option '--sise' (did you mean '--size'?)"},
        {"set of an unknown handle", ok, "render net.rib -o a.png --set gg.frequency=2", "", 1,
         "no node has handle 'gg' (did you mean 'g'?)"},
        {"set of an unknown parameter", ok, "render net.rib -o a.png --set g.frequncy=2", "", 1,
         "unknown parameter 'frequncy' (did you mean 'frequency'?)"},
        {"set of a malformed value", ok, "render net.rib -o a.png --set g.frequency=two", "", 1,
         "'two' is not a number"},
        {"set without a value", ok, "render net.rib -o a.png --set g.frequency", "", 2,
         "--set expects HANDLE.PARAM=VALUE"},
        {"partial triple", ok, "eval net.rib --show g:resultF", "x,y,z,pv:pref.x\n1,2,3,4\n", 1,
         "needs the columns pv:pref.x, .y and .z"},
        {"eval without output", ok, "eval net.rib", "", 2, "expected at least one --show"},
        {"missing points file", ok, "eval net.rib --show g:resultF --points nope.csv", "", 1,
         "nope.csv: cannot read the points file"},
        {"info of unknown node", nullptr, "info qnNothing", "", 1, "unknown node type 'qnNothing'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "net.rib");
        if (c.network) write("net.rib", c.network);
        const Result r = run(c.args, c.input, std::string(c.args).rfind("draw", 0) != 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(userFiles().empty()) << "a file was left behind";
    }
}

TEST_F(Cli, FractalizerOverAConstantColour) {
    write("net.rib",
          "Pattern \"testProbe\" \"const\" \"color tint\" [0.5 0.5 0.5]\n"
          "Pattern \"qnFractalizer\" \"frac\" \"reference color input\" [\"const:resultRGB\"]\n");
    const Result r = run("eval net.rib --show frac:resultRGB", "x,y,z\n0,0,0\n1,2,3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "frac:resultRGB.r,frac:resultRGB.g,frac:resultRGB.b\n"
              "0.357142866,0.357142866,0.357142866\n0.357142866,0.357142866,0.357142866\n");
    write("lonely.rib", "Pattern \"qnFractalizer\" \"frac\"\n");
    const Result lonely = run("eval lonely.rib --show frac:resultRGB", "x,y,z\n0,0,0\n");
    EXPECT_EQ(lonely.status, 3);
    EXPECT_NE(lonely.err.find("node 'frac' (qnFractalizer) returned status -1"), std::string::npos)
        << lonely.err;
}

TEST_F(Cli, EachConditionExampleRoutesItsBranch) {
    // One switch per text; inputA is the x of each point, so each row tests one value.
    struct Example {
        const char* text;
        std::vector<std::pair<float, bool>> at;
    };
    const Example examples[] = {
        {"<0.5", {{0.4f, true}, {0.5f, false}}},
        {"<=0.5", {{0.5f, true}}},
        {"==0.25", {{0.25f, true}, {0.5f, false}}},
        {"!=0.25", {{0.25f, false}, {0.5f, true}}},
        {" < 0.5 ", {{0.4f, true}, {0.5f, false}}},
        {">0.2&&<0.8", {{0.1f, true}}},
        {"(>0.2&&<0.8)", {{0.1f, false}, {0.5f, true}}},
        {"<0.1||>0.9", {{0.05f, true}, {0.95f, true}, {0.5f, false}}},
        {"(<0.1)||(>0.9)", {{0.05f, true}, {0.95f, true}, {0.5f, false}}},
        {"(>0.2)&&(<0.8)", {{0.1f, true}, {0.9f, false}}},
        {"&&(>0.2)<0.8", {{0.1f, false}, {0.5f, true}, {0.9f, false}}},
        {"0.5", {{0.5f, false}}},
        {"", {{0.f, false}}},
        {"(>0.2&&<0.8", {{0.5f, true}}},
        {"<abc", {{0.f, false}}},
        {">1e99", {{1e30f, false}}},
        {"&&(&&(", {{0.f, false}}},
    };
    std::string rib =
        "Pattern \"testManifold\" \"m\"\nPattern \"testProbe\" \"yes\" \"color tint\" [1 1 1]\n";
    std::string outputs, points = "x,y,z\n";
    const std::vector<float> xs = {0.f, 0.05f, 0.1f, 0.25f, 0.4f, 0.5f, 0.9f, 0.95f, 1e30f};
    for (float x : xs) points += std::to_string(x) + ",0,0\n";
    for (std::size_t k = 0; k < std::size(examples); ++k) {
        std::string text;
        for (char ch : std::string(examples[k].text))
            text += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        rib += "Pattern \"qnConditionalSwitchC\" \"s" + std::to_string(k) +
               "\" \"reference float inputA\" \"m:resultX\" \"int condition\" 6 \"string "
               "conditionCustomInput\" \"" +
               text + "\" \"reference color conditionTrueOutput\" \"yes:resultRGB\"\n";
        outputs += " --show s" + std::to_string(k) + ":resultR";
    }
    write("net.rib", rib);
    write("points.csv", points);
    const Result r = run("eval net.rib --points points.csv" + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), xs.size() + 1);
    for (std::size_t k = 0; k < std::size(examples); ++k)
        for (const auto& [x, expected] : examples[k].at) {
            const std::size_t row =
                static_cast<std::size_t>(std::find(xs.begin(), xs.end(), x) - xs.begin()) + 1;
            std::vector<std::string> cells;
            std::stringstream ss(rows[row]);
            for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
            EXPECT_EQ(cells[k], expected ? "1" : "0") << '"' << examples[k].text << "\" at " << x;
        }
}

TEST_F(Cli, ExamplesMatchTheirReferenceImages) {
    // Every example, rendered as scripts/update-references.sh renders it, against the stored image.
    const fs::path examples = fs::path(TESSERA_SOURCE_DIR) / "examples";
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.path().extension() != ".rib") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        std::string extra;
        std::istringstream text(slurp(entry.path()));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("# render:", 0) == 0 && extra.empty()) extra = line.substr(9);
            // "# bake: SOURCE.rib TEXTURE.tx ARGS", as scripts/bake-textures.sh bakes it
            std::istringstream bake(line.rfind("# bake:", 0) == 0 ? line.substr(7) : "");
            std::string source, texture, args;
            if (!(bake >> source >> texture)) continue;
            std::getline(bake, args);
            const Result baked = run(
                "render '" + (examples / source).string() + "' -o " + texture + args, "", false);
            ASSERT_EQ(baked.status, 0) << baked.err;
        }
        const Result r = run("render '" + entry.path().string() + "' -o " + name +
                                 ".exr --size 48x48 --texture-path . " + extra,
                             "", false);
        ASSERT_EQ(r.status, 0) << r.err;
        const Image got = readImage(dir / (name + ".exr"));
        const Image want =
            readImage(fs::path(TESSERA_SOURCE_DIR) / "tests/reference" / (name + ".exr"));
        ASSERT_EQ(got.pixels.size(), want.pixels.size())
            << "no reference image: run scripts/update-references.sh";
        float worst = 0.f;
        for (std::size_t k = 0; k < got.pixels.size(); ++k)
            worst = std::max(worst, std::fabs(got.pixels[k] - want.pixels[k]));
        EXPECT_LE(worst, 1e-5f);
        // Within the tolerance, and more: the very bits of the reference. The fast paths and the
        // plain code (a build with reference paths) compute the same bits, so every build renders
        // the same image.
        std::size_t differentBits = 0;
        for (std::size_t k = 0; k < got.pixels.size(); ++k)
            differentBits += std::memcmp(&got.pixels[k], &want.pixels[k], sizeof(float)) != 0;
        EXPECT_EQ(differentBits, 0u) << "pixel values whose bits differ from the reference's";
        ++compared;
    }
    EXPECT_GE(compared, 10);
}
