#include "image_file.h"

#include <unistd.h>

#include <OpenImageIO/filesystem.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "command_line.h"
#include "interrupts.h"
#include "output.h"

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

// What is written: interleaved linear floats, top row first, and the channels' names (empty: R,
// G, B as the format names them).
struct Pixels {
    int width = 0, height = 0, channels = 3;
    const float* data = nullptr;
    std::vector<std::string> names;
};

// A tiled, mip-mapped texture of linear floats, ready for the texture nodes: the render baked.
bool writeTexture(const std::string& tmp, const Pixels& px, std::string* why) {
    OIIO::ImageSpec spec(px.width, px.height, px.channels, OIIO::TypeDesc::FLOAT);
    spec.attribute("oiio:ColorSpace", "Linear");
    spec.attribute("Software", "tessera");
    const OIIO::ImageBuf image(spec, const_cast<float*>(px.data));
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

// The extension that picks the format: the name's own, or --format's for stdout.
std::string formatOf(const std::string& path, const std::string& format) {
    if (path != "-") return extensionOf(path);
    std::string ext = "." + format;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The formats whose writers must seek and read back what they wrote (TIFF, and textures, which
// are TIFF made by name): they are written to a file, never through a stream in memory.
bool needsFile(const std::string& ext) { return ext == ".tx" || ext == ".tif" || ext == ".tiff"; }

// Encodes the image in the format of ext into the file path, or into memory (proxy) when path is
// empty.
bool encode(const std::string& path, OIIO::Filesystem::IOProxy* proxy, const std::string& ext,
            const Pixels& px, const std::atomic<bool>* stop, std::string* why) {
    const std::string name = path.empty() ? "image" + ext : path;
    auto out = OIIO::ImageOutput::create(name, proxy);
    if (!out) {
        *why = OIIO::geterror();
        return false;
    }
    const bool linear = isLinearFormat(ext);
    OIIO::ImageSpec spec(px.width, px.height, px.channels,
                         linear ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    if (!px.names.empty()) spec.channelnames = px.names;
    spec.attribute("oiio:ColorSpace", linear ? "Linear" : "sRGB");
    spec.attribute("Software", "tessera");
    // The writer asks between scanlines whether to go on: a signal stops a large write at once.
    const auto interrupted = [](void* flag, float) {
        return static_cast<const std::atomic<bool>*>(flag)->load();
    };
    void* flag = const_cast<std::atomic<bool>*>(stop);
    const auto stride = OIIO::AutoStride;
    bool ok = (!proxy || out->set_ioproxy(proxy)) && out->open(name, spec);
    if (ok && linear) {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, px.data, stride, stride, stride, interrupted,
                              flag);
    } else if (ok) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(px.width) * px.height *
                                         px.channels);
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<unsigned char>(linearToSrgb(px.data[k]) * 255.f + 0.5f);
        ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data(), stride, stride, stride,
                              interrupted, flag);
    }
    ok = out->close() && ok;
    if (!ok) *why = out->geterror();
    return ok;
}

// Ends the write when stop was set: the signal's Failure for tessera's own flag, and for a
// caller's flag one that says nothing was written.
void stopped(const std::atomic<bool>* stop, const std::string& name) {
    stopIfInterrupted();
    if (stop->load()) throw Failure(130, "stopped before " + name + " was written");
}

// A regular file (new, or named by a link): written into a new temporary file in its folder,
// renamed over it once whole.
void writeFile(const OutputTarget& target, const std::string& ext, const Pixels& px,
               const std::atomic<bool>* stop) {
    const fs::path p(target.path);
    TempFile tmp(p.parent_path().string(), "." + p.stem().string() + ".tmp", ext);
    tmp.close();  // the writers open the file made for them by its name
    std::string why;
    const bool ok = ext == ".tx" ? writeTexture(tmp.path(), px, &why)
                                 : encode(tmp.path(), nullptr, ext, px, stop, &why);
    stopped(stop, target.name);  // the temporary file goes with tmp
    if (!ok) throw badInput("cannot write '" + target.name + "': " + why);
    tmp.commit(target.path, target.name);
}

// Copies a file into a descriptor, a block at a time.
void copyInto(int fd, const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        writeAll(fd, block.data(), static_cast<std::size_t>(in.gcount()), name);
    }
    if (in.bad()) throw badInput("cannot read back the texture made for " + name);
}

// stdout, a device or a FIFO: written into as it stands. An image is made in memory; a texture or
// a TIFF, which need a file, in a temporary file of the temporary folder that is always removed.
void writeStream(const OutputTarget& target, const std::string& ext, const Pixels& px,
                 const std::atomic<bool>* stop) {
    const bool toStdout = target.kind == OutputTarget::Stdout;
    const std::string name = toStdout ? "stdout" : "'" + target.name + "'";
    std::string why;
    std::vector<unsigned char> bytes;
    std::unique_ptr<TempFile> scratch;
    bool ok = false;
    if (needsFile(ext)) {
        std::error_code ec;
        scratch = std::make_unique<TempFile>(fs::temp_directory_path(ec).string(),
                                             "tessera-stdout-", ext);
        scratch->close();
        ok = ext == ".tx" ? writeTexture(scratch->path(), px, &why)
                          : encode(scratch->path(), nullptr, ext, px, stop, &why);
    } else {
        OIIO::Filesystem::IOVecOutput proxy(bytes);
        ok = encode("", &proxy, ext, px, stop, &why);
    }
    stopped(stop, name);
    if (!ok) throw badInput("cannot write " + name + ": " + why);
    const int fd = toStdout ? STDOUT_FILENO : openStream(target);
    try {
        if (scratch)
            copyInto(fd, scratch->path(), name);
        else
            writeAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), name);
    } catch (...) {
        if (!toStdout) ::close(fd);
        throw;
    }
    if (!toStdout && ::close(fd) != 0 && errno != EINTR)
        throw badInput("cannot write " + name + ": " + std::strerror(errno));
}

void writePixels(const std::string& path, const Pixels& px, const std::string& format,
                 const std::atomic<bool>* stop) {
    const OutputTarget target = resolveOutput(path);
    const std::string ext = formatOf(path, format);
    if (!stop) stop = interruptFlag();
    if (target.kind == OutputTarget::File)
        writeFile(target, ext, px, stop);
    else
        writeStream(target, ext, px, stop);
}

}  // namespace

float linearToSrgb(float x) {
    if (!(x > 0.f)) return 0.f;  // NaN and negatives
    if (x >= 1.f) return 1.f;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.f / 2.4f) - 0.055f;
}

bool knownImageFormat(const std::string& path) { return knownFormat(extensionOf(path)); }

void checkImagePath(const std::string& path, const std::string& format) {
    if (!knownFormat(formatOf(path, format))) {
        if (path == "-")
            throw badInput("cannot write the image to stdout as '" + format +
                           "': expected --format exr, png, tif, jpg or tx");
        throw badInput("cannot write '" + path +
                       "': expected a .exr, .png, .jpg, .tif or .tx file name");
    }
    resolveOutput(path);
}

bool holdsNamedChannels(const std::string& path, const std::string& format) {
    return formatOf(path, format) == ".exr";
}

void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                const std::string& format, const std::atomic<bool>* stop) {
    writePixels(path, {width, height, 3, rgb.data(), {}}, format, stop);
}

void writeLayers(const std::string& path, int width, int height,
                 const std::vector<ImageLayer>& layers, const std::string& format,
                 const std::atomic<bool>* stop) {
    Pixels px{width, height, 0, nullptr, {}};
    for (const ImageLayer& l : layers)
        for (const std::string& c : l.channels) px.names.push_back(l.name + "." + c);
    px.channels = static_cast<int>(px.names.size());
    // Interleaved: each pixel's channels, layer after layer.
    std::vector<float> all(static_cast<std::size_t>(width) * height * px.channels);
    std::size_t first = 0;
    for (const ImageLayer& l : layers) {
        const std::size_t n = l.channels.size();
        for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p)
            for (std::size_t c = 0; c < n; ++c)
                all[p * px.channels + first + c] = l.pixels[p * n + c];
        first += n;
    }
    px.data = all.data();
    writePixels(path, px, format, stop);
}

}  // namespace tessera::cli
