// The Worley cell search shared by every Worley generator: the distance metrics and the walk
// over the 27 cells around a point, one point at a time. Two things are parameters of the one
// search: the cell-value source, which gives a cell's random value (a shade function, or a
// per-batch cache of one), and a tracker, which is told of the nearest and second-nearest feature
// points found and keeps what its generator needs of them beyond F1 and F2.
//
// This is the plain search, the reference the fast one is tested against:
// worley_search_lanes.h searches eight points at once in vector lanes, to the same bits, and
// worley_batch_search.h chooses between the two for a batch.
#pragma once

#include <cmath>
#include <type_traits>

#include <tessera/framework/cell_cache.h>
#include <tessera/framework/generator.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/types.h>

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

// A metric's distance in two steps: a key (the squared length for the Euclidean metric) and the
// distance made from it (its square root).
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

// The search position of a point: the point scaled by the cell frequency.
inline RtPoint3 searchPosition(RtPoint3 Q, float frequency) {
    return {Q.x * frequency, Q.y * frequency, Q.z * frequency};
}

// The centre of the unit cell that holds P.
inline RtPoint3 cellCentre(RtPoint3 P) {
    return {std::floor(P.x) + 0.5f, std::floor(P.y) + 0.5f, std::floor(P.z) + 0.5f};
}

// What the search of one point costs without a cache, in lookups: every cell for the Minkowski
// metric; for the others about 6 lookups (WorleyGroup::fetch leaves out the cells that cannot
// hold the two nearest) and the work of choosing them, together worth about 16 lookups' time
// in the measure of CellCache::gather, which caches a box of at most half that many cells per
// point.
inline double uncachedSearchLookups(DistanceMetric metric) {
    return metric == DistanceMetric::Minkowski ? 27.0 : 16.0;
}

// The search's cell values for a batch in metric `metric`: the source, cached over the cells the
// points' search positions can reach when that costs less than searching without it.
template <class Source>
CellCache<Source> cachedSearchCells(const Source& source, const PointBatch& pts,
                                    const float* frequency, DistanceMetric metric) {
    CellCache<Source> cells(source);
    cells.gather(
        pts.memory, pts.n,
        [&](int i) { return cellCentre(searchPosition(pts.Q[i], frequency[i])); },
        uncachedSearchLookups(metric));
    return cells;
}

// One candidate, at distance d and visiting index k, against the two nearest so far (F1 at index
// near1, F2 at near2), keeping the two smallest in the order (distance, visiting index). Selects
// rather than branches: t is the candidate for F2 (the old F1 when d displaces it, even when the
// old F2 ties with it), and every comparison is false for NaN, which never enters. Written once for
// single values and for lane vectors (where a comparison gives a mask and `?:` selects per lane).
template <class Distance, class Index>
TESSERA_LANES_INLINE void keepTwoNearest(Distance d, Index k, Distance& F1, Distance& F2,
                                         Index& near1, Index& near2) {
    const auto first = d < F1;
    const Distance t = first ? F1 : d;
    const Index tIndex = first ? near1 : k;
    const auto second = first | (t < F2);  // a displaced F1 always becomes F2
    F2 = second ? t : F2;
    near2 = second ? tIndex : near2;
    F1 = first ? d : F1;
    near1 = first ? k : near1;
}

// The same selection of F1 and F2 without the visiting indices, for a search that needs only the
// distances: F2 takes the larger of d and the old F1 when that is smaller. Where the full
// selection moves F1 to F2 without comparing (d < F1, and the old F1 not below F2), the old F1
// equals F2, so the two give the same bits.
template <class Distance>
TESSERA_LANES_INLINE void keepTwoNearest(Distance d, Distance& F1, Distance& F2) {
    const auto first = d < F1;
    const Distance t = first ? F1 : d;
    F2 = t < F2 ? t : F2;
    F1 = first ? d : F1;
}

// Whether a search keeps which cells its nearest and second-nearest feature points are in, for
// the nearest point itself and for trackers, or only their distances, which costs less.
enum class SearchKeeps { Features, Distances };

// What a caller always keeps, fixed at compile time, so that only the search it runs is built.
template <SearchKeeps K>
using Keeping = std::integral_constant<SearchKeeps, K>;

// The Euclidean radius around P beyond which a candidate is farther than F in metric M: every
// metric but Minkowski's bounds the Euclidean length from above (Chebyshev's after a factor of
// root 3), and the squared one is its square.
template <DistanceMetric M>
inline float euclideanRadius(float F) {
    static_assert(M != DistanceMetric::Minkowski, "Minkowski powers can underflow to 0");
    if constexpr (M == DistanceMetric::SquaredEuclidean)
        return std::sqrt(F);
    else if constexpr (M == DistanceMetric::Chebyshev)
        return F * 1.7320508f;
    else
        return F;
}

// Jitters at least this large scatter feature points so far that no cell can be left out.
inline constexpr float kFarJitter = 1e6f;

// Searches the cell of P and its 26 neighbours. Each cell's feature point lies on the cell's
// diagonal: K + (n - 0.5) * jitter on every axis, with n the cell's value for the cell centre K
// (cells.neighbourhood gives all 27). F1 and F2 are the two nearest candidates in the order
// (distance, visiting order): a candidate at the distance of F1 becomes F2, never F1. This is what
// a walk that replaces F1 only on a smaller distance gives, found without a branch per candidate.
// At the end, track.nearer(K, F) is told the nearest cell's centre and feature point, then
// track.second(F) the second nearest's feature point, if there is one below 1000.
template <DistanceMetric M, class Cells, class Tracker = TrackNothing>
inline WorleyResult worleySearch(RtPoint3 P, float jitter, float e, const Cells& cells,
                                 Tracker&& track = Tracker{}) {
    const RtPoint3 C = cellCentre(P);
    float n[27];
    fetchNeighbourhood(cells, C, n);
    const auto feature = [&](int k) {
        const float o = (n[k] - 0.5f) * jitter;
        const RtPoint3 K = neighbourCentre(C, k);
        return RtPoint3{K.x + o, K.y + o, K.z + o};
    };
    // The 27 distances are independent of each other, so the compiler computes several at once.
    float dist[27];
    for (int k = 0; k < 27; ++k) dist[k] = distance<M>(feature(k) - P, e);

    float F1 = 1000.f, F2 = 1000.f;
    int near1 = -1, near2 = -1;
    for (int k = 0; k < 27; ++k) keepTwoNearest(dist[k], k, F1, F2, near1, near2);
    WorleyResult r;
    r.F1 = F1, r.F2 = F2;
    r.nearest = C;  // stays the centre only if no distance compares (NaN coordinates)
    if (near1 >= 0) {
        r.nearest = feature(near1);
        track.nearer(neighbourCentre(C, near1), r.nearest);
    }
    if (near2 >= 0) track.second(feature(near2));
    return r;
}

// The searches of up to kSearchGroup points, as searchInGroups (worley_batch_search.h) hands them
// to its caller: each lane's point, cell centre, jitter and cells' values, and its two nearest as
// distances and visiting indices (-1 for none). The plain path fills one lane at a time with
// searchLane; the fast path (worley_search_lanes.h) every lane at once.
inline constexpr int kSearchGroup = 8;

struct WorleyGroup {
    RtPoint3 P[kSearchGroup]{}, C[kSearchGroup]{};  // lanes a short group leaves unloaded stay
    float jitter[kSearchGroup]{};                   // defined for the work done on all lanes
    float n[27][kSearchGroup] = {};  // the cells' values, lane by lane; NaN for cells not asked
    float F1[kSearchGroup], F2[kSearchGroup];
    int near1[kSearchGroup], near2[kSearchGroup];

    // Lane `lane` searches around `point` as worleySearch does, step for step: all 27 cells, and
    // their distances in visiting order.
    template <DistanceMetric M, class Cells>
    void searchLane(int lane, RtPoint3 point, float j, float e, const Cells& cells) {
        P[lane] = point, C[lane] = cellCentre(point), jitter[lane] = j;
        float values[27];
        fetchNeighbourhood(cells, C[lane], values);
        for (int k = 0; k < 27; ++k) n[k][lane] = values[k];
        F1[lane] = F2[lane] = 1000.f, near1[lane] = near2[lane] = -1;
        for (int k = 0; k < 27; ++k)
            keepTwoNearest(distance<M>(feature(lane, k) - P[lane], e), k, F1[lane], F2[lane],
                           near1[lane], near2[lane]);
    }

    // Lane `lane`'s result, as the plain search gives it, telling the tracker as it does.
    template <class Tracker = TrackNothing>
    WorleyResult result(int lane, Tracker&& track = Tracker{}) const {
        WorleyResult r;
        r.F1 = F1[lane], r.F2 = F2[lane];
        r.nearest = C[lane];
        if (near1[lane] >= 0) {
            r.nearest = feature(lane, near1[lane]);
            track.nearer(neighbourCentre(C[lane], near1[lane]), r.nearest);
        }
        if (near2[lane] >= 0) track.second(feature(lane, near2[lane]));
        return r;
    }

    // The feature point of lane `lane`'s cell k.
    RtPoint3 feature(int lane, int k) const {
        const float o = (n[k][lane] - 0.5f) * jitter[lane];
        const RtPoint3 K = neighbourCentre(C[lane], k);
        return RtPoint3{K.x + o, K.y + o, K.z + o};
    }
};

// The plain path of searchInGroups: out.set(i, valueOf(b.at(i), g, 0)) for every point i, each
// searched alone by lane 0 of g at its search position (b.at(i).frequency) with its jitter, the
// metric M and the exponent e. It keeps features for every point: what a caller that asks only
// for distances reads of a result is the same either way.
template <DistanceMetric M, class Batch, class Cells, class Out, class ValueOf>
void searchPointByPoint(const Batch& b, float e, const PointBatch& pts, const Cells& cells,
                        const Out& out, const ValueOf& valueOf) {
    WorleyGroup g;
    for (int i = 0; i < pts.n; ++i) {
        const auto p = b.at(i);
        g.searchLane<M>(0, searchPosition(pts.Q[i], p.frequency), p.jitter, e, cells);
        out.set(i, valueOf(p, g, 0));
    }
}

}  // namespace tessera
