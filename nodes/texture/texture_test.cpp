// The host's texture service on real files made at test time, the atlas lookup of the texture
// node on top of it, the filter-width adjustment, and the render options that drive it.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "network_file.h"
#include "support.h"
#include "texture_atlas.h"
#include "texture_support.h"

using namespace tessera;
using host::TextureService;
using test::writeConstantTexture;
using test::writeTexture;
namespace fs = std::filesystem;

namespace {

// The fixture adds a one-point lookup and a path helper to the folder fixture. The tests write
// small textures into dir, read them back through a service of their own and compare the result
// with the values they wrote.
class TextureServiceTest : public test::TextureFolder {
protected:
    // One lookup of nchannels at (s, t) with width w.
    std::vector<float> at(TextureService& service, const std::string& name, RtFloat2 st,
                          RixTexture::TxParams params = {}, int atlasStyle = 0, float w = 0.f,
                          int* status = nullptr) {
        RixTexture::TxInfo info;
        const int opened =
            service.TextureOpen(RtUString::UstrMakeUnique(name.c_str()), atlasStyle, &info);
        // status first takes the result of the open and, if that succeeded, is overwritten by the
        // result of the lookup. After a failed open it therefore still holds the open's code.
        if (status) *status = opened;
        // The -1 fill is a value that none of the test textures contain. A caller that gets -1
        // back knows that nothing was written, which a fill of 0 could not show, because 0 is also
        // what absent channels read as.
        std::vector<float> out(static_cast<std::size_t>(params.nchannels), -1.f);
        // Nothing was opened here, so nothing is released; TextureRelease pairs with a successful
        // open.
        if (opened != 0) return out;
        // The single point and its width are passed by address as arrays of length one. The last
        // argument is null because this helper has no use for the per-point flags.
        const int looked = service.TextureLookup2(&info, params, 1, &st, &w, out.data(), nullptr);
        if (status) *status = looked;
        service.TextureRelease(&info);
        return out;
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Starts from the default parameters, so filter, blur and inversion stay as the service's
// interface sets them unless a test changes them afterwards.
RixTexture::TxParams channels(int n, int first = 0) {
    RixTexture::TxParams p;
    p.nchannels = n, p.firstchannel = first;
    return p;
}

}  // namespace

TEST_F(TextureServiceTest, OpenDescribesTheFile) {
    writeConstantTexture(dir / "grey8.tx", {0.5f}, OIIO::TypeDesc::UINT8);
    writeConstantTexture(dir / "rgba.tx", {0.1f, 0.2f, 0.3f, 0.4f});
    TextureService service;
    const struct {
        std::string name;
        int status, channels, format;
    } cases[] = {
        {file("grey8.tx"), 0, 1, 1},
        {file("rgba.tx"), 0, 4, 4},
        {file("absent.tx"), 1, 0, 0},
        {dir.string(), 1, 0, 0},  // a folder is no texture
    };
    for (const auto& c : cases) {
        // A new info for each case keeps the values of an earlier open out of the checks. After a
        // failed open nchannels must read 0, while width and formats are checked only on success.
        RixTexture::TxInfo info;
        EXPECT_EQ(service.TextureOpen(RtUString::UstrMakeUnique(c.name.c_str()), 0, &info),
                  c.status)
            << c.name;
        EXPECT_EQ(info.nchannels, c.channels) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(info.width, 8);
            // A fatal check, because the next line reads through the pointer.
            ASSERT_NE(info.formats, nullptr);
            EXPECT_EQ(info.formats[0], c.format) << c.name;
        }
    }
}

TEST_F(TextureServiceTest, SearchPathInOrderThenTheNameAsGiven) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    writeConstantTexture(dir / "a" / "both.tx", {0.25f});
    writeConstantTexture(dir / "b" / "both.tx", {0.75f});
    writeConstantTexture(dir / "b" / "onlyb.tx", {0.5f});
    TextureService service;
    // The expected -1 is the fill value from at(), so it means that the open failed and no lookup
    // took place.
    EXPECT_EQ(at(service, "both.tx", {0.5f, 0.5f})[0], -1.f);  // not in the working folder
    // Both folders hold both.tx, so the 0.25 from folder a shows that the first match wins.
    // onlyb.tx is absent from a and is found by going on to b.
    service.setSearchPath({file("a"), file("b")});
    EXPECT_EQ(at(service, "both.tx", {0.5f, 0.5f})[0], 0.25f);
    EXPECT_EQ(at(service, "onlyb.tx", {0.5f, 0.5f})[0], 0.5f);
    EXPECT_EQ(at(service, file("b/both.tx"), {0.5f, 0.5f})[0], 0.75f);  // absolute: as given
    // The new list replaces the old one and must also affect a name that has been opened before:
    // both.tx gave 0.25 from folder a and now has to give 0.75. Remembering a resolved file by its
    // name alone, across a change of path, would fail here.
    service.setSearchPath({file("b")});
    EXPECT_EQ(at(service, "both.tx", {0.5f, 0.5f})[0], 0.75f);
}

TEST_F(TextureServiceTest, ChannelsFromTheFirstOneAsked) {
    // Channels past the file's read as 0, also when the first one asked is past them (a
    // first channel of 4 or 7 on this file once stopped the process inside OpenImageIO).
    writeConstantTexture(dir / "rgba.tx", {0.125f, 0.25f, 0.375f, 0.625f});
    TextureService service;
    // The texel values are multiples of 1/8 and so exact in float, which allows whole vectors to
    // be compared with ==. For count 3 from channel 2, channels 2 and 3 give 0.375 and 0.625, and
    // channel 4, past the end, gives 0. A negative first channel also reads as 0.
    const struct {
        int count, first;
        std::vector<float> expected;
    } cases[] = {
        {3, 0, {0.125f, 0.25f, 0.375f}},
        {3, 1, {0.25f, 0.375f, 0.625f}},
        {1, 3, {0.625f}},
        {3, 2, {0.375f, 0.625f, 0.f}},
        {3, 4, {0.f, 0.f, 0.f}},
        {1, 7, {0.f}},
        {1, -1, {0.f}},
    };
    // The file is constant, so the point (0.3, 0.6) has no influence on the result. As at() fills
    // with -1, an expected 0 proves that the service wrote the zero itself.
    for (const auto& c : cases)
        EXPECT_EQ(at(service, file("rgba.tx"), {0.3f, 0.6f}, channels(c.count, c.first)),
                  c.expected)
            << c.count << " from " << c.first;
}

TEST_F(TextureServiceTest, FiltersByWidthBlurAndInvertsT) {
    // 16 x 16 texels: the top half (rows 0-7, t < 0.5) is 1, the bottom half 0; within each half
    // texels alternate 0.25 and 0.75 from column to column.
    writeTexture(dir / "halves.tx", 16, 16, 1, [](int, int y, int) { return y < 8 ? 1.f : 0.f; });
    // Neighbouring columns average to (0.25 + 0.75) / 2 = 0.5, a value no single texel has. A
    // result of 0.5 can therefore only come from filtering across columns.
    writeTexture(dir / "columns.tx", 16, 16, 1,
                 [](int x, int, int) { return x % 2 ? 0.75f : 0.25f; });
    TextureService service;
    RixTexture::TxParams nearest = channels(1);
    // With this filter the lookups below expect exactly 0 or 1. Their t values fall near rows 4
    // and 12, far from the edge between the halves at row 8.
    nearest.filter = 0;
    RixTexture::TxParams inverted = nearest;
    // Inversion reads at 1 - t: 0.25 becomes 0.75, in the bottom half, which is 0, and 0.75
    // becomes 0.25, in the top half, which is 1.
    inverted.invertT = true;
    EXPECT_EQ(at(service, file("halves.tx"), {0.5f, 0.25f}, nearest)[0], 1.f);
    EXPECT_EQ(at(service, file("halves.tx"), {0.5f, 0.25f}, inverted)[0], 0.f);
    EXPECT_EQ(at(service, file("halves.tx"), {0.5f, 0.75f}, inverted)[0], 1.f);

    // Column 2 (s in [2/16, 3/16)) is 0.25 at the finest level; a width of the whole texture
    // or a blur of it reads the average, 0.5.
    const RtFloat2 column2{2.5f / 16.f, 0.5f};
    RixTexture::TxParams box = channels(1);
    // The point is the centre of texel 2, so a lookup of width 0 has no share of the 0.75
    // neighbours.
    EXPECT_FLOAT_EQ(at(service, file("columns.tx"), column2, box, 0, 0.f)[0], 0.25f);
    EXPECT_NEAR(at(service, file("columns.tx"), column2, box, 0, 1.f)[0], 0.5f, 1e-6f);
    // The parameters hold pointers to blur values, so this variable has to live until the lookup
    // is done. One float serves both directions.
    const float blur = 1.f;
    box.sblur = box.tblur = &blur;
    // Not varying means one blur value for the whole batch; otherwise the pointer would have to
    // lead to one value for each point.
    box.sblurVarying = box.tblurVarying = false;
    EXPECT_NEAR(at(service, file("columns.tx"), column2, box, 0, 0.f)[0], 0.5f, 1e-6f);
}

TEST_F(TextureServiceTest, AtlasStylesResolveEachTile) {
    // Three tiles of a 2 x 2 atlas, each of one value: (u, v) = (0, 0) 0.1, (1, 0) 0.2,
    // (0, 1) 0.3; (1, 1) is missing.
    const struct {
        // The styles differ in how a tile is numbered. For the tile (u, v) = (0, 1), style 1 uses
        // 1001 + u + 10 * v = 1011, style 2 counts from one and gives u1_v2, and style 3 counts
        // from zero and gives u0_v1.
        int style;
        const char* name;
        std::vector<std::string> files;
    } styles[] = {
        {1, "udim._MAPID_.tx", {"udim.1001.tx", "udim.1002.tx", "udim.1011.tx"}},
        {2, "mudbox_MAPID_.tx", {"mudbox_u1_v1.tx", "mudbox_u2_v1.tx", "mudbox_u1_v2.tx"}},
        {3, "zbrush_MAPID_.tx", {"zbrush_u0_v0.tx", "zbrush_u1_v0.tx", "zbrush_u0_v1.tx"}},
    };
    // values, the files of each style and the first three points share one order, so entry k of
    // each belongs to the same tile.
    const float values[] = {0.1f, 0.2f, 0.3f};
    // The whole part of a coordinate selects the tile and the fraction is the place inside it:
    // (1.5, 0.25) is tile (1, 0) at (0.5, 0.25). The last point falls in the missing tile (1, 1).
    const RtFloat2 points[] = {{0.5f, 0.5f}, {1.5f, 0.25f}, {0.25f, 1.5f}, {1.5f, 1.5f}};
    for (const auto& s : styles) {
        SCOPED_TRACE(s.name);
        for (int k = 0; k < 3; ++k)
            writeConstantTexture(dir / s.files[std::size_t(k)], {values[k]});
        TextureService service;
        // The atlas name has no folder, so its tiles can be found only through the search path.
        service.setSearchPath({dir.string()});
        RixTexture::TxInfo info;
        ASSERT_EQ(service.TextureOpen(RtUString::UstrMakeUnique(s.name), s.style, &info), 0);
        EXPECT_EQ(info.nchannels, 1);
        // Results and flags start at -1, which is neither a tile value nor a flag, so an entry the
        // service left alone would show up.
        float out[4] = {-1.f, -1.f, -1.f, -1.f}, w[4] = {0.f, 0.f, 0.f, 0.f};
        int flags[4] = {-1, -1, -1, -1};
        // One point without a tile is enough for the status 1, yet the other three points still
        // get their values. What is written for the missing point is not checked.
        EXPECT_EQ(service.TextureLookup2(&info, channels(1), 4, points, w, out, flags), 1);
        EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(values, values + 3));
        EXPECT_EQ(std::vector<int>(flags, flags + 4), (std::vector<int>{0, 0, 0, 1}));
        // The service keeps the flags of the last lookup itself as well, in the same form as in
        // the caller's array: 0 for a point that was found, 1 for one that was not.
        const int* validity = service.TextureValidity();
        ASSERT_NE(validity, nullptr);
        EXPECT_EQ(std::vector<int>(validity, validity + 4), (std::vector<int>{0, 0, 0, 1}));
        service.TextureRelease(&info);
        // Without its style the name is a file of that name, which does not exist.
        EXPECT_EQ(service.TextureOpen(RtUString::UstrMakeUnique(s.name), 0, &info), 1);
    }
}

TEST(TextureAtlasNames, MapIdExpandsPerStyle) {
    // The token is replaced together with both its underscores, so styles 2 and 3 put a leading
    // underscore back while style 1 keeps the dot before the token. Style 0, an unknown style such
    // as 7, and a name without the token leave the name unchanged.
    const struct {
        const char* name;
        int style;
        const char* pattern;
    } cases[] = {
        {"wood._MAPID_.tx", 1, "wood.<UDIM>.tx"},   {"wood_MAPID_.tx", 2, "wood_<UVTILE>.tx"},
        {"wood_MAPID_.tx", 3, "wood_u<u>_v<v>.tx"}, {"wood_MAPID_.tx", 0, "wood_MAPID_.tx"},
        {"wood_MAPID_.tx", 7, "wood_MAPID_.tx"},    {"wood.tx", 1, "wood.tx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextureService::atlasPattern(c.name, c.style), c.pattern) << c.name << c.style;
}

TEST_F(TextureServiceTest, ValidityIsPerThreadAndNullAfterAFailedOpen) {
    writeConstantTexture(dir / "one.tx", {0.5f});
    TextureService service;
    RixTexture::TxInfo info;
    ASSERT_EQ(service.TextureOpen(RtUString::UstrMakeUnique(file("one.tx").c_str()), 0, &info), 0);
    const RtFloat2 st{0.5f, 0.5f};
    const float w = 0.f;
    float out = 0.f;
    // The caller passes no array for flags here; TextureValidity must have them all the same.
    EXPECT_EQ(service.TextureLookup2(&info, channels(1), 1, &st, &w, &out, nullptr), 0);
    ASSERT_NE(service.TextureValidity(), nullptr);
    EXPECT_EQ(service.TextureValidity()[0], 0);

    // Another thread's failed open leaves this thread's flags alone.
    std::thread([&] {
        RixTexture::TxInfo none;
        EXPECT_EQ(service.TextureOpen(RtUString::UstrMakeUnique("absent.tx"), 0, &none), 1);
        // The open failed on this thread, so it has no flags, although the main thread has some at
        // the same moment.
        EXPECT_EQ(service.TextureValidity(), nullptr);
    }).join();
    // Read after the join, so the other thread's failed open has certainly happened by now.
    ASSERT_NE(service.TextureValidity(), nullptr);
    RixTexture::TxInfo none;
    // The same failure on this thread does clear its flags, which is what
    // TextureAtlas::fillMissing relies on to tell a failed open from a partly covered atlas.
    EXPECT_EQ(service.TextureOpen(RtUString::UstrMakeUnique("absent.tx"), 0, &none), 1);
    EXPECT_EQ(service.TextureValidity(), nullptr);
}

TEST_F(TextureServiceTest, ThreadsShareOneService) {
    // A ramp along s; every thread reads every texel centre and must see the same values.
    writeTexture(dir / "ramp.tx", 64, 4, 1, [](int x, int, int) { return x / 64.f; });
    TextureService service;
    const std::string name = file("ramp.tx");
    std::vector<RtFloat2> st;
    // Point x is the centre of texel x, so width 0 gives x / 64 without blending. Sixty-fourths
    // are exact in float, hence the exact comparison at the end.
    for (int x = 0; x < 64; ++x) st.push_back({(x + 0.5f) / 64.f, 0.5f});
    std::vector<float> widths(64, 0.f);
    // Each thread writes only to its own row, and the rows get their full size before the threads
    // start. No lock is needed and no row moves while a thread writes to it; the service is what
    // the threads contend for.
    std::vector<std::vector<float>> seen(4, std::vector<float>(64));
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // The repeats keep the threads running side by side for longer, so that opens, lookups
            // and releases of the same file overlap.
            for (int repeat = 0; repeat < 50; ++repeat) {
                // Each open has an info local to its thread.
                RixTexture::TxInfo info;
                // Test checks are left to the main thread. If the very first open fails, the row
                // stays 0 and the comparison fails from x = 1 on.
                if (service.TextureOpen(RtUString::UstrMakeUnique(name.c_str()), 0, &info)) return;
                service.TextureLookup2(&info, channels(1), 64, st.data(), widths.data(),
                                       seen[std::size_t(k)].data(), nullptr);
                service.TextureRelease(&info);
            }
        });
    // The joins must come before the comparison, which reads what the threads wrote.
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ(seen[std::size_t(k)][std::size_t(x)], x / 64.f) << "thread " << k;
}

// --- the atlas lookup ---------------------------------------------------------------------------

TEST(TextureAtlasRules, AlphaChannelAndSrgb) {
    // Pairs of channel count and alpha channel. Three channels carry no alpha, so the index falls
    // back to 0, and five channels still use 3, not the last one.
    const int alpha[][2] = {{1, 0}, {2, 1}, {3, 0}, {4, 3}, {5, 3}};
    for (const auto& c : alpha) EXPECT_EQ(alphaChannel(c[0]), c[1]) << c[0] << " channels";
    // Below 0.04045 a line of slope 1/12.92; above it ((x + 0.055) / 1.055)^2.4 (0.5 is
    // 0.21404114 in the sRGB definition, 1 stays 1).
    EXPECT_FLOAT_EQ(srgbToLinear(0.04f), 0.04f * 0.07739938f);
    EXPECT_NEAR(srgbToLinear(0.5f), 0.21404114f, 1e-6f);
    EXPECT_NEAR(srgbToLinear(1.f), 1.f, 1e-6f);
}

TEST(TextureAtlasRules, FilterWidthAdjustment) {
    // bias b (an indirect batch takes at least -1), factor 2^b; minimum 0.5 / resolution; each
    // width becomes max(minimum, frac(w * factor)).
    const struct {
        // A resolution of 0 sets no minimum width, so those rows show the bias alone. For -3 on a
        // direct batch, 0.3 * 0.125 = 0.0375; on an indirect one the bias is raised to -1 and 0.3
        // * 0.5 = 0.15.
        int bias, resolution;
        bool indirect;
        float w, expected;
    } cases[] = {
        {-3, 0, true, 0.3f, 0.15f},                 // -3 acts as -1: factor 0.5
        {-3, 0, false, 0.3f, 0.0375f},              // factor 0.125
        {2, 0, true, 0.1f, 0.4f},                   // positive biases are kept
        {0, 1024, false, 0.0001f, 0.00048828125f},  // raised to 0.5 / 1024
        {0, 1024, false, 0.3f, 0.3f},
        {0, 1024, false, 1.25f, 0.25f},  // the fractional part, not the width itself
        {1, 0, false, 0.75f, 0.5f},      // 1.5 -> 0.5
    };
    for (const auto& c : cases) {
        // Factor and minimum depend on the batch alone, so the object is built once from them and
        // then applied to one width after another.
        const FilterWidthAdjustment adjust(c.bias, c.resolution, c.indirect);
        EXPECT_FLOAT_EQ(adjust(c.w), c.expected)
            << "bias " << c.bias << " resolution " << c.resolution << " indirect " << c.indirect;
    }
    // The adjustment is needed for a bias other than 0 or a resolution above 0. A negative
    // resolution counts as not set.
    EXPECT_FALSE(FilterWidthAdjustment::applies(0, 0));
    EXPECT_FALSE(FilterWidthAdjustment::applies(0, -5));
    EXPECT_TRUE(FilterWidthAdjustment::applies(-1, 0));
    EXPECT_TRUE(FilterWidthAdjustment::applies(0, 1));
}

TEST_F(TextureServiceTest, AtlasLookupExpandsGreyAndFindsAlpha) {
    // Each file is constant (in steps of 1/8, which filtering keeps exact): the colour is
    // channel 0 copied for fewer than three channels, and alpha is channel 3 of four or more,
    // 1 of two, else 0.
    const struct {
        std::vector<float> texel;
        RtColorRGB colour;
        float alpha;
    } cases[] = {
        {{0.375f}, {0.375f, 0.375f, 0.375f}, 0.375f},
        {{0.625f, 0.875f}, {0.625f, 0.625f, 0.625f}, 0.875f},
        {{0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f}, 0.25f},
        {{0.25f, 0.5f, 0.75f, 0.125f}, {0.25f, 0.5f, 0.75f}, 0.125f},
    };
    TextureService service;
    for (const auto& c : cases) {
        // The channel count makes the file name, so each case has a file of its own and the shared
        // service cannot answer with an earlier case's texture.
        const std::string name = file(std::to_string(c.texel.size()) + ".tx");
        writeConstantTexture(name, c.texel);
        const TextureAtlas atlas(&service, RtUString::UstrMakeUnique(name.c_str()), 0, 0);
        RixTexture::TxParams options;
        // Colour and alpha need different channel settings, and lookup sets them in the caller's
        // options. The checks at the end of the loop make sure that the caller gets its own values
        // back.
        options.firstchannel = 0;
        const RtFloat2 st[2] = {{0.2f, 0.2f}, {0.7f, 0.9f}};
        const float w[2] = {0.f, 0.f};
        RtColorRGB colour[2];
        // With a single channel, alpha comes from the same channel 0 as the colour, and the same
        // holds for three channels, where it equals red.
        float alpha[2] = {-1.f, -1.f};
        EXPECT_EQ(atlas.lookup(options, 2, st, nullptr, w, colour, alpha), 0) << name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(colour[i].r, c.colour.r) << name;
            EXPECT_EQ(colour[i].g, c.colour.g) << name;
            EXPECT_EQ(colour[i].b, c.colour.b) << name;
            EXPECT_EQ(alpha[i], c.alpha) << name;
        }
        EXPECT_EQ(options.nchannels, 1);  // restored
        EXPECT_EQ(options.firstchannel, 0);
    }
}

TEST_F(TextureServiceTest, AtlasLookupLinearizes) {
    // 8-bit 128 is 128/255 = 0.50196081; linearized 0.21586050. Mode 2 converts 8-bit colour
    // textures only (more than two channels); mode 1 converts anything.
    writeConstantTexture(dir / "rgb8.tx", {128.f / 255.f, 128.f / 255.f, 128.f / 255.f},
                         OIIO::TypeDesc::UINT8);
    writeConstantTexture(dir / "grey8.tx", {128.f / 255.f}, OIIO::TypeDesc::UINT8);
    writeConstantTexture(dir / "rgbf.tx", {0.5f, 0.5f, 0.5f});
    const float raw8 = 128.f / 255.f, linear8 = srgbToLinear(128.f / 255.f);
    // Ties the expected value to a known number, so the cases below do not merely compare
    // srgbToLinear with itself.
    EXPECT_NEAR(linear8, 0.21586050f, 1e-6f);
    // Of the three mode 2 rows only rgb8.tx changes: grey8.tx has too few channels and rgbf.tx is
    // not 8-bit. Mode 0 leaves even the 8-bit colour file as stored.
    const struct {
        const char* file;
        int mode;
        float expected;
    } cases[] = {
        {"rgb8.tx", 2, linear8},
        {"grey8.tx", 2, raw8},
        {"rgbf.tx", 2, 0.5f},
        {"rgb8.tx", 0, raw8},
        {"rgbf.tx", 1, srgbToLinear(0.5f)},
        {"grey8.tx", 1, linear8},
    };
    TextureService service;
    for (const auto& c : cases) {
        const TextureAtlas atlas(&service, RtUString::UstrMakeUnique(file(c.file).c_str()), 0,
                                 c.mode);
        RixTexture::TxParams options;
        const RtFloat2 st{0.5f, 0.5f};
        const float w = 0.f;
        RtColorRGB colour;
        // A null alpha array asks for the colour alone.
        EXPECT_EQ(atlas.lookup(options, 1, &st, nullptr, &w, &colour, nullptr), 0);
        EXPECT_NEAR(colour.r, c.expected, 1e-6f) << c.file << " mode " << c.mode;
        EXPECT_NEAR(colour.b, c.expected, 1e-6f) << c.file << " mode " << c.mode;
    }
}

TEST_F(TextureServiceTest, AtlasLookupFailuresAndMissingValues) {
    TextureService service;
    const TextureAtlas atlas(&service, RtUString::UstrMakeUnique("absent.tx"), 0, 0);
    RixTexture::TxParams options;
    // 7 marks the colours as untouched; neither the textures nor the missing values use it.
    RtColorRGB colour[2] = {{7.f, 7.f, 7.f}, {7.f, 7.f, 7.f}};
    const float w[2] = {0.f, 0.f};
    // Null coordinates give a code of their own, even though this texture could not be opened
    // either.
    EXPECT_EQ(atlas.lookup(options, 2, nullptr, nullptr, w, colour, nullptr),
              TextureAtlas::kNoCoordinates);
    const RtFloat2 st[2] = {{0.f, 0.f}, {0.5f, 0.5f}};
    EXPECT_EQ(atlas.lookup(options, 2, st, nullptr, w, colour, nullptr), 1);
    EXPECT_EQ(colour[0].r, 7.f);  // nothing written
    // No flags after a failed open: every point takes its missing value.
    const RtColorRGB missing[2] = {{1.f, 0.f, 1.f}, {0.f, 1.f, 0.f}};
    // fillMissing takes no status from the caller; it asks the service for the flags of the last
    // texture call. It therefore has to follow its lookup on the same thread, with no other lookup
    // between them.
    atlas.fillMissing(2, missing, colour);
    EXPECT_EQ(colour[0].r, 1.f);
    EXPECT_EQ(colour[1].g, 1.f);

    // An atlas with one tile: the point outside it alone is flagged and filled.
    writeConstantTexture(dir / "t.1001.tx", {0.5f});
    service.setSearchPath({dir.string()});
    const TextureAtlas tiles(&service, RtUString::UstrMakeUnique("t._MAPID_.tx"), 1, 0);
    // The second point has u = 3.5 and so asks for tile 1004, which does not exist; the first lies
    // in tile 1001.
    const RtFloat2 across[2] = {{0.5f, 0.5f}, {3.5f, 0.5f}};
    float alpha[2] = {-1.f, -1.f};
    // A missing tile gives the same status 1 as a failed open. The difference is in the flags,
    // which are now {0, 1} instead of absent.
    EXPECT_EQ(tiles.lookup(options, 2, across, nullptr, w, colour, alpha), 1);
    EXPECT_EQ(alpha[0], -1.f);  // the alpha lookup is skipped after a failure
    const float missingAlpha[2] = {9.f, 8.f};
    // The flags come from the colour lookup, the last one made, but serve for alpha too. Point 1
    // takes 8, while point 0 counts as found and keeps its -1.
    tiles.fillMissing(2, missingAlpha, alpha);
    EXPECT_EQ(alpha[0], -1.f);
    EXPECT_EQ(alpha[1], 8.f);
    // The covered point has its colour in spite of the status 1, so a caller should not discard
    // the whole batch.
    EXPECT_EQ(colour[0].r, 0.5f);
}

// --- render options and search paths in network files -------------------------------------------

TEST(RenderStateOptions, TypedAsTheNodesReadThem) {
    host::RenderState state;
    // The name is given without a prefix here and with user: on the next line; both are stored
    // under user:.
    state.setFromText("texturemipbias=-2");
    state.setFromText("user:maxtextureresolution=1024");
    // count and ratio have no fixed type, so the text decides: 3 becomes an integer and 0.5 a
    // float.
    state.setFromText("count=3");
    state.setFromText("ratio=0.5");
    state.setFromText("look=wet");
    // preset is taken by value, so the query writes into a copy that is returned with the status
    // and type. Its type should match the option, since the state writes raw bytes into a buffer
    // stated to be 4 bytes long.
    const auto query = [&](const char* name, auto preset) {
        RixRenderState::Type type = RixRenderState::k_Invalid;
        int count = 0;
        const int found =
            state.QueryOption(RtUString::UstrMakeUnique(name), &preset, 4, &type, &count);
        return std::make_tuple(found, preset, type);
    };
    EXPECT_EQ(query("user:texturemipbias", 7), std::make_tuple(0, -2, RixRenderState::k_Integer));
    EXPECT_EQ(query("user:maxtextureresolution", 7.f),
              std::make_tuple(0, 1024.f, RixRenderState::k_Float));
    EXPECT_EQ(query("user:count", 7), std::make_tuple(0, 3, RixRenderState::k_Integer));
    EXPECT_EQ(query("user:ratio", 7.f), std::make_tuple(0, 0.5f, RixRenderState::k_Float));
    // Not set: the preset value stays.
    EXPECT_EQ(query("user:other", 7), std::make_tuple(1, 7, RixRenderState::k_Invalid));
    // In turn: a fraction for an integer option, text for an integer option, an empty name, and no
    // equals sign.
    for (const char* bad : {"texturemipbias=1.5", "texturemipbias=soft", "=3", "novalue"})
        EXPECT_THROW(state.setFromText(bad), host::Error) << bad;

    // A network file's int for the float option is stored as a float.
    const host::NetworkFile file = host::parseNetworkText(
        "Option \"user\" \"int maxtextureresolution\" [512]\n"
        "Option \"user\" \"float texturemipbias\" [-1]\n",
        "net.rib");
    // The file's values replace those set from text above, so 1024 becomes 512 and -2 becomes -1.
    // The conversion works in the other direction too: the float -1 is stored as the integer the
    // option requires.
    host::applyUserOptions(file, state);
    EXPECT_EQ(query("user:maxtextureresolution", 7.f),
              std::make_tuple(0, 512.f, RixRenderState::k_Float));
    EXPECT_EQ(query("user:texturemipbias", 7), std::make_tuple(0, -1, RixRenderState::k_Integer));

    // An int option that no int holds (a fraction, or beyond int's range) is refused.
    for (const char* value : {"1.5", "1e37", "-3e9"}) {
        // Parsing is kept outside the throw check, because these values are valid in a file and
        // are refused only when they are applied. 1e37 fits a float but no int, and -3e9 lies
        // below the smallest 32-bit int.
        const host::NetworkFile outOfRange = host::parseNetworkText(
            std::string("Option \"user\" \"int texturemipbias\" [") + value + "]\n", "net.rib");
        EXPECT_THROW(host::applyUserOptions(outOfRange, state), host::Error) << value;
    }
}

TEST(TextureSearchPath, FromTheNetworkFile) {
    const host::NetworkFile plain = host::parseNetworkText("", "scenes/net.rib");
    // Without an option in the file, the host's own folders come first and the folder of the
    // network file follows.
    EXPECT_EQ(host::textureSearchPath(plain, {"/tex"}),
              (std::vector<std::string>{"/tex", "scenes"}));
    const host::NetworkFile file = host::parseNetworkText(
        "Option \"searchpath\" \"string texture\" [\"maps:@:/abs\"]\n", "scenes/net.rib");
    // The entries are split at the colons and keep their order. The relative maps is placed under
    // the network file's folder, @ stands for the default list /tex and scenes, and /abs stays as
    // it is.
    EXPECT_EQ(host::textureSearchPath(file, {"/tex"}),
              (std::vector<std::string>{"scenes/maps", "/tex", "scenes", "/abs"}));
    // The wrong type is already refused by the parser, before a search path is asked for.
    EXPECT_THROW(host::parseNetworkText("Option \"searchpath\" \"int texture\" [3]\n", "net.rib"),
                 host::Error);
}

TEST(IndirectBatches, DirectUnlessMarked) {
    auto net = test::makeNetwork({{"qnGrayCells", "g", {}}});
    const host::Spaces spaces;
    const host::EvaluationPlan plan(*net, {net->output("g:resultF")}, spaces);
    host::BatchEvaluator evaluator(plan);
    host::BatchPoints points = test::pointsAt({{0.f, 0.f, 0.f}});
    // A batch that was never marked counts as direct.
    EXPECT_FALSE(isIndirect(evaluator.contextFor(0, points)));
    points.setIndirect(true);
    EXPECT_TRUE(isIndirect(evaluator.contextFor(0, points)));
    // The same evaluator and points are used again, so the mark has to be read afresh for each
    // context. One kept from the call before would fail here.
    points.setIndirect(false);
    EXPECT_FALSE(isIndirect(evaluator.contextFor(0, points)));
}
