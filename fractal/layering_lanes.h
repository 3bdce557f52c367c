// The layer step of layering.h for eight points at once, in vector lanes: addWeightedLayer's
// operations lane by lane, for the layers whose law gives every point one weight.
#pragma once

#include <tessera/framework/lanes.h>
#include <tessera/framework/numeric.h>

namespace tessera {

// The layer step of eight points, unfolded, with the weight the law gives every point: v, the
// layer values, becomes the running values v + W v, S gains W, W becomes weight and A gains half
// the running value. False, with nothing changed, where a point's running value over its weight
// sum is not finite, as its next weight may then be its own: the caller steps those eight points
// one by one.
TESSERA_LANES_INLINE bool accumulateLanes(float weight, float* v, float* W, float* S, float* A) {
    const FloatLanes x = loadLanes(v), w = loadLanes(W);
    const FloatLanes running = x + w * x;
    const FloatLanes sum = loadLanes(S) + w;
    const FloatLanes ratio = rgbLuminance(running, running, running) / sum;
    const auto finite = ratio - ratio == 0.f;
    for (int lane = 0; lane < kFloatLanes; ++lane)
        if (!finite[lane]) return false;
    storeLanes(v, running);
    storeLanes(S, sum);
    storeLanes(W, FloatLanes{} + weight);
    storeLanes(A, loadLanes(A) + 0.5f * running);
    return true;
}

}  // namespace tessera
