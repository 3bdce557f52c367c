// Textures made at test time, a scratch folder for them, and a texture service that records what
// the texture node asks of it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tessera/framework/rix/services.h>

namespace tessera::test {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class TextureFolder : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("tessera-tex-") + info->test_suite_name() +
                                           "-" + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// A tiled, mip-mapped texture of the given size and data format; texel (x, y) channel c holds
// value(x, y, c), with y = 0 the top row.
inline void writeTexture(const fs::path& file, int width, int height, int channels,
                         const std::function<float(int, int, int)>& value,
                         OIIO::TypeDesc format = OIIO::TypeDesc::FLOAT) {
    OIIO::ImageBuf image(OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::FLOAT));
    std::vector<float> texels(static_cast<std::size_t>(width * height * channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                texels[static_cast<std::size_t>((y * width + x) * channels + c)] = value(x, y, c);
    image.set_pixels(image.roi(), OIIO::TypeDesc::FLOAT, texels.data());
    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 16;
    config.tile_depth = 1;
    config.format = format;
    ASSERT_TRUE(OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image,
                                                 file.string(), config))
        << OIIO::geterror();
}

inline void writeConstantTexture(const fs::path& file, const std::vector<float>& colour,
                                 OIIO::TypeDesc format = OIIO::TypeDesc::FLOAT) {
    writeTexture(
        file, 8, 8, static_cast<int>(colour.size()),
        [&](int, int, int c) { return colour[static_cast<std::size_t>(c)]; }, format);
}

// A texture service that opens every name and answers each lookup from a script of the point's
// coordinates and width; it keeps the options and widths of every lookup. One thread only.
struct RecordingTexture final : RixTexture {
    struct Call {
        TxParams params;
        std::vector<RtFloat2> st;
        std::vector<float> widths;
        bool byPoint = false;
    };
    int channelsOfFile = 3;
    // The value of channel c (counted from params.firstchannel) at (s, t) with width w.
    std::function<float(float s, float t, float w, int c)> value = [](float s, float t, float w,
                                                                      int c) {
        return c == 0 ? s : c == 1 ? t : w;
    };
    std::vector<Call> calls;
    int opens = 0, releases = 0;

    int TextureOpen(RtUString, int, TxInfo* info) override {
        ++opens;
        info->nchannels = channelsOfFile;
        info->formats = kFloatFormats;
        return 0;
    }
    int TextureRelease(TxInfo*) override {
        ++releases;
        return 0;
    }
    int TextureLookup2(const TxInfo*, const TxParams& params, int n, const RtFloat2* st,
                       const float* widths, float* result, int*) override {
        Call call{params, std::vector<RtFloat2>(st, st + n), {widths, widths + n}, false};
        return answer(call, result);
    }
    int TextureLookup3(const TxInfo*, const TxParams& params, int n, const RtPoint3* Q,
                       const float* widths, float* result, int*) override {
        Call call{params, {}, {widths, widths + n}, true};
        for (int i = 0; i < n; ++i) call.st.push_back({Q[i].x, Q[i].y});
        return answer(call, result);
    }
    const int* TextureValidity() override { return nullptr; }

private:
    int answer(Call& call, float* result) {
        const int channels = call.params.nchannels;
        for (std::size_t i = 0; i < call.st.size(); ++i)
            for (int c = 0; c < channels; ++c)
                result[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    value(call.st[i].x, call.st[i].y, call.widths[i], call.params.firstchannel + c);
        calls.push_back(std::move(call));
        return 0;
    }
    static constexpr int kFloatFormats[4] = {4, 4, 4, 4};
};

}  // namespace tessera::test
