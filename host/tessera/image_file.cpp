#include "image_file.h"

#include <unistd.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "command_line.h"
#include "interrupts.h"

namespace tessera::cli {

namespace fs = std::filesystem;

namespace {

std::string extensionOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isLinearFormat(const std::string& ext) { return ext == ".exr"; }

bool knownFormat(const std::string& ext) {
    return ext == ".exr" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" ||
           ext == ".tiff" || ext == ".tx";
}

// A tiled, mip-mapped texture of linear floats, ready for the texture nodes: the render baked.
bool writeTexture(const std::string& tmp, int width, int height, const std::vector<float>& rgb,
                  std::string* why) {
    OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::FLOAT);
    spec.attribute("oiio:ColorSpace", "Linear");
    spec.attribute("Software", "tessera");
    const OIIO::ImageBuf image(spec, const_cast<float*>(rgb.data()));
    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 64;
    config.tile_depth = 1;
    config.attribute("wrapmodes", "periodic");
    std::stringstream log;
    if (OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image, tmp, config,
                                         &log))
        return true;
    *why = OIIO::geterror();
    if (why->empty()) *why = log.str();
    return false;
}

// A sibling of the target with the same extension, so the writer picks the same format.
std::string temporaryPath(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.stem().string() + ".tmp" + std::to_string(::getpid()) +
                               p.extension().string()))
        .string();
}

}  // namespace

float linearToSrgb(float x) {
    if (!(x > 0.f)) return 0.f;  // NaN and negatives
    if (x >= 1.f) return 1.f;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.f / 2.4f) - 0.055f;
}

void checkImagePath(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (!knownFormat(ext))
        throw badInput("cannot write '" + path +
                       "': expected a .exr, .png, .jpg, .tif or .tx file name");
    const fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec))
        throw badInput("cannot write '" + path + "': no folder '" + dir.string() + "'");
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
        throw badInput("cannot write '" + path + "': the folder is not writable");
    if (fs::is_directory(path, ec)) throw badInput("cannot write '" + path + "': it is a folder");
}

void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb) {
    const std::string ext = extensionOf(path);
    const std::string tmp = temporaryPath(path);
    const ScratchFileGuard scratch(tmp, ext == ".tx");  // an early end removes it
    std::error_code ec;
    if (ext == ".tx") {
        std::string why;
        const bool ok = writeTexture(tmp, width, height, rgb, &why);
        if (interruptFlag()->load()) {  // the texture maker cannot be stopped midway
            fs::remove(tmp, ec);
            stopIfInterrupted();
        }
        if (ok) fs::rename(tmp, path, ec);
        if (!ok || ec) {
            fs::remove(tmp, ec);
            throw badInput("cannot write '" + path + "': " + (ok ? ec.message() : why));
        }
        return;
    }
    auto out = OIIO::ImageOutput::create(tmp);
    if (!out) throw badInput("cannot write '" + path + "': " + OIIO::geterror());

    const bool linear = isLinearFormat(ext);
    OIIO::ImageSpec spec(width, height, 3, linear ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    spec.attribute("oiio:ColorSpace", linear ? "Linear" : "sRGB");
    spec.attribute("Software", "tessera");
    // The writer asks between scanlines whether to go on: a signal stops a large write at once.
    const auto interrupted = [](void*, float) { return interruptFlag()->load(); };
    const auto stride = OIIO::AutoStride;
    bool ok = out->open(tmp, spec);
    if (ok && linear) {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, rgb.data(), stride, stride, stride,
                              interrupted);
    } else if (ok) {
        std::vector<unsigned char> bytes(rgb.size());
        for (std::size_t k = 0; k < rgb.size(); ++k)
            bytes[k] = static_cast<unsigned char>(linearToSrgb(rgb[k]) * 255.f + 0.5f);
        ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data(), stride, stride, stride,
                              interrupted);
    }
    ok = out->close() && ok;
    if (interruptFlag()->load()) {
        fs::remove(tmp, ec);
        stopIfInterrupted();
    }
    if (ok) fs::rename(tmp, path, ec);
    if (!ok || ec) {
        const std::string why = ok ? ec.message() : out->geterror();
        fs::remove(tmp, ec);
        throw badInput("cannot write '" + path + "': " + why);
    }
}

}  // namespace tessera::cli
