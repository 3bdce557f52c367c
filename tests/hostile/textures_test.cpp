// Damaged and hostile textures: a truncated file, a header that claims a huge image, UDIM lookups
// far outside the int range, an atlas with no tiles. Each gives the missing colour where it
// cannot give the image's, and says which file and why.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "memory_support.h"
#include "support.h"
#include "texture_support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::stringParam;

namespace {

// One layer of the texture node, not rotated, scaled or shifted: the layer reads (s, t) = (x, y).
std::vector<test::NodeSpec> plainLookup(const std::string& file, int atlasStyle = 0) {
    return {{"qnPxrTextureFractalizer",
             "t",
             {stringParam("filename", file), intParam("atlasStyle", {double(atlasStyle)}),
              intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
              floatParam("fracOffset", {0})}}};
}

struct Lookup {
    std::vector<float> rgb;
    std::vector<std::pair<std::string, int>> messages;
};

Lookup lookUp(const std::string& file, const std::vector<RtPoint3>& P, int atlasStyle = 0) {
    host::Host h(test::testSearchPath());
    const auto net = test::makeNetwork(plainLookup(file, atlasStyle), h);
    host::RunOptions options;
    options.threads = 1;
    Lookup l;
    l.rgb = test::evaluate(*net, {"t:resultRGB"}, P, options)[0];
    l.messages = h.messages().messages();
    return l;
}

bool saysSo(const Lookup& l, const std::string& text) {
    for (const auto& m : l.messages)
        if (m.first.find(text) != std::string::npos) return true;
    return false;
}

class HostileTextures : public test::TextureFolder {};

}  // namespace

// A tiled texture cut short, within its largest level, at two places (its tiles, zip-compressed,
// hold 128 * 128 * 3 floats of 17 values; the smaller levels follow). Once a read fails the file
// cannot be trusted: every
// point takes the missing colour, as for a file that is not there, never values read from what
// is missing; and one message names the file.
TEST_F(HostileTextures, ATruncatedTextureGivesTheMissingColour) {
    const auto whole = dir / "whole.tx";
    test::writeTexture(whole, 128, 128, 3, [](int x, int y, int c) {
        return float((x * 7 + y * 13 + c * 5) % 17) / 16.f;
    });
    const auto P = test::gridPoints(16, 1.f / 16.f, {0.5f / 16.f, 0.5f / 16.f, 0.f});
    const Lookup absent = lookUp((dir / "absent.tx").string(), P);
    const Lookup intact = lookUp(whole.string(), P);
    ASSERT_NE(intact.rgb, absent.rgb);
    const std::string bytes = cli::slurp(whole);
    for (const double kept : {0.15, 0.3}) {
        SCOPED_TRACE(kept);
        const auto cut = dir / ("cut" + std::to_string(int(kept * 100)) + ".tx");
        std::ofstream(cut, std::ios::binary)
            << bytes.substr(0, static_cast<std::size_t>(bytes.size() * kept));
        const Lookup l = lookUp(cut.string(), P);
        EXPECT_EQ(l.rgb, absent.rgb);
        EXPECT_TRUE(saysSo(l, "texture '" + cut.string() + "' cannot be read ("));
    }
}

namespace {

// The CRC of a PNG chunk (type and data), bit by bit.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string bigEndian(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

std::string chunk(const std::string& typeAndData) {
    return bigEndian(static_cast<std::uint32_t>(typeAndData.size() - 4)) + typeAndData +
           bigEndian(crc32(typeAndData));
}

// A PNG that is a header and nothing more: width x height RGB, 8 bits, and one image data chunk
// of an empty zlib stream, where its pixels should begin.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    const std::string ihdr =
        "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat = "IDAT" + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) + chunk(idat) + chunk("IEND");
}

}  // namespace

// A 77-byte file whose header claims 30000 x 30000 RGB pixels: read whole as floats that is
// 30000^2 * 3 * 4 = 10.8e9 bytes, 10 GB (10.06 GiB), past the 2 GB an untiled texture may take.
// It is refused when it is opened, before any pixel is read (the run is capped at 1 GB, which
// reading it would overrun), with the reason; the points take the missing colour.
TEST_F(HostileTextures, AHugeHeaderIsRefusedEarlyWithTheReason) {
    if (hostile::sanitized()) GTEST_SKIP() << "an address-space cap cannot bind a sanitizer";
    std::ofstream(dir / "huge.png", std::ios::binary) << pngHeader(30000, 30000);
    std::ofstream(dir / "net.rib")
        << "Pattern \"qnPxrTextureFractalizer\" \"t\" \"string filename\" [\"huge.png\"] "
           "\"int fracLayers\" [1]\n";
    std::ofstream(dir / "p.csv") << "x,y,z\n0.25,0.5,0\n";
    const cli::Result r = hostile::runCapped(
        dir, {"eval", "net.rib", "--points", "p.csv", "--show", "t:resultRGB"}, hostile::kGiB);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "t:resultRGB.r,t:resultRGB.g,t:resultRGB.b\n1,0,1\n");
    EXPECT_NE(r.err.find("huge.png': its header claims 30000x30000 pixels of 3 channels, "
                         "10 GB to read untiled, more than 2.0 GB; refused (make it a tiled "
                         "texture, or raise TESSERA_MAX_TEXTURE_MB)\n"),
              std::string::npos)
        << r.err;
}

// A UDIM atlas of one tile, 1001 (u and v from 0 to 1), of one colour. s = 3e9 lies in no tile
// (its tile's int number used to wrap round to 1001): it takes the missing colour.
TEST_F(HostileTextures, AUdimLookupFarOutsideTheAtlasIsMissing) {
    test::writeConstantTexture(dir / "tiles.1001.tx", {0.25f, 0.5f, 0.75f});
    const std::vector<RtPoint3> P{{0.5f, 0.5f, 0.f}, {3e9f, 0.5f, 0.f}};
    const Lookup l = lookUp((dir / "tiles._MAPID_.tx").string(), P, 1);
    const Lookup absent = lookUp((dir / "none.tx").string(), P);
    const std::vector<float> tile(l.rgb.begin(), l.rgb.begin() + 3);
    EXPECT_NE(tile, std::vector<float>(absent.rgb.begin(), absent.rgb.begin() + 3));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(l.rgb[3 + c], absent.rgb[3 + c]);
}

// An atlas whose name matches no file: the missing colour, and a message that says so.
TEST_F(HostileTextures, AnAtlasWithNoTilesSaysSo) {
    const std::string name = (dir / "none._MAPID_.tx").string();
    const Lookup l = lookUp(name, {{0.5f, 0.5f, 0.f}}, 1);
    EXPECT_EQ(l.rgb, (std::vector<float>{1.f, 0.f, 1.f}));
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_EQ(l.messages[0].first, "PxrTexture found no tiles of the atlas \"" + name + "\"");
}
