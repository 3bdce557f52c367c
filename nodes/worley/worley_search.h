// The Worley cell search shared by every Worley generator: the distance metrics and the walk
// over the 27 cells around a point, for one point and for groups of points. Two things are
// parameters of the one search: the cell-value source, which gives a cell's random value (a shade
// function, or a per-batch cache of one), and a tracker, which is told of the nearest and
// second-nearest feature points found and keeps what its generator needs of them beyond F1 and F2.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <xmmintrin.h>

#include <tessera/framework/cell_cache.h>
#include <tessera/framework/generator.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/types.h>
#include <tessera/framework/simd_clones.h>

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

// The same search for up to kSearchGroup points side by side: every step runs over the group's
// lanes, so the compiler turns it into vector instructions (wider ones in the clone built for
// processors that have them), and each lane does exactly the plain search's arithmetic in the
// same order, giving the same bits.
inline constexpr int kSearchGroup = 8;

// For every 8-bit lane mask, the numbers of its set lanes in order, one per byte, and how many
// there are.
struct LaneLists {
    std::uint64_t of[256];
    unsigned char count[256];
    constexpr LaneLists() : of(), count() {
        for (unsigned m = 0; m < 256; ++m)
            for (unsigned lane = 0; lane < 8; ++lane)
                if (m >> lane & 1u) of[m] |= std::uint64_t(lane) << (8 * count[m]++);
    }
};
inline constexpr LaneLists kLaneLists{};

struct WorleyGroup {
    RtPoint3 P[kSearchGroup]{}, C[kSearchGroup]{};  // lanes a short group leaves unloaded stay
    float jitter[kSearchGroup]{};                   // defined for the work done on all lanes
    float n[27][kSearchGroup] = {};  // the cells' values, lane by lane; NaN for cells not asked
    float F1[kSearchGroup], F2[kSearchGroup];
    int near1[kSearchGroup], near2[kSearchGroup];

    // Lane `lane` searches around P with the given jitter. Its 27 cells come from the cache when
    // it holds them, otherwise from the source, in fetch().
    template <class Cells>
    TESSERA_LANES_INLINE void load(int lane, RtPoint3 point, float j, const Cells& cells) {
        P[lane] = point, C[lane] = cellCentre(point), jitter[lane] = j;
        int corner = -1;
        if constexpr (HasNeighbourhood<Cells>::value) corner = cells.cornerOffset(C[lane]);
        const unsigned bit = 1u << lane;
        m_corner[lane] = corner < 0 ? 0 : corner;
        m_cached = corner < 0 ? m_cached & ~bit : m_cached | bit;
        m_unfetched = corner < 0 ? m_unfetched | bit : m_unfetched & ~bit;
    }

    // Fetches the cells of the loaded lanes, after the loads and before repeat() and search():
    // those the cache holds from its box, the others from the source. For metric M it asks the
    // source only for the cells that may hold one of a lane's two nearest feature points, where
    // it can (askNearCells).
    template <DistanceMetric M, class Cells>
    TESSERA_LANES_INLINE void fetch(const Cells& cells) {
        if constexpr (HasNeighbourhood<Cells>::value)
            if (m_cached) readCache(cells);
        unsigned near = 0;
        for (int lane = 0; lane < kSearchGroup; ++lane) {
            if (!(m_unfetched >> lane & 1u)) continue;
            if (M != DistanceMetric::Minkowski && canSkipCells(lane)) {
                near |= 1u << lane;
                continue;
            }
            float values[27];
            directNeighbourhood(cells, C[lane], values);
            for (int k = 0; k < 27; ++k) n[k][lane] = values[k];
        }
        if constexpr (M != DistanceMetric::Minkowski)
            if (near) askNearCells<M>(cells, near);
        m_unfetched = m_cached = 0;
    }

    // Lane `lane` searches as lane `from` does: a short group's spare lanes, without lookups.
    void repeat(int lane, int from) {
        P[lane] = P[from], C[lane] = C[from], jitter[lane] = jitter[from];
        for (int k = 0; k < 27; ++k) n[k][lane] = n[k][from];
        m_unfetched &= ~(1u << lane), m_cached &= ~(1u << lane);
    }

    // Searches every lane. After a search that keeps only distances, result() gives the cell
    // centre for the nearest point and tells trackers nothing.
    template <DistanceMetric M, SearchKeeps Keeps = SearchKeeps::Features>
    TESSERA_LANES_INLINE void search(float e) {
        if constexpr (M == DistanceMetric::Minkowski)
            searchLaneByLane<M>(e);
        else
            searchAsVectors<M, Keeps>();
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

private:
    // The group's lanes as one value (FloatLanes), so the whole search is straight-line vector
    // code; LaneInts are their indices and masks.
    static_assert(kSearchGroup == kFloatLanes, "a group is one FloatLanes");
    using Lanes = FloatLanes;
    using LaneInts = int __attribute__((vector_size(4 * kSearchGroup)));

    template <class T, class Array>
    TESSERA_LANES_INLINE static T lanes(const Array& a) {
        T v;
        std::memcpy(&v, a, sizeof v);
        return v;
    }
    TESSERA_LANES_INLINE static Lanes lanesOf(const RtPoint3* p, float RtPoint3::*axis) {
        Lanes v;
        for (int lane = 0; lane < kSearchGroup; ++lane) v[lane] = p[lane].*axis;
        return v;
    }
    TESSERA_LANES_INLINE static Lanes absolute(Lanes v) { return v < 0.f ? -v : v; }
    TESSERA_LANES_INLINE static Lanes squareRoots(Lanes v) {
        for (int lane = 0; lane < kSearchGroup; ++lane) v[lane] = std::sqrt(v[lane]);
        return v;
    }

    // The lanes' points and cell centres, axis by axis.
    struct Positions {
        Lanes Px, Py, Pz, Cx, Cy, Cz;
    };
    TESSERA_LANES_INLINE Positions positions() const {
        return {lanesOf(P, &RtPoint3::x), lanesOf(P, &RtPoint3::y), lanesOf(P, &RtPoint3::z),
                lanesOf(C, &RtPoint3::x), lanesOf(C, &RtPoint3::y), lanesOf(C, &RtPoint3::z)};
    }

    // The plain search's distances, operation for operation.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE static Lanes distances(Lanes x, Lanes y, Lanes z) {
        if constexpr (M == DistanceMetric::Euclidean || M == DistanceMetric::SquaredEuclidean) {
            const Lanes key = x * x + y * y + z * z;
            if constexpr (M == DistanceMetric::Euclidean) return squareRoots(key);
            return key;
        } else if constexpr (M == DistanceMetric::Manhattan) {
            return absolute(x) + absolute(y) + absolute(z);
        } else {
            const Lanes ax = absolute(x), ay = absolute(y), az = absolute(z);
            const Lanes axy = ax > ay ? ax : ay;
            return axy > az ? axy : az;
        }
    }

    // The distance in metric M from each lane's point to the feature point of its cell k.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE Lanes distanceTo(int k, const Positions& at, Lanes jitters) const {
        const Lanes o = (lanes<Lanes>(n[k]) - 0.5f) * jitters;
        return distances<M>(((at.Cx + kCellOffsets.a[k]) + o) - at.Px,
                            ((at.Cy + kCellOffsets.b[k]) + o) - at.Py,
                            ((at.Cz + kCellOffsets.c[k]) + o) - at.Pz);
    }

    // The two nearest of the cells visited so far, lane by lane, with their cells' indices when
    // the search keeps them.
    template <SearchKeeps Keeps>
    struct Nearest {
        explicit Nearest(float none) : F1(Lanes{} + none), F2(F1) {}
        Lanes F1, F2;
        LaneInts near1 = LaneInts{} - 1, near2 = LaneInts{} - 1;
        TESSERA_LANES_INLINE void keep(Lanes d, LaneInts k) {
            if constexpr (Keeps == SearchKeeps::Features)
                keepTwoNearest(d, k, F1, F2, near1, near2);
            else
                keepTwoNearest(d, F1, F2);
        }
    };

    // How a selection of distances in metric M compares them. One that keeps only distances
    // compares Euclidean ones as their squares and takes the roots of the two it keeps, instead
    // of one per candidate: the root never decreases, so the two smallest roots are the roots of
    // the two smallest squares, equal ones included, and 1000, where no candidate enters, is the
    // root of 1e6. Which candidate is nearest may differ where two squares share a root, so a
    // selection that keeps cells compares the distances themselves, as the plain search does.
    template <DistanceMetric M, bool kOnlyDistances>
    struct Compared {
        static constexpr bool kSquares = kOnlyDistances && M == DistanceMetric::Euclidean;
        static constexpr DistanceMetric kMetric = kSquares ? DistanceMetric::SquaredEuclidean : M;
        static constexpr float kNone = kSquares ? 1e6f : 1000.f;
        TESSERA_LANES_INLINE static Lanes distance(Lanes compared) {
            if constexpr (kSquares) return squareRoots(compared);
            return compared;
        }
    };

    // Cells 0 to 13 and 14 to 26 are kept apart, so that the two chains of selections run side
    // by side instead of one after the other, and are then merged. The merge gives what one walk
    // gives: the second half's cells come later in the visiting order, so its two nearest enter
    // after every cell of the first half, as they would in the walk, and the cells it left out
    // could not have entered either.
    template <DistanceMetric M, SearchKeeps Keeps>
    TESSERA_LANES_INLINE void searchAsVectors() {
        using Compare = Compared<M, Keeps == SearchKeeps::Distances>;
        const Positions at = positions();
        const Lanes j = lanes<Lanes>(jitter);
        constexpr int kHalf = 14;
        Nearest<Keeps> first(Compare::kNone), second(Compare::kNone);
        TESSERA_UNROLL(14)
        for (int k = 0; k < kHalf; ++k) {
            first.keep(distanceTo<Compare::kMetric>(k, at, j), LaneInts{} + k);
            if (kHalf + k < 27)
                second.keep(distanceTo<Compare::kMetric>(kHalf + k, at, j),
                            LaneInts{} + (kHalf + k));
        }
        first.keep(second.F1, second.near1);
        first.keep(second.F2, second.near2);
        first.F1 = Compare::distance(first.F1), first.F2 = Compare::distance(first.F2);
        std::memcpy(F1, &first.F1, sizeof F1), std::memcpy(F2, &first.F2, sizeof F2);
        std::memcpy(near1, &first.near1, sizeof near1);
        std::memcpy(near2, &first.near2, sizeof near2);
    }

    template <DistanceMetric M>
    void searchLaneByLane(float e) {
        for (int lane = 0; lane < kSearchGroup; ++lane)
            F1[lane] = F2[lane] = 1000.f, near1[lane] = near2[lane] = -1;
        for (int k = 0; k < 27; ++k)
            for (int lane = 0; lane < kSearchGroup; ++lane) {
                keepTwoNearest(distance<M>(feature(lane, k) - P[lane], e), k, F1[lane], F2[lane],
                               near1[lane], near2[lane]);
            }
    }

    // The 27 cells of the lanes the cache holds, read from its box a cell for all lanes at once;
    // the other lanes keep theirs. When every lane is cached and their corners lie within 8
    // values of each other (points along a scanline, about one cell apart or closer), each cell
    // of the 8 lanes is one vector load from the box, put in lane order by one permutation.
    template <class Cells>
    TESSERA_LANES_INLINE void readCache(const Cells& cells) {
        const float* box = cells.values();
        const LaneInts corner = lanes<LaneInts>(m_corner);
        int lo = m_corner[0], hi = m_corner[0];
        for (int lane = 1; lane < kSearchGroup; ++lane)
            lo = m_corner[lane] < lo ? m_corner[lane] : lo,
            hi = m_corner[lane] > hi ? m_corner[lane] : hi;
        const int lastStep = cells.step(26);  // the largest
        if (m_cached == (1u << kSearchGroup) - 1 && hi - lo < kSearchGroup &&
            lo + lastStep + kSearchGroup <= cells.size()) {
            const LaneInts order = corner - lo;
            for (int k = 0; k < 27; ++k) {
                Lanes v;
                std::memcpy(&v, box + lo + cells.step(k), sizeof v);
                store(n[k], __builtin_shuffle(v, order));
            }
            return;
        }
        const LaneInts cached = laneMask(m_cached);
        for (int k = 0; k < 27; ++k) {
            const int step = cells.step(k);
            Lanes v;
            for (int lane = 0; lane < kSearchGroup; ++lane) v[lane] = box[corner[lane] + step];
            store(n[k], cached ? v : lanes<Lanes>(n[k]));
        }
    }

    // Whether lane `lane` may leave cells out: its coordinates are finite and within the exact
    // cell range (so a cell's centre is exact), and its jitter keeps feature points near their
    // cells. NaN coordinates must ask for every cell: the Chebyshev distance passes over a NaN
    // axis.
    bool canSkipCells(int lane) const {
        return exactAnchor(P[lane]) && std::fabs(jitter[lane]) < kFarJitter;
    }

    // Fills the 27 cells of the lanes in `chosenLanes` without asking for the cells that cannot
    // hold one of the lane's two nearest feature points; those stay NaN, which never enters the
    // search, so every bit of the result is what the search over all 27 gives.
    //
    // A cell's feature point lies on the segment K + t (1, 1, 1), |t| <= h = |jitter| / 2, for
    // cell values in [0, 1]. The lane's own cell and its three face neighbours on P's side are
    // asked first, and the second smallest of their distances is a provisional F2 that the final F2
    // can only undercut. A cell whose segment lies farther from P than the Euclidean radius of that
    // F2 (euclideanRadius), with a margin far wider than the rounding of either distance, cannot
    // hold F1 or F2. On an incoherent batch this asks about 6 cells per point instead of 27.
    // The lanes are worked together, so that the only branches are the loops' own.
    template <DistanceMetric M, class Cells>
    TESSERA_LANES_INLINE void askNearCells(const Cells& cells, unsigned chosenLanes) {
        const LaneInts chosen = laneMask(chosenLanes);
        const Lanes nan = Lanes{} + std::numeric_limits<float>::quiet_NaN();
        for (int k = 0; k < 27; ++k) store(n[k], chosen ? nan : lanes<Lanes>(n[k]));

        const auto [Px, Py, Pz, Cx, Cy, Cz] = positions();
        const Lanes J = lanes<Lanes>(jitter), H = absolute(J) * 0.5f;
        // The own cell (13) and the face neighbours toward P along x (4 or 22), y (10 or 16) and
        // z (12 or 14), numbered as SearchCells visits them.
        const LaneInts lowX = Px < Cx, lowY = Py < Cy, lowZ = Pz < Cz;
        for (int lane = 0; lane < kSearchGroup; ++lane) {
            if (!(chosenLanes >> lane & 1u)) continue;
            const int first[4] = {13, lowX[lane] ? 4 : 22, lowY[lane] ? 10 : 16,
                                  lowZ[lane] ? 12 : 14};
            for (int k : first) n[k][lane] = cells(neighbourCentre(C[lane], k));
        }
        // The provisional F2 of every lane: the second smallest of those four distances as the
        // search computes them (only the distances matter here).
        using Compare = Compared<M, true>;
        Lanes f1 = Lanes{} + Compare::kNone, f2 = f1;
        const Lanes zero{}, one = zero + 1.f;
        const Lanes sx = lowX ? -one : one, sy = lowY ? -one : one, sz = lowZ ? -one : one;
        const Lanes offsets[4][3] = {
            {zero, zero, zero}, {sx, zero, zero}, {zero, sy, zero}, {zero, zero, sz}};
        const Lanes values[4] = {lanes<Lanes>(n[13]),
                                 lowX ? lanes<Lanes>(n[4]) : lanes<Lanes>(n[22]),
                                 lowY ? lanes<Lanes>(n[10]) : lanes<Lanes>(n[16]),
                                 lowZ ? lanes<Lanes>(n[12]) : lanes<Lanes>(n[14])};
        for (int j = 0; j < 4; ++j) {
            const Lanes o = (values[j] - 0.5f) * J;
            keepTwoNearest(distances<Compare::kMetric>(((Cx + offsets[j][0]) + o) - Px,
                                                       ((Cy + offsets[j][1]) + o) - Py,
                                                       ((Cz + offsets[j][2]) + o) - Pz),
                           f1, f2);
        }
        f2 = Compare::distance(f2);
        Lanes R{};
        for (int lane = 0; lane < kSearchGroup; ++lane) R[lane] = euclideanRadius<M>(f2[lane]);
        const Lanes reach = distances<DistanceMetric::Chebyshev>(Px, Py, Pz);  // largest |P|
        const Lanes r = R * (1.f + 0x1p-16f) + 0x1p-18f * (reach + 4.f + 2.f * H);
        const Lanes L = r * r;

        // Every cell still NaN in a chosen lane whose segment comes within the limit is asked for:
        // its (cell, lane) pair, k * 8 + lane, goes on a list built without a branch per pair.
        // The differences from P to the cell centres, three per axis (offsets -1, 0 and 1), are
        // made once; unrolled, each cell reads its own three.
        const Lanes DX[3] = {(Cx - 1.f) - Px, Cx - Px, (Cx + 1.f) - Px},
                    DY[3] = {(Cy - 1.f) - Py, Cy - Py, (Cy + 1.f) - Py},
                    DZ[3] = {(Cz - 1.f) - Pz, Cz - Pz, (Cz + 1.f) - Pz};
        unsigned char ask[27 * kSearchGroup + kSearchGroup];
        int count = 0;
        TESSERA_UNROLL(27)
        for (int k = 0; k < 27; ++k) {
            if (k == 13) continue;  // the own cell is always asked first
            const Lanes dx = DX[int(kCellOffsets.a[k]) + 1], dy = DY[int(kCellOffsets.b[k]) + 1],
                        dz = DZ[int(kCellOffsets.c[k]) + 1];
            Lanes t = (dx + dy + dz) * (-1.f / 3.f);
            t = t < -H ? -H : t;
            t = t > H ? H : t;
            const Lanes far = (dx + t) * (dx + t) + (dy + t) * (dy + t) + (dz + t) * (dz + t);
            const Lanes v = lanes<Lanes>(n[k]);
            const unsigned wanted = maskBits(chosen & (far <= L) & (v != v));
            const std::uint64_t entries = kLaneLists.of[wanted] + 0x0101010101010101ull * (k * 8u);
            std::memcpy(ask + count, &entries, sizeof entries);
            count += kLaneLists.count[wanted];
        }
        for (int i = 0; i < count; ++i) {
            const int k = ask[i] >> 3, lane = ask[i] & 7;
            n[k][lane] = cells(neighbourCentre(C[lane], k));
        }
    }

    // The lanes set in `bits` as a mask of all-ones lanes.
    TESSERA_LANES_INLINE static LaneInts laneMask(unsigned bits) {
        LaneInts m;
        for (int lane = 0; lane < kSearchGroup; ++lane) m[lane] = -int(bits >> lane & 1u);
        return m;
    }

    // Bit `lane` set for every lane of m that is all ones, from the sign bits of the two halves.
    TESSERA_LANES_INLINE static unsigned maskBits(LaneInts m) {
        __m128 lo, hi;
        std::memcpy(&lo, &m, sizeof lo);
        std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
        return unsigned(_mm_movemask_ps(lo)) | unsigned(_mm_movemask_ps(hi)) << 4;
    }

    template <class Array>
    TESSERA_LANES_INLINE static void store(Array& a, Lanes v) {
        std::memcpy(a, &v, sizeof v);
    }

    unsigned m_unfetched = 0;         // loaded lanes whose cells fetch() still has to ask for
    unsigned m_cached = 0;            // loaded lanes whose cells fetch() reads from the cache
    int m_corner[kSearchGroup] = {};  // where a cached lane's cells start in the cache's box

    RtPoint3 feature(int lane, int k) const {
        const float o = (n[k][lane] - 0.5f) * jitter[lane];
        const RtPoint3 K = neighbourCentre(C[lane], k);
        return RtPoint3{K.x + o, K.y + o, K.z + o};
    }
};

// out.set(i, valueOf(b.at(i), g, lane)) for every point i, searched as lane `lane` of group g:
// the points' search positions (b.at(i).frequency) searched kSearchGroup at a time with their
// jitters, the metric M and the exponent e, keeping what Keeps says.
template <DistanceMetric M, SearchKeeps Keeps = SearchKeeps::Features, class Batch, class Cells,
          class Out, class ValueOf>
TESSERA_SIMD_CLONES void searchInGroups(const Batch& b, float e, const PointBatch& pts,
                                        const Cells& cells, const Out& out,
                                        const ValueOf& valueOf) {
    WorleyGroup g;
    for (int i0 = 0; i0 < pts.n; i0 += kSearchGroup) {
        const int count = pts.n - i0 < kSearchGroup ? pts.n - i0 : kSearchGroup;
        for (int lane = 0; lane < count; ++lane) {
            const auto p = b.at(i0 + lane);
            g.load(lane, searchPosition(pts.Q[i0 + lane], p.frequency), p.jitter, cells);
        }
        g.template fetch<M>(cells);
        for (int lane = count; lane < kSearchGroup; ++lane) g.repeat(lane, 0);
        g.template search<M, Keeps>(e);
        for (int lane = 0; lane < count; ++lane)
            out.set(i0 + lane, valueOf(b.at(i0 + lane), g, lane));
    }
}

}  // namespace tessera
