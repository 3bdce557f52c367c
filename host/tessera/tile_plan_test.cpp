// The tile plan of a UDIM bake: which pixels each tile holds, the window of each UDIM, the file of
// each UDIM, and the property every engine relies on: a UDIM's tiles, rendered apart and put
// together, are the image one render of the whole gives, to the bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "render.h"
#include "tile_plan.h"

namespace {

using tessera::cli::Failure;
using tessera::cli::Tile;

bool sameTile(const Tile& a, const Tile& b) {
    return a.udim == b.udim && a.index == b.index && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 &&
           a.y1 == b.y1;
}

TEST(TilePlan, TilesCoverEachUdimRowByRowWithSmallerLastRowAndColumn) {
    // 100 pixels in tiles of 32: columns 0-32, 32-64, 64-96 and 96-100, so 4 x 4 = 16 tiles per
    // UDIM; index 5 is row 1, column 1; index 15 the last, 4 x 4 pixels.
    const std::vector<Tile> tiles = tessera::cli::planTiles({1012, 1001}, 100, 32);
    ASSERT_EQ(tiles.size(), 32u);
    const Tile expected[] = {
        {1012, 0, 0, 0, 32, 32},      {1012, 3, 96, 0, 100, 32}, {1012, 5, 32, 32, 64, 64},
        {1012, 15, 96, 96, 100, 100}, {1001, 0, 0, 0, 32, 32},   {1001, 12, 0, 96, 32, 100},
    };
    const std::size_t at[] = {0, 3, 5, 15, 16, 28};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_TRUE(sameTile(tiles[at[k]], expected[k])) << "tile " << at[k];
    // A tile larger than the image is the whole image.
    const std::vector<Tile> one = tessera::cli::planTiles({1001}, 48, 512);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(sameTile(one[0], {1001, 0, 0, 0, 48, 48}));
}

TEST(TilePlan, UdimsMapToUnitSquaresTenAcross) {
    // UDIM = 1001 + u + 10 v: 1001 is (0, 0); 1010 the last of the first row (9, 0); 1011 starts
    // the second row (0, 1); 1022 is (1, 2).
    const struct {
        int udim;
        float window[4];
    } cases[] = {
        {1001, {0, 0, 1, 1}}, {1010, {9, 0, 10, 1}}, {1011, {0, 1, 1, 2}}, {1022, {1, 2, 2, 3}}};
    for (const auto& c : cases) {
        float w[4];
        tessera::cli::udimWindow(c.udim, w);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(w[k], c.window[k]) << c.udim << " corner " << k;
    }
}

TEST(TilePlan, EachUdimHasItsFile) {
    EXPECT_EQ(tessera::cli::udimPath("out/tex.<UDIM>.tx", 1002), "out/tex.1002.tx");
    EXPECT_EQ(tessera::cli::udimPath("tex._MAPID_.tx", 1011), "tex.1011.tx");
}

TEST(TilePlan, BadPlansAreRefusedNamingTheValue) {
    const struct {
        std::vector<int> udims;
        int resolution, tile;
        std::string pattern, message;
    } cases[] = {
        {{1000}, 64, 32, "t.<UDIM>.tx", "UDIM 1000: expected 1001 to 9999"},
        {{1001, 1002, 1001}, 64, 32, "t.<UDIM>.tx", "udims: 1001 is given twice"},
        {{}, 64, 32, "t.<UDIM>.tx", "udims: expected at least one UDIM"},
        {{1001}, 0, 32, "t.<UDIM>.tx", "resolution: expected 1 to 65536 pixels, got 0"},
        {{1001}, 64, 0, "t.<UDIM>.tx", "tile: expected at least 1 pixel, got 0"},
        {{1001}, 64, 32, "t.tx", "'t.tx': expected <UDIM> or _MAPID_ in the name"},
    };
    for (const auto& c : cases) {
        try {
            tessera::cli::planTiles(c.udims, c.resolution, c.tile);
            tessera::cli::udimPath(c.pattern, c.udims.empty() ? 1001 : c.udims[0]);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Failure& f) {
            EXPECT_EQ(f.code, 2);
            EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
        }
    }
}

// Renders a real network on UDIM 1012's window, 45 x 45 pixels with 3 x 3 jittered samples:
// whole, then tile by tile in tiles of 16 (the last row and column 13 wide), put together.
TEST(TilePlan, TilesPutTogetherAreTheWholeRenderToTheBit) {
    tessera::cli::SessionOptions so;
    so.report = [](const std::string&) {};
    const tessera::cli::Session s = tessera::cli::openSession(
        std::string(TESSERA_SOURCE_DIR) + "/examples/fractalized_worley.rib", so);
    tessera::cli::Picture p;
    p.width = p.height = 45, p.samples = 3;
    tessera::cli::udimWindow(1012, p.window);
    tessera::host::RunResult result;
    const std::vector<float> whole = tessera::cli::renderPicture(s, "", p, &result);
    std::vector<float> joined(whole.size(), -1.f);
    for (const Tile& t : tessera::cli::planTiles({1012}, 45, 16)) {
        tessera::cli::Picture part = p;
        const int region[4] = {t.x0, t.y0, t.x1, t.y1};
        std::memcpy(part.region, region, sizeof region);
        const std::vector<float> pixels = tessera::cli::renderPicture(s, "", part, &result);
        const int w = t.x1 - t.x0;
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * (t.y1 - t.y0) * 3));
        for (int y = t.y0; y < t.y1; ++y)
            std::memcpy(&joined[static_cast<std::size_t>((y * 45 + t.x0) * 3)],
                        &pixels[static_cast<std::size_t>((y - t.y0) * w * 3)],
                        static_cast<std::size_t>(w * 3) * sizeof(float));
    }
    EXPECT_EQ(std::memcmp(joined.data(), whole.data(), whole.size() * sizeof(float)), 0);
    // The pattern varies over the image, so a tile in the wrong place could not match.
    EXPECT_NE(whole[0], whole[whole.size() / 2]);
}

TEST(TilePlan, ARegionOutsideTheImageIsRefused) {
    tessera::cli::SessionOptions so;
    so.report = [](const std::string&) {};
    const tessera::cli::Session s =
        tessera::cli::openSession(std::string(TESSERA_SOURCE_DIR) + "/examples/gray_cells.rib", so);
    tessera::cli::Picture p;
    p.width = p.height = 8;
    const int outside[4] = {4, 0, 9, 8};
    std::memcpy(p.region, outside, sizeof outside);
    tessera::host::RunResult result;
    try {
        tessera::cli::renderPicture(s, "", p, &result);
        ADD_FAILURE() << "a region past the image's right edge rendered";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, 2);
        EXPECT_NE(std::string(f.what()).find("region 4 0 9 8: expected pixels inside the 8x8"),
                  std::string::npos)
            << f.what();
    }
}

}  // namespace
