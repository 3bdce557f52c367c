// Writing a rendered image: EXR linear float, PNG, JPEG and TIFF 8-bit with the sRGB transfer,
// and TX, a tiled, mip-mapped texture of linear floats. A file appears whole or not at all; a
// device, a FIFO or stdout is written into (output.h).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tessera::cli {

// Whether the file name ends in an extension writeImage writes.
bool knownImageFormat(const std::string& path);

// Fails (Failure 1) when the format is unknown or the output cannot be written (output.h);
// called before rendering so that a bad path costs nothing. path "-" is stdout, in format
// (png, exr, tif, jpg or tx).
void checkImagePath(const std::string& path, const std::string& format = "");

// rgb holds width * height * 3 linear floats, top row first. The write stops, leaving nothing,
// once stop reads true (null: tessera's SIGINT and SIGTERM flag).
void writeImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                const std::string& format = "", const std::atomic<bool>* stop = nullptr);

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
