// What libtessera_images.so offers: everything of the host that needs OpenImageIO (the texture
// service's lookups, image and texture writing, text on the swatch sheet). OpenImageIO and its
// codecs are some 260 shared libraries, most of a second to load; the host loads this module, and
// so them, only when a command first reads or writes an image or a texture, so that nodes, info
// and eval start at once. The module sits beside libtessera_runtime.so.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <tessera/framework/rix/services.h>

namespace tessera::host {

// The texture service's work, done by the module (texture.h forwards to it).
class TextureBackend : public RixTexture {
public:
    virtual void setSearchPath(std::vector<std::string> folders) = 0;
};

// An image to encode: width * height pixels of channels values, top row first, either linear
// floats (written as float) or 8-bit sRGB bytes.
struct ImageEncoding {
    std::string path;                              // the file; empty: into memory
    std::vector<unsigned char>* memory = nullptr;  // where an image without a path goes
    std::string extension;                         // the format: ".exr", ".png", ".jpg", ".tif"
    int width = 0, height = 0, channels = 3;
    std::vector<std::string> channelNames;  // empty: R, G, B
    const float* linear = nullptr;
    bool grey = false;  // linear holds one value a pixel, which each of the channels shows
    const unsigned char* srgb = nullptr;
    const std::atomic<bool>* stop = nullptr;  // asked between scanlines; true ends the write
    std::string compression;                  // an EXR's, as OpenEXR names it; empty: the default
};

// A tiled, mip-mapped texture of linear values, as maketx makes one.
struct TextureEncoding {
    std::string path;
    int width = 0, height = 0, channels = 3;
    const float* pixels = nullptr;
    bool half = false;              // texels as half floats, else as floats
    std::string wrap = "periodic";  // recorded for s and t
};

class ImageLibrary {
public:
    virtual ~ImageLibrary() = default;
    // messages, when given, is told why a texture cannot be read.
    virtual std::unique_ptr<TextureBackend> textures(RixMessages* messages) const = 0;
    // False, with the reason in why, when the image or texture cannot be written.
    virtual bool encode(const ImageEncoding& image, std::string* why) const = 0;
    virtual bool makeTexture(const TextureEncoding& texture, std::string* why) const = 0;
    // Draws text in light grey with its baseline at (x, y) onto an RGB float image; false when no
    // font is found.
    virtual bool drawText(float* rgb, int width, int height, int x, int y, const std::string& text,
                          int size) const = 0;
};

// The module, loaded on the first call (by any thread). Throws Error, one line naming the file
// and why, when it cannot be loaded.
const ImageLibrary& imageLibrary();

// What libtessera_exr.so offers: EXR images written through OpenEXR alone, a handful of libraries
// that load in a few milliseconds, so that a render into an EXR does not wait for OpenImageIO's.
// The files are those the image library writes (the same channels, compressions and pixels).
class ExrLibrary {
public:
    virtual ~ExrLibrary() = default;
    // image.linear's floats as an EXR of float channels; false, with the reason in why, when it
    // cannot be written.
    virtual bool encode(const ImageEncoding& image, std::string* why) const = 0;
};

// The EXR module, loaded as imageLibrary() loads its own.
const ExrLibrary& exrLibrary();

}  // namespace tessera::host

// The modules' entry points.
extern "C" const tessera::host::ImageLibrary* tesseraImageLibrary();
extern "C" const tessera::host::ExrLibrary* tesseraExrLibrary();
