// The Worley search of worley_search.h for eight points at once, in vector lanes: every step runs
// over the group's lanes, so the compiler turns it into vector instructions (wider ones in the
// clone built for processors that have them), and each lane does exactly the plain search's
// arithmetic in the same order, giving the same bits. Beyond the lanes it reads cached cells a
// vector at a time and asks an uncached source only for the cells that may hold a point's two
// nearest feature points. worley_fast_paths_test.cpp holds it to the plain search's bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <tessera/framework/lanes.h>
#include "worley_search.h"

namespace tessera {

// For every 8-bit lane mask, the numbers of its set lanes in order, one per 4 bits (the lowest
// first), and how many there are; and for every lane, one per 4 bits, how many set lanes come
// before it (its place in that list, for a set lane).
struct LaneLists {
    std::uint32_t of[256], rank[256];
    unsigned char count[256];
    constexpr LaneLists() : of(), rank(), count() {
        for (unsigned m = 0; m < 256; ++m)
            for (unsigned lane = 0; lane < 8; ++lane) {
                rank[m] |= std::uint32_t(count[m]) << (4 * lane);
                if (m >> lane & 1u) of[m] |= std::uint32_t(lane) << (4 * count[m]++);
            }
    }
};
inline constexpr LaneLists kLaneLists{};

// The group searched in lanes: loads, fetches and searches every lane of the group at once. Its
// results are read as from any WorleyGroup, with result(lane, tracker).
struct WorleyLaneGroup : WorleyGroup {
    // Lane `lane` searches around P with the given jitter. Its 27 cells come from the cache when
    // it holds them, otherwise from the source, in fetch().
    template <class Cells>
    TESSERA_LANES_INLINE void load(int lane, RtPoint3 point, float j, const Cells& cells) {
        P[lane] = point, C[lane] = cellCentre(point), jitter[lane] = j;
        keepPosition(lane);
        int corner = -1;
        if constexpr (HasNeighbourhood<Cells>::value) corner = cells.cornerOffset(C[lane]);
        const unsigned bit = 1u << lane;
        m_corner[lane] = corner < 0 ? 0 : corner;
        m_cached = corner < 0 ? m_cached & ~bit : m_cached | bit;
        m_unfetched = corner < 0 ? m_unfetched | bit : m_unfetched & ~bit;
    }

    // Lanes 0 to count - 1 search around P[lane] with jitter[lane], which the caller has set: as
    // load() for each, with their cell centres and where the cache holds their cells worked out
    // for all lanes at once.
    template <class Cells>
    TESSERA_LANES_INLINE void locate(int count, const Cells& cells) {
        const Lanes Px = lanesOf(P, &RtPoint3::x), Py = lanesOf(P, &RtPoint3::y),
                    Pz = lanesOf(P, &RtPoint3::z);
        const Lanes Cx = centres(Px), Cy = centres(Py), Cz = centres(Pz);
        for (int lane = 0; lane < kSearchGroup; ++lane) C[lane] = {Cx[lane], Cy[lane], Cz[lane]};
        m_at = {Px, Py, Pz, Cx, Cy, Cz};
        LaneInts corner = LaneInts{} - 1;
        if constexpr (HasNeighbourhood<Cells>::value) corner = cells.cornerOffsets(Cx, Cy, Cz);
        const unsigned loaded = (1u << count) - 1u, cached = laneBits(corner >= 0) & loaded;
        store(m_corner, corner < 0 ? LaneInts{} : corner);
        m_cached = cached, m_unfetched = loaded & ~cached;
    }

    // Fetches the cells of the loaded lanes, after the loads and before repeat() and search():
    // those the cache holds from its box, the others from the source. For metric M it asks the
    // source only for the cells that may hold one of a lane's two nearest feature points, where
    // it can (askNearCells). Keeps is what the search after it keeps.
    template <DistanceMetric M, SearchKeeps Keeps = SearchKeeps::Features, class Cells>
    TESSERA_LANES_INLINE void fetch(const Cells& cells) {
        m_provisional = false, m_window = nullptr;
        if constexpr (HasNeighbourhood<Cells>::value)
            if (m_cached) readCache<Keeps>(cells);
        unsigned near = 0;
        unsigned char all[27 * kSearchGroup];
        int count = 0;
        for (int lane = 0; lane < kSearchGroup; ++lane) {
            if (!(m_unfetched >> lane & 1u)) continue;
            if (M != DistanceMetric::Minkowski && canSkipCells(lane)) {
                near |= 1u << lane;
                continue;
            }
            for (int k = 0; k < 27; ++k) all[count++] = static_cast<unsigned char>(k * 8 + lane);
        }
        askListed(cells, all, count);
        // A lane read from the cache or asked for every cell holds all 27; otherwise only the
        // cells askNearCells asks for hold values in any lane.
        m_visited = m_cached || count ? kAllCells : 0u;
        if constexpr (M != DistanceMetric::Minkowski)
            if (near) askNearCells<M, Keeps>(cells, near);
        m_unfetched = m_cached = 0;
    }

    // Lane `lane` searches as lane `from` does: a short group's spare lanes, without lookups.
    void repeat(int lane, int from) {
        P[lane] = P[from], C[lane] = C[from], jitter[lane] = jitter[from];
        for (int k = 0; k < 27; ++k) n[k][lane] = n[k][from];
        keepPosition(lane);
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

private:
    // The group's lanes as one value (FloatLanes), so the whole search is straight-line vector
    // code; LaneInts are their indices and masks.
    static_assert(kSearchGroup == kFloatLanes, "a group is one FloatLanes");
    using Lanes = FloatLanes;
    using LaneInts = IntLanes;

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
    // The cell centres floor(v) + 0.5 of the lanes, as cellCentre makes them. Below 2^23 in
    // magnitude, floor is the truncation to an int, one less where that rose; from 2^23 every
    // float is an integer, its own floor, as are the infinities, and NaN stays NaN. Where v is -0
    // the int gives +0, but either zero plus 0.5 is 0.5.
    TESSERA_LANES_INLINE static Lanes centres(Lanes v) {
        const LaneInts small = absolute(v) < 8388608.f;  // false for NaN
        const Lanes t =
            __builtin_convertvector(__builtin_convertvector(small ? v : Lanes{}, LaneInts), Lanes);
        return (small ? (v < t ? t - 1.f : t) : v) + 0.5f;
    }
    TESSERA_LANES_INLINE static Lanes squareRoots(Lanes v) {
        for (int lane = 0; lane < kSearchGroup; ++lane) v[lane] = std::sqrt(v[lane]);
        return v;
    }

    // The lanes' points and cell centres, axis by axis: kept beside P and C as the lanes are
    // loaded, so that each step reads them as vectors.
    struct Positions {
        Lanes Px, Py, Pz, Cx, Cy, Cz;
    };
    void keepPosition(int lane) {
        m_at.Px[lane] = P[lane].x, m_at.Py[lane] = P[lane].y, m_at.Pz[lane] = P[lane].z;
        m_at.Cx[lane] = C[lane].x, m_at.Cy[lane] = C[lane].y, m_at.Cz[lane] = C[lane].z;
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

    // The distance in metric M from each lane's point to the feature point of the cell offset
    // by (x, y, z) from its own, whose value is `value`.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE static Lanes distanceAt(Lanes x, Lanes y, Lanes z, Lanes value,
                                                 const Positions& at, Lanes jitters) {
        const Lanes o = (value - 0.5f) * jitters;
        return distances<M>(((at.Cx + x) + o) - at.Px, ((at.Cy + y) + o) - at.Py,
                            ((at.Cz + z) + o) - at.Pz);
    }
    // The same to each lane's cell k, its values read from n, or from the cache's box when
    // kFromWindow (m_window).
    template <DistanceMetric M, bool kFromWindow = false>
    TESSERA_LANES_INLINE Lanes distanceTo(int k, const Positions& at, Lanes jitters) const {
        const Lanes none{};
        return distanceAt<M>(none + kCellOffsets.a[k], none + kCellOffsets.b[k],
                             none + kCellOffsets.c[k], valuesOf<kFromWindow>(k), at, jitters);
    }
    template <bool kFromWindow>
    TESSERA_LANES_INLINE Lanes valuesOf(int k) const {
        if constexpr (!kFromWindow) return lanes<Lanes>(n[k]);
        Lanes v;
        std::memcpy(&v, m_window + m_steps[k], sizeof v);
        return shuffleLanes(v, m_order);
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
        if constexpr (Keeps == SearchKeeps::Distances) {
            if (m_window) return searchAllCells<M, Keeps, true>();
            if (m_provisional) return searchAskedCells<M>();
            if (m_visited != kAllCells) return searchVisitedCells<M>();
        }
        searchAllCells<M, Keeps, false>();
    }

    // The search over all 27 cells of every lane, their values read as distanceTo<M, kFromWindow>
    // reads them.
    template <DistanceMetric M, SearchKeeps Keeps, bool kFromWindow>
    TESSERA_LANES_INLINE void searchAllCells() {
        using Compare = Compared<M, Keeps == SearchKeeps::Distances>;
        const Positions& at = m_at;
        const Lanes j = lanes<Lanes>(jitter);
        constexpr int kHalf = 14;
        Nearest<Keeps> first(Compare::kNone), second(Compare::kNone);
        TESSERA_UNROLL(14)
        for (int k = 0; k < kHalf; ++k) {
            first.keep(distanceTo<Compare::kMetric, kFromWindow>(k, at, j), LaneInts{} + k);
            if (kHalf + k < 27)
                second.keep(distanceTo<Compare::kMetric, kFromWindow>(kHalf + k, at, j),
                            LaneInts{} + (kHalf + k));
        }
        first.keep(second.F1, second.near1);
        first.keep(second.F2, second.near2);
        first.F1 = Compare::distance(first.F1), first.F2 = Compare::distance(first.F2);
        std::memcpy(F1, &first.F1, sizeof F1), std::memcpy(F2, &first.F2, sizeof F2);
        std::memcpy(near1, &first.near1, sizeof near1);
        std::memcpy(near2, &first.near2, sizeof near2);
    }

    // The search that keeps only distances, over the cells that hold a value in some lane
    // (m_visited): a cell that is NaN in every lane enters in none, so leaving it out changes no
    // lane's result.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE void searchVisitedCells() {
        const Lanes none = Lanes{} + Compared<M, true>::kNone;
        searchCellsFrom<M>(m_visited, none, none);
    }

    // The same after askNearCells kept every lane's two nearest of its first four cells
    // (m_provisional): from those, over the cells it asked for later, which hold values only in
    // the lanes that asked for them.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE void searchAskedCells() {
        searchCellsFrom<M>(m_asked, lanes<Lanes>(m_first1), lanes<Lanes>(m_first2));
    }

    // The two nearest of the cells in `cells`, from F1 and F2 the two nearest of the cells before
    // them, compared as Compared<M, true> compares. Which two distances of a lane are the smallest,
    // equal ones included, does not depend on the order they come in, so the cells go in two
    // chains of selections side by side in any order, merged at the end; where no cell enters, F1
    // and F2 stay as they came.
    template <DistanceMetric M>
    TESSERA_LANES_INLINE void searchCellsFrom(unsigned cells, Lanes f1, Lanes f2) {
        using Compare = Compared<M, true>;
        const Positions& at = m_at;
        const Lanes j = lanes<Lanes>(jitter);
        Nearest<SearchKeeps::Distances> first(Compare::kNone), second(Compare::kNone);
        first.F1 = f1, first.F2 = f2;
        unsigned left = cells;
        while (left) {
            const int k = __builtin_ctz(left);
            left &= left - 1;
            first.keep(distanceTo<Compare::kMetric>(k, at, j), LaneInts{});
            if (!left) break;
            const int k2 = __builtin_ctz(left);
            left &= left - 1;
            second.keep(distanceTo<Compare::kMetric>(k2, at, j), LaneInts{});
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
    // of the 8 lanes is one vector load from the box, put in lane order by one permutation; the
    // box is followed by a vector's worth of readable values, so this holds for small boxes too
    // (a dense batch's, a few cells wide), whose last loads reach past their cells. A search that
    // keeps only distances never reads n afterwards: it reads those vectors from the box as it
    // goes (m_window), instead of storing 27 of them and loading them back.
    template <SearchKeeps Keeps, class Cells>
    TESSERA_LANES_INLINE void readCache(const Cells& cells) {
        const float* box = cells.values();
        const LaneInts corner = lanes<LaneInts>(m_corner);
        int lo = m_corner[0], hi = m_corner[0];
        for (int lane = 1; lane < kSearchGroup; ++lane)
            lo = m_corner[lane] < lo ? m_corner[lane] : lo,
            hi = m_corner[lane] > hi ? m_corner[lane] : hi;
        const int lastStep = cells.step(26);  // the largest
        if (m_cached == (1u << kSearchGroup) - 1 && hi - lo < kSearchGroup &&
            lo + lastStep + kSearchGroup <= cells.readable()) {
            const LaneInts order = corner - lo;
            if constexpr (Keeps == SearchKeeps::Distances) {
                m_window = box + lo, m_steps = cells.steps(), m_order = order;
                return;
            }
            for (int k = 0; k < 27; ++k) {
                Lanes v;
                std::memcpy(&v, box + lo + cells.step(k), sizeof v);
                store(n[k], shuffleLanes(v, order));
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
    // search, so every bit of the result is what the search over all 27 gives. The cells are asked
    // for in two lists, each in one call of a source that takes many cells: the first four cells
    // of every chosen lane, then the others that may hold one of the two nearest.
    //
    // A cell's feature point lies on the segment K + t (1, 1, 1), |t| <= h = |jitter| / 2, for
    // cell values in [0, 1]. The lane's own cell and its three face neighbours on P's side are
    // asked first, and the second smallest of their distances is a provisional F2 that the final F2
    // can only undercut. A cell whose segment lies farther from P than the Euclidean radius of that
    // F2 (euclideanRadius), with a margin far wider than the rounding of either distance, cannot
    // hold F1 or F2. On an incoherent batch this asks about 6 cells per point instead of 27.
    // The lanes are worked together, so that the only branches are the loops' own: the cells'
    // coordinates are made a vector of lanes at a time and packed into the lists by permutations,
    // and the answers put back in lane order the same way.
    //
    // When every lane is chosen and the search keeps only distances, the two nearest of the first
    // four cells are kept as they are (m_provisional), and the cells asked for later hold values
    // only in the lanes that asked for them: the search goes on from there over those cells
    // alone (searchAskedCells), instead of again over the first four.
    template <DistanceMetric M, SearchKeeps Keeps, class Cells>
    TESSERA_LANES_INLINE void askNearCells(const Cells& cells, unsigned chosenLanes) {
        const bool everyLane = chosenLanes == (1u << kSearchGroup) - 1;
        const bool keepProvisional = Keeps == SearchKeeps::Distances && everyLane;
        const LaneInts chosen = laneMask(chosenLanes);
        const Lanes nan = Lanes{} + std::numeric_limits<float>::quiet_NaN();
        const auto [Px, Py, Pz, Cx, Cy, Cz] = m_at;
        const Lanes J = lanes<Lanes>(jitter), H = absolute(J) * 0.5f;
        // The own cell (13) and the face neighbours toward P along x (4 or 22), y (10 or 16) and
        // z (12 or 14), numbered as SearchCells visits them.
        const LaneInts lowX = Px < Cx, lowY = Py < Cy, lowZ = Pz < Cz;
        const Lanes zero{}, one = zero + 1.f;
        const Lanes sx = lowX ? -one : one, sy = lowY ? -one : one, sz = lowZ ? -one : one;
        // The values of each lane's first four cells: the own cell, then the face neighbours
        // toward P along x, y and z.
        Lanes first[4];
        if (everyLane) {
            // The four cells as four rows of eight, each cell's centre as neighbourCentre makes it
            // (C plus an offset of -1, 0 or 1 on each axis), and their values straight into lane
            // order. Every cell of n is written below, so nothing is filled first.
            const Lanes rows[4][3] = {{Cx + zero, Cy + zero, Cz + zero},
                                      {Cx + sx, Cy + zero, Cz + zero},
                                      {Cx + zero, Cy + sy, Cz + zero},
                                      {Cx + zero, Cy + zero, Cz + sz}};
            for (int row = 0; row < 4; ++row) {
                storeLanes(m_x + kSearchGroup * row, rows[row][0]);
                storeLanes(m_y + kSearchGroup * row, rows[row][1]);
                storeLanes(m_z + kSearchGroup * row, rows[row][2]);
            }
            askCells(cells, 4 * kSearchGroup, m_x, m_y, m_z, m_answers);
            for (int row = 0; row < 4; ++row)
                first[row] = lanes<Lanes>(m_answers + kSearchGroup * row);
            store(n[13], first[0]);
            store(n[4], lowX ? first[1] : nan), store(n[22], lowX ? nan : first[1]);
            store(n[10], lowY ? first[2] : nan), store(n[16], lowY ? nan : first[2]);
            store(n[12], lowZ ? first[3] : nan), store(n[14], lowZ ? nan : first[3]);
        } else {
            for (int k = 0; k < 27; ++k) store(n[k], chosen ? nan : lanes<Lanes>(n[k]));
            unsigned char ask[4 * kSearchGroup];
            int count = 0;
            for (int lane = 0; lane < kSearchGroup; ++lane) {
                if (!(chosenLanes >> lane & 1u)) continue;
                const int cell[4] = {13, lowX[lane] ? 4 : 22, lowY[lane] ? 10 : 16,
                                     lowZ[lane] ? 12 : 14};
                for (int k : cell) ask[count++] = static_cast<unsigned char>(k * 8 + lane);
            }
            askListed(cells, ask, count);
            first[0] = lanes<Lanes>(n[13]);
            first[1] = lowX ? lanes<Lanes>(n[4]) : lanes<Lanes>(n[22]);
            first[2] = lowY ? lanes<Lanes>(n[10]) : lanes<Lanes>(n[16]);
            first[3] = lowZ ? lanes<Lanes>(n[12]) : lanes<Lanes>(n[14]);
        }
        // The cells some lane now holds: the own cell, and the face neighbours on the sides the
        // chosen lanes' points lie.
        const unsigned towardLow[3] = {laneBits(lowX & chosen), laneBits(lowY & chosen),
                                       laneBits(lowZ & chosen)},
                       towardHigh[3] = {laneBits(~lowX & chosen), laneBits(~lowY & chosen),
                                        laneBits(~lowZ & chosen)};
        m_visited |= 1u << 13 | unsigned(towardLow[0] != 0) << 4 |
                     unsigned(towardHigh[0] != 0) << 22 | unsigned(towardLow[1] != 0) << 10 |
                     unsigned(towardHigh[1] != 0) << 16 | unsigned(towardLow[2] != 0) << 12 |
                     unsigned(towardHigh[2] != 0) << 14;
        // The two nearest of every lane's first four cells, compared as the search that keeps
        // only distances compares them, and computed as it computes them; the second is the
        // provisional F2.
        using Compare = Compared<M, true>;
        Lanes f1 = Lanes{} + Compare::kNone, f2 = f1;
        keepTwoNearest(distanceAt<Compare::kMetric>(zero, zero, zero, first[0], m_at, J), f1, f2);
        keepTwoNearest(distanceAt<Compare::kMetric>(sx, zero, zero, first[1], m_at, J), f1, f2);
        keepTwoNearest(distanceAt<Compare::kMetric>(zero, sy, zero, first[2], m_at, J), f1, f2);
        keepTwoNearest(distanceAt<Compare::kMetric>(zero, zero, sz, first[3], m_at, J), f1, f2);
        if (keepProvisional) store(m_first1, f1), store(m_first2, f2), m_provisional = true;
        const Lanes f2Distance = Compare::distance(f2);
        Lanes R{};
        for (int lane = 0; lane < kSearchGroup; ++lane)
            R[lane] = euclideanRadius<M>(f2Distance[lane]);
        const Lanes reach = distances<DistanceMetric::Chebyshev>(Px, Py, Pz);  // largest |P|
        const Lanes r = R * (1.f + 0x1p-16f) + 0x1p-18f * (reach + 4.f + 2.f * H);
        const Lanes L = r * r;

        // Every cell not among a chosen lane's first four whose segment comes within the limit is
        // asked for. The wanted lanes of cell k are packed to the front of a vector by the
        // permutation kLaneLists.of gives for their mask, and stored at the end of the list, so
        // the list holds (cell, lane) pairs in the order of k, then lane. The differences from P
        // to the cell centres, and the centres themselves, three per axis (offsets -1, 0 and 1),
        // are made once; unrolled, each cell reads its own three.
        const Lanes DX[3] = {(Cx - 1.f) - Px, Cx - Px, (Cx + 1.f) - Px},
                    DY[3] = {(Cy - 1.f) - Py, Cy - Py, (Cy + 1.f) - Py},
                    DZ[3] = {(Cz - 1.f) - Pz, Cz - Pz, (Cz + 1.f) - Pz};
        const Lanes KX[3] = {Cx + -1.f, Cx + 0.f, Cx + 1.f},
                    KY[3] = {Cy + -1.f, Cy + 0.f, Cy + 1.f},
                    KZ[3] = {Cz + -1.f, Cz + 0.f, Cz + 1.f};
        // The lanes of each face neighbour that held it among their first four.
        const LaneInts none{};
        const auto heldFirst = [&](int k) {
            return k == 4    ? lowX
                   : k == 22 ? ~lowX
                   : k == 10 ? lowY
                   : k == 16 ? ~lowY
                   : k == 12 ? lowZ
                   : k == 14 ? ~lowZ
                             : none;
        };
        LaneInts wanted[27];
        int start[27];
        int count = 0;
        unsigned asked = 0;
        TESSERA_UNROLL(27)
        for (int k = 0; k < 27; ++k) {
            if (k == 13) continue;  // the own cell is always asked first
            const int a = int(kCellOffsets.a[k]) + 1, b = int(kCellOffsets.b[k]) + 1,
                      c = int(kCellOffsets.c[k]) + 1;
            const Lanes dx = DX[a], dy = DY[b], dz = DZ[c];
            Lanes t = (dx + dy + dz) * (-1.f / 3.f);
            t = t < -H ? -H : t;
            t = t > H ? H : t;
            const Lanes far = (dx + t) * (dx + t) + (dy + t) * (dy + t) + (dz + t) * (dz + t);
            wanted[k] = chosen & (far <= L) & ~heldFirst(k);
            const unsigned bits = laneBits(wanted[k]);
            const LaneInts pack = lanesOfNibbles(kLaneLists.of[bits]);
            storeLanes(m_x + count, shuffleLanes(KX[a], pack));
            storeLanes(m_y + count, shuffleLanes(KY[b], pack));
            storeLanes(m_z + count, shuffleLanes(KZ[c], pack));
            start[k] = count;
            count += kLaneLists.count[bits];
            asked |= unsigned(bits != 0) << k;
        }
        m_visited |= asked, m_asked = asked;
        if (count) askCells(cells, count, m_x, m_y, m_z, m_answers);
        // The answers into lane order. With every lane chosen nothing was filled first, so a lane
        // that did not ask for a cell gets NaN there, or keeps its first-four value for the
        // search that goes over every cell; after a provisional start, only what was asked for.
        TESSERA_UNROLL(27)
        for (int k = 0; k < 27; ++k) {
            if (k == 13) continue;
            const unsigned bits = laneBits(wanted[k]);
            const Lanes got = shuffleLanes(lanes<Lanes>(m_answers + start[k]),
                                           lanesOfNibbles(kLaneLists.rank[bits]));
            const bool face = k == 4 || k == 22 || k == 10 || k == 16 || k == 12 || k == 14;
            const Lanes before = keepProvisional || (everyLane && !face) ? nan : lanes<Lanes>(n[k]);
            store(n[k], wanted[k] ? got : before);
        }
    }

    // n[k][lane] for the count (cell, lane) pairs listed in ask as k * 8 + lane, from one call of
    // a source that takes many cells (the host's batch noise, eight cells at a time), or a call
    // per cell of one that does not.
    template <class Cells>
    TESSERA_LANES_INLINE void askListed(const Cells& cells, const unsigned char* ask, int count) {
        if (count == 0) return;
        for (int i = 0; i < count; ++i) {
            const RtPoint3 K = neighbourCentre(C[ask[i] & 7], ask[i] >> 3);
            m_x[i] = K.x, m_y[i] = K.y, m_z[i] = K.z;
        }
        askCells(cells, count, m_x, m_y, m_z, m_answers);
        for (int i = 0; i < count; ++i) n[ask[i] >> 3][ask[i] & 7] = m_answers[i];
    }

    // The lanes set in `bits` as a mask of all-ones lanes.
    TESSERA_LANES_INLINE static LaneInts laneMask(unsigned bits) {
        LaneInts m;
        for (int lane = 0; lane < kSearchGroup; ++lane) m[lane] = -int(bits >> lane & 1u);
        return m;
    }
    template <class Array, class V>
    TESSERA_LANES_INLINE static void store(Array& a, V v) {
        std::memcpy(a, &v, sizeof v);
    }

    Positions m_at{};  // P and C as vectors
    // After askNearCells with every lane chosen, for a search that keeps only distances: the two
    // nearest of each lane's first four cells (compared as that search compares them), and the
    // cells asked for after those.
    bool m_provisional = false;
    float m_first1[kSearchGroup], m_first2[kSearchGroup];
    // After readCache's one-load-a-cell case, for a search that keeps only distances: where the
    // lanes' cells start in the box, the cells' steps, and the permutation into lane order.
    const float* m_window = nullptr;
    const int* m_steps = nullptr;
    LaneInts m_order{};
    unsigned m_asked = 0;
    unsigned m_unfetched = 0;        // loaded lanes whose cells fetch() still has to ask for
    unsigned m_cached = 0;           // loaded lanes whose cells fetch() reads from the cache
    unsigned m_visited = kAllCells;  // bit k: some lane holds a value for cell k (after fetch())
    static constexpr unsigned kAllCells = (1u << 27) - 1;
    int m_corner[kSearchGroup] = {};  // where a cached lane's cells start in the cache's box
    // The coordinates of the cells a list asks for and their values: kept with the group, which a
    // batch builds once, rather than built for every list. A list of cells packed a vector at a
    // time is stored and read back a whole vector past its end, so each has a vector to spare;
    // the answers are zeroed once, so that what is read past a list's end is defined.
    float m_x[28 * kSearchGroup], m_y[28 * kSearchGroup], m_z[28 * kSearchGroup];
    float m_answers[28 * kSearchGroup] = {};
};

// The fast path of searchInGroups (worley_batch_search.h): out.set(i, valueOf(b.at(i), g, lane))
// for every point i, searched as lane `lane` of group g: the points' search positions
// (b.at(i).frequency) searched kSearchGroup at a time with their jitters, the metric M and the
// exponent e, keeping what Keeps says.
template <DistanceMetric M, SearchKeeps Keeps = SearchKeeps::Features, class Batch, class Cells,
          class Out, class ValueOf>
TESSERA_SIMD_CLONES void searchInLanes(const Batch& b, float e, const PointBatch& pts,
                                       const Cells& cells, const Out& out, const ValueOf& valueOf) {
    WorleyLaneGroup g;
    for (int i0 = 0; i0 < pts.n; i0 += kSearchGroup) {
        const int count = pts.n - i0 < kSearchGroup ? pts.n - i0 : kSearchGroup;
        for (int lane = 0; lane < count; ++lane) {
            const auto p = b.at(i0 + lane);
            g.P[lane] = searchPosition(pts.Q[i0 + lane], p.frequency), g.jitter[lane] = p.jitter;
        }
        g.locate(count, cells);
        g.template fetch<M, Keeps>(cells);
        for (int lane = count; lane < kSearchGroup; ++lane) g.repeat(lane, 0);
        g.template search<M, Keeps>(e);
        for (int lane = 0; lane < count; ++lane)
            out.set(i0 + lane, valueOf(b.at(i0 + lane), g, lane));
    }
}

}  // namespace tessera
