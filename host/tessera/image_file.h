// Writing a rendered image: EXR linear float, PNG, JPEG and TIFF 8-bit with the sRGB transfer,
// and TX, a tiled, mip-mapped texture of linear floats. A file appears whole or not at all; a
// device, a FIFO or stdout is written into (output.h).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tessera::cli {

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
void checkImagePath(const std::string& path, const std::string& format = "");

// rgb holds width * height * 3 linear floats, top row first. The write stops, leaving nothing,
// once stop reads true (null: tessera's SIGINT and SIGTERM flag). bake applies to a .tx texture.
void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                const std::string& format = "", const std::atomic<bool>* stop = nullptr,
                const TextureBake& bake = {});

// Several images of one size as one file of named channels: each layer's channels are named
// LAYER.CHANNEL (a.resultRGB.R), as compositors read layers. Only EXR holds them.
struct ImageLayer {
    std::string name;                   // a.resultRGB
    std::vector<std::string> channels;  // R, G, B; or Y for one grey channel
    std::vector<float> pixels;          // width * height * channels.size(), interleaved
};
bool holdsNamedChannels(const std::string& path, const std::string& format = "");
void writeLayers(const std::string& path, int width, int height,
                 const std::vector<ImageLayer>& layers, const std::string& format = "",
                 const std::atomic<bool>* stop = nullptr);

float linearToSrgb(float x);

}  // namespace tessera::cli
