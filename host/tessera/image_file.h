// Writing a rendered image: EXR linear float, PNG, JPEG and TIFF 8-bit with the sRGB transfer,
// and TX, a tiled, mip-mapped texture of linear floats. A file appears whole or not at all; a
// device, a FIFO or stdout is written into (output.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessera::cli {

// An EXR's compression when --compression gives none: zips (zlib, one scanline a block) costs
// little more than none and packs a render within twice zip's size at a fraction of zip's extra
// time; its blocks compress in parallel on OpenEXR's threads. docs/performance.md measures them.
inline constexpr const char* kDefaultCompression = "zips";

// Memory for an image's floats that is not cleared first (every pixel is written before the
// image is read); a large one asks the kernel for huge pages, so that first touching it costs
// few page faults.
template <class T>
struct UnclearedAllocator {
    using value_type = T;
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) { std::free(p); }
    // Elements made without a value are left as the memory holds them.
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const UnclearedAllocator&) const { return true; }
    bool operator!=(const UnclearedAllocator&) const { return false; }
};

extern template struct UnclearedAllocator<float>;

// An image's floats, interleaved, top row first: resize() leaves new elements uncleared.
using PixelBuffer = std::vector<float, UnclearedAllocator<float>>;

// How a .tx texture is baked, as maketx is told: the data format of its texels, and how lookups
// beyond its edges wrap (recorded in the file: periodic, clamp, black or mirror). A grey bake
// (a float output) keeps one channel, the first of each pixel's three.
struct TextureBake {
    bool half = false;
    std::string wrap = "periodic";
    bool grey = false;
};

// --data-format and --wrap checked for the image path: usage errors (Failure 2) for an unknown
// value, or either given for an image that is not a .tx texture. Empty values are not given.
TextureBake textureBake(const std::string& path, const std::string& format,
                        const std::string& dataFormat, const std::string& wrap);

// Whether the file name ends in an extension writeImage writes.
bool knownImageFormat(const std::string& path);

// Called before rendering, so that a bad path costs nothing and leaves nothing. A usage error
// (Failure 2) for an unknown format, a format that is not the name's, or stdout on a terminal;
// Failure 1 for a name of no format written here or an output that cannot be written
// (output.h). path "-" is stdout, in format (png, exr, tif, jpg or tx; png when empty).
// loadLibrary false leaves the library that writes the image to the write, or to an
// ImageLibraryPreload.
void checkImagePath(const std::string& path, const std::string& format = "",
                    bool loadLibrary = true);

// Whether the image is written through the image library (OpenImageIO): every format but EXR,
// which OpenEXR writes alone (a module of a few libraries, loaded in milliseconds).
bool needsImageLibrary(const std::string& path, const std::string& format = "");

// Loads the image library (OpenImageIO and its codecs, most of a second) on a thread of its own
// while the caller renders, so that the load is off the render's path; the destructor waits for
// it. A library that cannot be loaded is reported when the image is written. forTheImage false
// (an image that does not need it) loads nothing, but in the sanitizer builds.
class ImageLibraryPreload {
public:
    explicit ImageLibraryPreload(bool forTheImage);
    ~ImageLibraryPreload();
    ImageLibraryPreload(const ImageLibraryPreload&) = delete;
    ImageLibraryPreload& operator=(const ImageLibraryPreload&) = delete;

private:
    std::thread m_thread;
};

// rgb holds width * height * 3 linear floats, top row first. The write stops, leaving nothing,
// once stop reads true (null: tessera's SIGINT and SIGTERM flag). bake applies to a .tx texture.
void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                const std::string& format = "", const std::atomic<bool>* stop = nullptr,
                const TextureBake& bake = {});
// The same from width * height * 3 floats at rgb; compression as imageCompression() returned it.
void writeImage(const std::string& path, int width, int height, const float* rgb,
                const std::string& format, const std::atomic<bool>* stop, const TextureBake& bake,
                const std::string& compression);

// The same from width * height floats at grey, each pixel's value in its three channels (kept
// one a pixel in memory: a float output's image).
void writeGreyImage(const std::string& path, int width, int height, const float* grey,
                    const std::string& format, const std::atomic<bool>* stop,
                    const TextureBake& bake, const std::string& compression);

// --compression checked for the image path: a usage error (Failure 2) for a name OpenEXR does
// not know, or one given for an image that is not an EXR. Returns it; empty when not given.
std::string imageCompression(const std::string& path, const std::string& format,
                             const std::string& compression);

// Several images of one size as one file of named channels: each layer's channels are named
// LAYER.CHANNEL (a.resultRGB.R), as compositors read layers. Only EXR holds them.
struct ImageLayer {
    std::string name;                   // a.resultRGB
    std::vector<std::string> channels;  // R, G, B; or Y for one grey channel
    PixelBuffer pixels;                 // width * height * channels.size(), interleaved
};
bool holdsNamedChannels(const std::string& path, const std::string& format = "");
void writeLayers(const std::string& path, int width, int height,
                 const std::vector<ImageLayer>& layers, const std::string& format = "",
                 const std::atomic<bool>* stop = nullptr, const std::string& compression = "");

float linearToSrgb(float x);

}  // namespace tessera::cli
