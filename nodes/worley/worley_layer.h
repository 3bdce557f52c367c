// The Worley generator of qnPxrWorleyFractalizer: the shared cell search with seedless feature
// points from PointCellNoise, square roots for any non-zero shape, then clamp and invert.
#pragma once

#include "worley.h"

namespace tessera {

// Reads frequency, jitter, c1, c2, minkowskiExponent, shape, clamp and invert of p; no seed and
// no random scaling.
// The value of a point from its search result.
inline float worleyLayerValue(const WorleyParams& p, WorleyResult r) {
    if (p.shape != 0) r.F1 = std::sqrt(r.F1), r.F2 = std::sqrt(r.F2);
    float v = r.F2 * p.c2 + r.F1 * p.c1;
    if (p.clamp) v = clamp(v, 0.f, 1.f);
    if (p.invert) v = 1.f - v;
    return v;
}

// cells gives PointCellNoise(K) of the cells (directly or from a per-batch cache).
template <DistanceMetric M, class Cells>
inline float worleyLayer(const WorleyParams& p, RtPoint3 Q, const Cells& cells) {
    const RtPoint3 P = searchPosition(Q, p.frequency);
    return worleyLayerValue(p, worleySearch<M>(P, p.jitter, p.minkowskiExponent, cells));
}

}  // namespace tessera
