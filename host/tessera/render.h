// Rendering an output of a network into a linear RGB image: what render and swatches share.
#pragma once

#include <vector>

#include "image_file.h"
#include "session.h"

namespace tessera::cli {

struct Picture {
    int width = 512, height = 512;
    int samples = 1;  // per axis
    bool sphere = false;
    float window[4] = {0.f, 0.f, 1.f, 1.f};
    host::RunOptions options;
    std::string progress;  // what the progress report calls the render; empty: none
    // The pixels rendered, x0 y0 x1 y1 (x1 and y1 excluded, top row 0); all when empty. A region
    // is rendered with the same pixel centres and samples as the whole image, so regions that
    // tile the image put it together to the bit.
    int region[4] = {0, 0, 0, 0};
};

// The part of the plane a picture shows when none is given: the unit square, or the sphere with a
// margin.
void defaultWindow(bool sphere, float window[4]);

// How a network file's "# render:" line frames it: its view ("plane" or "sphere") and window,
// each empty where the line does not give it (or the file has none).
struct RenderFraming {
    std::string view;
    std::vector<float> window;  // x0 y0 x1 y1
};
RenderFraming renderLineFraming(const std::string& networkPath);

// Whether show (as renderPicture takes it) names a float output: an image of grey.
bool showsFloat(const Session& s, const std::string& show);

// One output rendered: width * height * channels linear floats, top row first; a float output
// keeps one grey channel, the others three.
struct RenderedOutput {
    std::string label;  // handle:param
    RixSCType type;     // float, colour, point, vector or normal (a manifold's Q: point)
    int channels = 3;
    PixelBuffer pixels;
    // The image with three channels: a grey one's value repeated.
    PixelBuffer rgb() const;
};

// Several outputs of one network in one pass over the points, so that what they share upstream
// is evaluated once. shows as renderPicture's show.
std::vector<RenderedOutput> renderOutputs(const Session& s, const std::vector<std::string>& shows,
                                          const Picture& p, host::RunResult* result);

// width * height * 3 linear floats, top row first. show is "handle:param", or empty for the
// network's default output. Failure(1) for an output that cannot be shown, Failure(3) when a
// node fails.
std::vector<float> renderPicture(const Session& s, const std::string& show, const Picture& p,
                                 host::RunResult* result);

}  // namespace tessera::cli
