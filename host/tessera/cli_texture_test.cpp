// tessera with textures: files made by oiiotool and by tessera itself (render -o X.tx), read
// back by qnPxrTextureFractalizer; the texture search path, user options and indirect batches
// from the command line.
#include <cmath>

#include "cli_support.h"

using namespace cli;

namespace {

// The numbers of a CSV answer, row by row, without the header.
std::vector<std::vector<float>> numbers(const std::string& csv) {
    std::vector<std::vector<float>> rows;
    const std::vector<std::string> all = lines(csv);
    for (std::size_t k = 1; k < all.size(); ++k) {
        std::vector<float> row;
        std::istringstream in(all[k]);
        for (std::string cell; std::getline(in, cell, ',');) row.push_back(std::stof(cell));
        rows.push_back(row);
    }
    return rows;
}

const char* kNeutral = "\"int fracLayers\" [1] \"float fracRotation\" [0] \"float fracOffset\" [0]";

std::string textureNet(const std::string& file, const std::string& extra = "") {
    return std::string("Pattern \"qnPxrTextureFractalizer\" \"tex\" \"string filename\" [\"") +
           file + "\"] " + extra + "\n";
}

}  // namespace

TEST_F(Cli, AConstantTextureFromOiiotoolComesBackExactly) {
    const std::string make = "cd '" + dir.string() +
                             "' && oiiotool --pattern constant:color=0.25,0.5,0.75 16x16 3 "
                             "-d float -otex const.tx > /dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "oiiotool (openimageio-tools) is needed";
    write("neutral.rib", textureNet("const.tx", kNeutral));
    write("layered.rib", textureNet("const.tx") +
                             "Pattern \"qnPxrTextureFractalizer\" \"gain\" \"string filename\" "
                             "[\"const.tx\"] \"int fracType\" [1]\n");
    const std::string points = "x,y,z\n0.1,0.2,0\n0.73,0.91,0\n";
    const Result r =
        run("eval neutral.rib --show tex:resultRGB --show tex:resultR --show tex:resultG "
            "--show tex:resultB --show tex:resultA",
            points);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& row : numbers(r.out))  // three channels: alpha is channel 0
        EXPECT_EQ(row, (std::vector<float>{0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f}));

    // Layered at the defaults: weights 1, 1, 0.5 whatever the colour, 1.1 c; by the gain law
    // weights 1, 0.5, 0.25: (2 + 1.5 + 1.25) / 2 / 1.75 = 1.3571429 c.
    const Result l = run("eval layered.rib --show tex:resultRGB --show gain:resultRGB", points);
    ASSERT_EQ(l.status, 0) << l.err;
    for (const auto& row : numbers(l.out)) {
        const float expected[6] = {0.275f, 0.55f, 0.825f, 0.33928572f, 0.67857143f, 1.0178571f};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(row[std::size_t(k)], expected[k], 2e-7f) << k;
    }
}

TEST_F(Cli, ANetworkBakedToATextureReadsBack) {
    write("marble.rib",
          "Pattern \"qnMarble\" \"slab\" \"float xPeriod\" [1.5] \"float yPeriod\" [2.5]\n");
    const Result baked = run("render marble.rib -o marble.tx --size 64x64");
    ASSERT_EQ(baked.status, 0) << baked.err;
    auto in = OIIO::ImageInput::open((dir / "marble.tx").string());
    ASSERT_TRUE(in);
    EXPECT_GT(in->spec().tile_width, 0) << "tiled";
    int levels = 0;
    while (in->seek_subimage(0, levels)) ++levels;
    EXPECT_EQ(levels, 7) << "mip-mapped from 64 down to 1";
    in.reset();

    // Pixel (i, j) of the bake is the point ((i + 0.5) / 64, 1 - (j + 0.5) / 64); read back
    // there (t inverted, the finest level at radius 0) it is that texel.
    std::string points = "x,y,z\n";
    for (int j = 1; j < 64; j += 9)
        for (int i = 2; i < 64; i += 7) {
            char row[64];
            std::snprintf(row, sizeof row, "%.9g,%.9g,0\n", (i + 0.5) / 64, 1 - (j + 0.5) / 64);
            points += row;
        }
    write("read.rib", textureNet("marble.tx", kNeutral));
    const Result own = run("eval marble.rib --show slab:resultF", points);
    const Result back = run("eval read.rib --show tex:resultR", points);
    ASSERT_EQ(own.status, 0) << own.err;
    ASSERT_EQ(back.status, 0) << back.err;
    const auto a = numbers(own.out), b = numbers(back.out);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 40u);
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k][0], b[k][0], 1e-5f) << "point " << k;

    EXPECT_EQ(run("render marble.rib -o marble.tex").status, 1);  // not a format written here
}

TEST_F(Cli, BakeOptionsAreRecordedInTheTextureAndHonoured) {
    // Marble varies along x, so the texels of one row differ.
    write("marble.rib", "Pattern \"qnMarble\" \"slab\" \"float xPeriod\" [0.7]\n");
    ASSERT_TRUE(succeeded(
        run("render marble.rib -o half.tx --size 16x16 --data-format half --wrap clamp")));
    ASSERT_TRUE(succeeded(run("render marble.rib -o rgb.tx --size 16x16 --show slab:resultRGB")));
    struct Header {
        const char* file;
        int channels;
        OIIO::TypeDesc format;
        const char* wrap;
    };
    // A float output is one channel; a colour three. maketx records "s,t".
    for (const Header& h : {Header{"half.tx", 1, OIIO::TypeDesc::HALF, "clamp,clamp"},
                            Header{"rgb.tx", 3, OIIO::TypeDesc::FLOAT, "periodic,periodic"}}) {
        SCOPED_TRACE(h.file);
        auto in = OIIO::ImageInput::open((dir / h.file).string());
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_EQ(spec.nchannels, h.channels);
        EXPECT_EQ(spec.format, h.format);
        EXPECT_EQ(spec.get_string_attribute("wrapmodes"), h.wrap);
        EXPECT_EQ(spec.get_int_attribute("Exif:ColorSpace"), 65535) << "uncalibrated: not sRGB";
        EXPECT_NE(spec.get_string_attribute("ImageDescription").find("linear"), std::string::npos);
    }

    // The one-channel texture reads back as grey, each channel the value baked (to half's
    // precision: 11 significant bits, under 1e-3 for values in [0, 1]). Nearest texels: pixel
    // (i, 8) of the bake is the point ((i + 0.5) / 16, 1 - 8.5 / 16), t inverted on reading.
    const std::string nearest = std::string(kNeutral) + " \"int filter\" [0]";
    write("grey.rib", textureNet("half.tx", nearest));
    std::string points = "x,y,z\n";
    for (int i = 0; i < 16; i += 3) points += std::to_string((i + 0.5) / 16) + ",0.46875,0\n";
    const Result own = run("eval marble.rib --show slab:resultF", points);
    const Result grey = run("eval grey.rib --show tex:resultRGB", points);
    ASSERT_EQ(grey.status, 0) << grey.err;
    const auto a = numbers(own.out), b = numbers(grey.out);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(b[k][0], a[k][0], 1e-3f) << k;
        EXPECT_EQ(b[k][1], b[k][0]) << k;
        EXPECT_EQ(b[k][2], b[k][0]) << k;
    }

    // Beyond the right edge (s = 1.25): the clamped texture gives its last column (s = 15.5 /
    // 16), the periodic one the column at s = 0.25.
    write("rgb.rib", textureNet("rgb.tx", nearest));
    const std::string edge = "x,y,z\n1.25,0.46875,0\n0.96875,0.46875,0\n0.25,0.46875,0\n";
    const auto clamped = numbers(run("eval grey.rib --show tex:resultR", edge).out);
    const auto repeated = numbers(run("eval rgb.rib --show tex:resultR", edge).out);
    ASSERT_EQ(clamped.size(), 3u);
    ASSERT_EQ(repeated.size(), 3u);
    ASSERT_NE(clamped[1], clamped[2]) << "the two columns differ";
    EXPECT_EQ(clamped[0], clamped[1]);
    EXPECT_EQ(repeated[0], repeated[2]);

    // Unknown values, and bake options for an image that is not a texture, are usage errors.
    const struct {
        const char* args;
        const char* message;
    } wrong[] = {
        {"-o x.tx --data-format double", "--data-format expects half or float, got 'double'"},
        {"-o x.tx --wrap repeat", "--wrap expects periodic, clamp, black or mirror, got 'repeat'"},
        {"-o x.exr --wrap clamp", "--wrap applies to a texture bake: expected -o NAME.tx"},
        {"-o x.png --data-format half", "--data-format applies to a texture bake"},
    };
    for (const auto& w : wrong) {
        const Result r = run(std::string("render marble.rib --size 8x8 ") + w.args);
        EXPECT_EQ(r.status, 2) << w.args;
        EXPECT_NE(r.err.find(w.message), std::string::npos) << r.err;
    }
}

TEST_F(Cli, TexturePathOptionsAndIndirectBatches) {
    fs::create_directories(dir / "maps");
    write("bake.rib", "Pattern \"qnGrayCells\" \"cells\" \"float frequency\" [16]\n");
    ASSERT_TRUE(succeeded(run("render bake.rib -o maps/cells.tx --size 32x32")));
    const std::string points = "x,y,z,radius\n0.31,0.47,0,0.001\n0.62,0.18,0,0.001\n";
    write("net.rib", textureNet("cells.tx", kNeutral));

    // Found along --texture-path, or the network's own searchpath; otherwise the missing colour.
    const Result lost = run("eval net.rib --show tex:resultRGB", points);
    ASSERT_EQ(lost.status, 0) << lost.err;
    EXPECT_EQ(numbers(lost.out)[0], (std::vector<float>{1.f, 0.f, 1.f}));
    EXPECT_NE(lost.err.find("PxrTexture could not open \"cells.tx\""), std::string::npos);
    const Result found = run("eval net.rib --show tex:resultRGB --texture-path maps", points);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(numbers(found.out)[0], numbers(lost.out)[0]);
    write("searched.rib", "Option \"searchpath\" \"string texture\" [\"maps:@\"]\n" +
                              textureNet("cells.tx", kNeutral));
    EXPECT_EQ(run("eval searched.rib --show tex:resultRGB", points).out, found.out);

    // A maximum resolution of 2 raises every width to 0.25: the cells blur.
    const Result coarse =
        run("eval net.rib --show tex:resultRGB --texture-path maps --option maxtextureresolution=2",
            points);
    ASSERT_EQ(coarse.status, 0) << coarse.err;
    EXPECT_NE(coarse.out, found.out);
    const Result bad = run("eval net.rib --show tex:resultRGB --option texturemipbias=0.5", points);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("texturemipbias"), std::string::npos) << bad.err;

    // Nearest texels between cells' centres; an indirect batch filters (filter 1) instead,
    // unless optimizeIndirect is off.
    const std::string between = "x,y,z\n0.5,0.5,0\n0.25,0.75,0\n";
    write("nearest.rib", textureNet("cells.tx", std::string(kNeutral) + " \"int filter\" [0]"));
    write("kept.rib",
          textureNet("cells.tx",
                     std::string(kNeutral) + " \"int filter\" [0] \"int optimizeIndirect\" [0]"));
    const std::string eval = " --show tex:resultRGB --texture-path maps";
    const Result direct = run("eval nearest.rib" + eval, between);
    const Result indirect = run("eval nearest.rib --indirect" + eval, between);
    const Result kept = run("eval kept.rib --indirect" + eval, between);
    ASSERT_EQ(indirect.status, 0) << indirect.err;
    EXPECT_NE(indirect.out, direct.out);
    EXPECT_EQ(kept.out, direct.out);
}

TEST_F(Cli, TextureExamplesAreTheSameOnAnyNumberOfThreads) {
    const fs::path examples = fs::path(TESSERA_SOURCE_DIR) / "examples";
    for (const char* name : {"texture_layered_marble", "texture_udim_tiles"}) {
        SCOPED_TRACE(name);
        std::string extra;
        std::istringstream text(slurp(examples / (std::string(name) + ".rib")));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("# render:", 0) == 0) extra = line.substr(9);
            std::istringstream bake(line.rfind("# bake:", 0) == 0 ? line.substr(7) : "");
            std::string source, texture, args;
            if (!(bake >> source >> texture)) continue;
            std::getline(bake, args);
            ASSERT_EQ(
                run("render '" + (examples / source).string() + "' -o " + texture + args, "", false)
                    .status,
                0);
        }
        const std::string render = std::string("render '") + (examples / name).string() +
                                   ".rib' --size 64x64 --batch 300 --texture-path . " + extra;
        ASSERT_EQ(run(render + " -o one.exr --threads 1", "", false).status, 0);
        ASSERT_EQ(run(render + " -o two.exr --threads 2", "", false).status, 0);
        const Image one = readImage(dir / "one.exr"), two = readImage(dir / "two.exr");
        ASSERT_EQ(one.pixels.size(), 64u * 64u * 3u);
        EXPECT_EQ(one.pixels, two.pixels);
    }
}

TEST_F(Cli, InfoOfTheTextureNode) {
    const Result r = run("info qnPxrTextureFractalizer --raw");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2u + 53u);  // the file, the header, the table
    EXPECT_NE(rows[2 + 26].find("color            6     -1  biasA"), std::string::npos) << rows[28];
    EXPECT_NE(rows[2 + 27].find("color            6     -1  gainA"), std::string::npos) << rows[29];
    EXPECT_NE(rows[2 + 52].find("fracErosion"), std::string::npos);
}

// An EXR's compression is the one asked for, recorded in its header, zips when none is asked
// for; every lossless one gives back the same pixels. Several outputs (layers) take it too.
// An EXR holds the render and nothing of the moment it was made: two renders of a network give
// the same bytes, and the image written to stdout (through memory, where the writer seeks back to
// fill in its table of line offsets) is the file's, byte for byte. 40 rows in one compressed
// block each (zips) make that table 40 entries long.
TEST_F(Cli, AnExrIsTheSameBytesEachTimeAndOnStdout) {
    write("marble.rib", "Pattern \"qnMarble\" \"slab\" \"float xPeriod\" [0.7]\n");
    ASSERT_EQ(run("render marble.rib -o one.exr --size 24x40").status, 0);
    ASSERT_EQ(run("render marble.rib -o two.exr --size 24x40").status, 0);
    const Result piped = run("render marble.rib -o - --format exr --size 24x40");
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::string one = slurp(dir / "one.exr");
    ASSERT_EQ(one.substr(0, 4), "\x76\x2f\x31\x01");  // OpenEXR's magic number
    EXPECT_EQ(slurp(dir / "two.exr"), one);
    EXPECT_EQ(piped.out, one);
}

TEST_F(Cli, ExrCompressionIsChosenAndRecorded) {
    write("marble.rib", "Pattern \"qnMarble\" \"slab\" \"float xPeriod\" [0.7]\n");
    const struct {
        const char* options;
        const char* file;
        const char* recorded;
    } cases[] = {
        {"", "default.exr", "zips"},
        {"--compression none", "none.exr", "none"},
        {"--compression piz", "piz.exr", "piz"},
        {"--compression rle --show slab:resultF --show slab:resultRGB", "layers.exr", "rle"},
    };
    const Image plain = [&] {
        EXPECT_EQ(run("render marble.rib -o plain.exr --size 24x16 --compression zip").status, 0);
        return readImage(dir / "plain.exr");
    }();
    ASSERT_EQ(plain.pixels.size(), 24u * 16u * 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r =
            run(std::string("render marble.rib --size 24x16 -o ") + c.file + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        auto in = OIIO::ImageInput::open((dir / c.file).string());
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().get_string_attribute("compression"), c.recorded);
        if (std::string(c.file) != "layers.exr") {
            EXPECT_EQ(readImage(dir / c.file).pixels, plain.pixels);
        }
    }
}
