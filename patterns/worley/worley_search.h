// The Worley cell search shared by every Worley generator: the distance metrics and the walk
// over the 27 cells around a point. Two things are parameters of the one search: the cell-value
// source, which gives a cell's random value (a shade function, or later a per-batch cache of
// one), and a tracker, which is told of every new nearest and second-nearest feature point and
// keeps what its generator needs of them beyond F1 and F2.
#pragma once

#include <cmath>
#include <type_traits>

#include "cell_sources.h"
#include "numeric.h"
#include "rix/types.h"

namespace tessera {

enum class DistanceMetric {
    Euclidean = 0,
    SquaredEuclidean = 1,
    Manhattan = 2,
    Chebyshev = 3,
    Minkowski = 4
};

// Codes outside 0..4 measure squared Euclidean distances.
inline DistanceMetric metricFromCode(int code) {
    return code >= 0 && code <= 4 ? static_cast<DistanceMetric>(code)
                                  : DistanceMetric::SquaredEuclidean;
}

// The Minkowski exponent in use: never below 0.5.
inline float minkowskiExponent(float e) { return tessera::max(0.5f, e); }

// A metric as a key that orders candidates and the distance made from it. The Euclidean key is
// the squared length and its distance the square root, which IEEE arithmetic rounds correctly
// and so never reverses an order: comparing keys first lets the search skip the root for the
// many candidates that cannot be among the two nearest. The other keys are the distances.
template <DistanceMetric M>
inline float distanceKey(RtFloat3 d, float e) {
    if constexpr (M == DistanceMetric::Euclidean || M == DistanceMetric::SquaredEuclidean) {
        return dot(d, d);
    } else if constexpr (M == DistanceMetric::Manhattan) {
        return std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
    } else if constexpr (M == DistanceMetric::Chebyshev) {
        const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        return tessera::max(tessera::max(ax, ay), az);
    } else {
        return std::pow(
            std::pow(std::fabs(d.x), e) + std::pow(std::fabs(d.y), e) + std::pow(std::fabs(d.z), e),
            1.f / e);
    }
}

template <DistanceMetric M>
inline float distanceFromKey(float key, float e) {
    (void)e;
    if constexpr (M == DistanceMetric::Euclidean)
        return std::sqrt(key);
    else
        return key;
}

template <DistanceMetric M>
inline float distance(RtFloat3 d, float e) {
    return distanceFromKey<M>(distanceKey<M>(d, e), e);
}

// Calls f with the metric as a compile-time constant, so that a point loop written inside f is
// compiled once per metric and the metric is not tested per candidate.
template <class F>
inline void withMetric(DistanceMetric m, F&& f) {
    switch (m) {
        case DistanceMetric::Euclidean:
            f(std::integral_constant<DistanceMetric, DistanceMetric::Euclidean>());
            break;
        case DistanceMetric::Manhattan:
            f(std::integral_constant<DistanceMetric, DistanceMetric::Manhattan>());
            break;
        case DistanceMetric::Chebyshev:
            f(std::integral_constant<DistanceMetric, DistanceMetric::Chebyshev>());
            break;
        case DistanceMetric::Minkowski:
            f(std::integral_constant<DistanceMetric, DistanceMetric::Minkowski>());
            break;
        default:
            f(std::integral_constant<DistanceMetric, DistanceMetric::SquaredEuclidean>());
            break;
    }
}

struct WorleyResult {
    float F1 = 1000.f;   // distance to the nearest feature point
    float F2 = 1000.f;   // distance to the second nearest
    RtPoint3 nearest{};  // the nearest feature point
};

// A tracker that keeps nothing beyond the result itself.
struct TrackNothing {
    void nearer(const RtPoint3& /*K*/, const RtPoint3& /*F*/) {}
    void second(const RtPoint3& /*F*/) {}
};

// The 27 cell offsets (a, b, c), a outermost and c innermost, each from -1 to 1.
struct CellOffsets {
    float a[27], b[27], c[27];
    constexpr CellOffsets() : a(), b(), c() {
        for (int k = 0; k < 27; ++k)
            a[k] = float(k / 9 - 1), b[k] = float(k / 3 % 3 - 1), c[k] = float(k % 3 - 1);
    }
};
inline constexpr CellOffsets kCellOffsets{};

// Searches the cell of P and its 26 neighbours. Each cell's feature point lies on the cell's
// diagonal: K + (n - 0.5) * jitter on every axis, with n = cellValue(K) for the cell centre K.
// track.nearer(K, F) is called when F, the feature point of cell K, becomes the nearest (the
// previous nearest then being the second), track.second(F) when F becomes the second nearest.
template <DistanceMetric M, class CellValue, class Tracker = TrackNothing>
inline WorleyResult worleySearch(RtPoint3 P, float jitter, float e, const CellValue& cellValue,
                                 Tracker&& track = Tracker{}) {
    const CellOffsets& d = kCellOffsets;
    const RtPoint3 C{std::floor(P.x) + 0.5f, std::floor(P.y) + 0.5f, std::floor(P.z) + 0.5f};
    // In three passes: the 27 cell values (calls the compiler cannot see into), then the 27
    // candidate keys (independent, so the compiler may compute several at once), then the scan
    // for the two nearest in visiting order, which alone has to branch.
    const auto centre = [&](int k) { return RtPoint3{C.x + d.a[k], C.y + d.b[k], C.z + d.c[k]}; };
    float n[27];
    for (int k = 0; k < 27; ++k) n[k] = cellValue(centre(k));
    const auto feature = [&](int k) {
        const float o = (n[k] - 0.5f) * jitter;
        const RtPoint3 K = centre(k);
        return RtPoint3{K.x + o, K.y + o, K.z + o};
    };
    float keys[27];
    for (int k = 0; k < 27; ++k) keys[k] = distanceKey<M>(feature(k) - P, e);

    WorleyResult r;
    r.nearest = C;  // stays the centre only if no distance compares (NaN coordinates)
    // The keys of F1 and F2 once they hold real distances. A candidate whose key is not below F2's
    // has a distance not below F2 (the distance grows with the key) and changes nothing.
    float key1 = INFINITY, key2 = INFINITY;
    for (int k = 0; k < 27; ++k) {
        const float key = keys[k];
        if (!(key < key2)) continue;
        const float dist = distanceFromKey<M>(key, e);
        if (dist < r.F1) {
            r.F2 = r.F1, key2 = key1;
            r.F1 = dist, key1 = key;
            r.nearest = feature(k);
            track.nearer(centre(k), r.nearest);
        } else if (dist < r.F2) {
            r.F2 = dist, key2 = key;
            track.second(feature(k));
        }
    }
    return r;
}

}  // namespace tessera
