// Rendering an output of a network into a linear RGB image: what render and swatches share.
#pragma once

#include <vector>

#include "session.h"

namespace tessera::cli {

struct Picture {
    int width = 512, height = 512;
    int samples = 1;  // per axis
    bool sphere = false;
    float window[4] = {0.f, 0.f, 1.f, 1.f};
    host::RunOptions options;
    bool progress = false;  // a bar on stderr when it is a terminal
};

// The part of the plane a picture shows when none is given: the unit square, or the sphere with a
// margin.
void defaultWindow(bool sphere, float window[4]);

// Whether show (as renderPicture takes it) names a float output: an image of grey.
bool showsFloat(const Session& s, const std::string& show);

// width * height * 3 linear floats, top row first. show is "handle:param", or empty for the
// network's default output. Failure(1) for an output that cannot be shown, Failure(3) when a
// node fails.
std::vector<float> renderPicture(const Session& s, const std::string& show, const Picture& p,
                                 host::RunResult* result);

}  // namespace tessera::cli
