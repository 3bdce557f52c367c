#include "image_file.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "command_line.h"
#include "image_library.h"
#include "interrupts.h"
#include "output.h"
#include "plugin.h"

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
    std::string compression;  // an EXR's; empty: kDefaultCompression
    bool grey = false;        // data holds one value a pixel, which each of the channels shows
};

// The EXR compressions OpenEXR offers, by the names OpenImageIO passes on to it.
const char* const kCompressions[] = {"none",  "rle", "zips", "zip",  "piz",
                                     "pxr24", "b44", "b44a", "dwaa", "dwab"};

// The first channel of each pixel: the grey of a float output, shown in three equal channels.
std::vector<float> firstChannel(const Pixels& px) {
    std::vector<float> grey(static_cast<std::size_t>(px.width) * px.height);
    for (std::size_t k = 0; k < grey.size(); ++k) grey[k] = px.data[k * std::size_t(px.channels)];
    return grey;
}

// The image library, loaded on first use; Failure(1) naming the file when it cannot be.
const host::ImageLibrary& images() {
    try {
        return host::imageLibrary();
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

// The EXR writer, loaded on first use; Failure(1) naming the file when it cannot be.
const host::ExrLibrary& exrs() {
    try {
        return host::exrLibrary();
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

// A tiled, mip-mapped texture of linear values, ready for the texture nodes: the render baked.
bool writeTexture(const std::string& tmp, const Pixels& px, const TextureBake& bake,
                  std::string* why) {
    const bool grey = px.grey || (bake.grey && px.channels > 1);
    const std::vector<float> first = grey && !px.grey ? firstChannel(px) : std::vector<float>();
    host::TextureEncoding texture;
    texture.path = tmp;
    texture.width = px.width, texture.height = px.height;
    texture.channels = grey ? 1 : px.channels;
    texture.pixels = px.grey ? px.data : grey ? first.data() : px.data;
    texture.half = bake.half;
    texture.wrap = bake.wrap;
    return images().makeTexture(texture, why);
}

// --format's value as an extension: ".png" for "PNG"; ".png" when none was given.
std::string formatExtension(const std::string& format) {
    std::string ext = "." + (format.empty() ? std::string("png") : format);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The extension that picks the format: the name's own, or --format's for stdout.
std::string formatOf(const std::string& path, const std::string& format) {
    return path == "-" ? formatExtension(format) : extensionOf(path);
}

// One spelling per format, so that --format jpeg agrees with out.jpg.
std::string sameFormat(const std::string& ext) {
    return ext == ".jpeg" ? ".jpg" : ext == ".tiff" ? ".tif" : ext;
}

// The formats whose writers must seek and read back what they wrote (TIFF, and textures, which
// are TIFF made by name): they are written to a file, never through a stream in memory.
bool needsFile(const std::string& ext) { return ext == ".tx" || ext == ".tif" || ext == ".tiff"; }

// Encodes the image in the format of ext into the file path, or into memory when path is empty:
// EXR as linear floats, the others as 8-bit sRGB.
bool encode(const std::string& path, std::vector<unsigned char>* memory, const std::string& ext,
            const Pixels& px, const std::atomic<bool>* stop, std::string* why) {
    host::ImageEncoding image;
    image.path = path, image.memory = memory, image.extension = ext;
    image.width = px.width, image.height = px.height, image.channels = px.channels;
    image.channelNames = px.names;
    image.stop = stop;
    std::vector<unsigned char> bytes;
    if (isLinearFormat(ext)) {
        image.linear = px.data;
        image.grey = px.grey;
        image.compression = px.compression.empty() ? kDefaultCompression : px.compression;
    } else {
        const std::size_t pixels = static_cast<std::size_t>(px.width) * px.height,
                          channels = static_cast<std::size_t>(px.channels),
                          stored = px.grey ? 1 : channels;
        bytes.resize(pixels * channels);
        for (std::size_t k = 0; k < pixels * stored; ++k) {
            const auto byte = static_cast<unsigned char>(linearToSrgb(px.data[k]) * 255.f + 0.5f);
            if (px.grey)
                std::fill_n(&bytes[k * channels], channels, byte);
            else
                bytes[k] = byte;
        }
        image.srgb = bytes.data();
    }
    return isLinearFormat(ext) ? exrs().encode(image, why) : images().encode(image, why);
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
               const std::atomic<bool>* stop, const TextureBake& bake) {
    const fs::path p(target.path);
    TempFile tmp(p.parent_path().string(), "." + p.stem().string() + ".tmp", ext);
    tmp.close();  // the writers open the file made for them by its name
    std::string why;
    const bool ok = ext == ".tx" ? writeTexture(tmp.path(), px, bake, &why)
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
                 const std::atomic<bool>* stop, const TextureBake& bake) {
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
        ok = ext == ".tx" ? writeTexture(scratch->path(), px, bake, &why)
                          : encode(scratch->path(), nullptr, ext, px, stop, &why);
    } else {
        ok = encode("", &bytes, ext, px, stop, &why);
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
                 const std::atomic<bool>* stop, const TextureBake& bake = {}) {
    const OutputTarget target = resolveOutput(path);
    const std::string ext = formatOf(path, format);
    if (!stop) stop = interruptFlag();
    if (target.kind == OutputTarget::File)
        writeFile(target, ext, px, stop, bake);
    else
        writeStream(target, ext, px, stop, bake);
}

}  // namespace

template <class T>
T* UnclearedAllocator<T>::allocate(std::size_t n) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, whole);
    if (!p) throw std::bad_alloc();
    ::madvise(p, whole, MADV_HUGEPAGE);  // advice only: without huge pages, small pages serve
    return static_cast<T*>(p);
}

template struct UnclearedAllocator<float>;

float linearToSrgb(float x) {
    if (!(x > 0.f)) return 0.f;  // NaN and negatives
    if (x >= 1.f) return 1.f;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.f / 2.4f) - 0.055f;
}

bool knownImageFormat(const std::string& path) { return knownFormat(extensionOf(path)); }

void checkImagePath(const std::string& path, const std::string& format, bool loadLibrary) {
    if (!format.empty() && !knownFormat(formatExtension(format)))
        throw usage("--format expects exr, png, tif, jpg or tx, got '" + format + "'");
    if (path == "-") {
        // Image bytes would garble the terminal and tell the user nothing.
        if (::isatty(STDOUT_FILENO))
            throw usage(
                "-o -: stdout is a terminal; redirect it to a file or a program, or "
                "give -o a file name");
    } else if (!knownFormat(extensionOf(path))) {
        throw badInput("cannot write '" + path +
                       "': expected a .exr, .png, .jpg, .tif or .tx file name");
    } else if (!format.empty() &&
               sameFormat(formatExtension(format)) != sameFormat(extensionOf(path))) {
        throw usage("--format " + format + " clashes with -o '" + path +
                    "': the name's extension chooses the format; give --format only with -o -, "
                    "or the same format as the name");
    }
    resolveOutput(path);
    // A library that cannot be loaded is found before the render.
    if (loadLibrary && isLinearFormat(formatOf(path, format)))
        exrs();
    else if (loadLibrary)
        images();
}

bool needsImageLibrary(const std::string& path, const std::string& format) {
    return !isLinearFormat(formatOf(path, format));
}

namespace {

void loadImageLibrary() {
    try {
        host::imageLibrary();
    } catch (const host::Error&) {
        // Told again, with the file's name, when the image is written.
    }
}

}  // namespace

ImageLibraryPreload::ImageLibraryPreload(bool forTheImage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers the library loads here, on the main thread, whatever the image: the
    // texture nodes a network may hold would load it on a render thread otherwise. Their runtime
    // (GCC 12's) misreads a thread's dynamic TLS when another thread loaded the libraries that
    // own it: LeakSanitizer's check at exit then scans a bogus range and aborts the process. And
    // a signal that ends the run while the loader works would be reported as a leaked thread.
    (void)forTheImage;
    loadImageLibrary();
#else
    if (!forTheImage) return;
    // The loader takes no signal: the handler runs on a thread that is not inside the loader.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        m_thread = std::thread(loadImageLibrary);
    } catch (const std::system_error&) {
        // Without a thread the library loads when the image is written.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
}

ImageLibraryPreload::~ImageLibraryPreload() {
    if (m_thread.joinable()) m_thread.join();
}

TextureBake textureBake(const std::string& path, const std::string& format,
                        const std::string& dataFormat, const std::string& wrap) {
    TextureBake bake;
    if (!dataFormat.empty() && dataFormat != "half" && dataFormat != "float")
        throw usage("--data-format expects half or float, got '" + dataFormat + "'");
    if (!wrap.empty() && wrap != "periodic" && wrap != "clamp" && wrap != "black" &&
        wrap != "mirror")
        throw usage("--wrap expects periodic, clamp, black or mirror, got '" + wrap + "'");
    const bool texture = formatOf(path, format) == ".tx";
    if (!texture && !(dataFormat.empty() && wrap.empty()))
        throw usage(std::string(dataFormat.empty() ? "--wrap" : "--data-format") +
                    " applies to a texture bake: expected -o NAME.tx, got -o '" + path + "'");
    bake.half = dataFormat == "half";
    if (!wrap.empty()) bake.wrap = wrap;
    return bake;
}

std::string imageCompression(const std::string& path, const std::string& format,
                             const std::string& compression) {
    if (compression.empty()) return compression;
    if (std::find(std::begin(kCompressions), std::end(kCompressions), compression) ==
        std::end(kCompressions))
        throw usage(
            "--compression expects none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa or "
            "dwab, got '" +
            compression + "'");
    if (formatOf(path, format) != ".exr")
        throw usage("--compression applies to an EXR image: expected -o NAME.exr, got -o '" + path +
                    "'");
    return compression;
}

bool holdsNamedChannels(const std::string& path, const std::string& format) {
    return formatOf(path, format) == ".exr";
}

void writeImage(const std::string& path, int width, int height, const float* rgb,
                const std::string& format, const std::atomic<bool>* stop, const TextureBake& bake,
                const std::string& compression) {
    writePixels(path, {width, height, 3, rgb, {}, compression}, format, stop, bake);
}

void writeGreyImage(const std::string& path, int width, int height, const float* grey,
                    const std::string& format, const std::atomic<bool>* stop,
                    const TextureBake& bake, const std::string& compression) {
    writePixels(path, {width, height, 3, grey, {}, compression, true}, format, stop, bake);
}

void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                const std::string& format, const std::atomic<bool>* stop, const TextureBake& bake) {
    writeImage(path, width, height, rgb.data(), format, stop, bake, "");
}

void writeLayers(const std::string& path, int width, int height,
                 const std::vector<ImageLayer>& layers, const std::string& format,
                 const std::atomic<bool>* stop, const std::string& compression) {
    Pixels px{width, height, 0, nullptr, {}, compression};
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
