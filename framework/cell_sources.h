// Cell-value sources: what the cellular generators ask for a lattice cell's random values. These
// call the host's shade functions once per lookup, or, for many cells at once, the host's batch
// noise where it has one (batch_noise.h); a per-batch cache (cell_cache.h) of the same pure
// functions stands in for them without changing any value.
#pragma once

#include <type_traits>
#include <utility>

#include "batch_noise.h"
#include "rix/services.h"

namespace tessera {

// The cells a search reads around a point's anchor, in its visiting order, and how a cell's
// integer index maps to the coordinates its source is asked at.
//
// The Worley search: the 27 cells around the centre C = floor(P) + 0.5 of P's cell, x slowest.
struct SearchCells {
    static constexpr int kCount = 27, kLow = -1, kSize = 3;
    static constexpr float kShift = 0.5f;  // a cell is asked at index + 0.5, its centre
    static constexpr int offset(int k, int axis) {
        return axis == 0 ? k / 9 - 1 : (axis == 1 ? k / 3 % 3 - 1 : k % 3 - 1);
    }
};

// The voronoise blend: the 64 lattice points B + g, g in {-2..1}^3, around B = floor(P + 0.5),
// x fastest.
struct BlendCells {
    static constexpr int kCount = 64, kLow = -2, kSize = 4;
    static constexpr float kShift = 0.f;  // a cell is asked at its lattice point
    static constexpr int offset(int k, int axis) {
        return axis == 0 ? k % 4 - 2 : (axis == 1 ? k / 4 % 4 - 2 : k / 16 - 2);
    }
};

// The 27 cell offsets (a, b, c) of SearchCells as floats, a outermost and c innermost.
struct CellOffsets {
    float a[27], b[27], c[27];
    constexpr CellOffsets() : a(), b(), c() {
        for (int k = 0; k < 27; ++k)
            a[k] = float(SearchCells::offset(k, 0)), b[k] = float(SearchCells::offset(k, 1)),
            c[k] = float(SearchCells::offset(k, 2));
    }
};
inline constexpr CellOffsets kCellOffsets{};

// The centre of the k-th of the 27 cells around the cell whose centre is C.
inline RtPoint3 neighbourCentre(const RtPoint3& C, int k) {
    return {C.x + kCellOffsets.a[k], C.y + kCellOffsets.b[k], C.z + kCellOffsets.c[k]};
}

// The values of the cells around anchor A, in the visiting order of Cells, one call each.
template <class Cells = SearchCells, class Source, class Value>
inline void directNeighbourhood(const Source& source, const RtPoint3& A, Value* out) {
    for (int k = 0; k < Cells::kCount; ++k)
        out[k] = source(RtPoint3{A.x + float(Cells::offset(k, 0)), A.y + float(Cells::offset(k, 1)),
                                 A.z + float(Cells::offset(k, 2))});
}

// The cells around anchor A: from the source's own neighbourhood (a cache's) when it has one.
template <class Source, class = void>
struct HasNeighbourhood : std::false_type {};
template <class Source>
struct HasNeighbourhood<Source, std::void_t<decltype(std::declval<const Source&>().neighbourhood(
                                    std::declval<const RtPoint3&>(), nullptr))>> : std::true_type {
};

template <class Cells = SearchCells, class Source, class Value>
inline void fetchNeighbourhood(const Source& source, const RtPoint3& A, Value* out) {
    if constexpr (HasNeighbourhood<Source>::value) {
        static_assert(std::is_same<typename Source::Neighbourhood, Cells>::value,
                      "a cache fills the neighbourhood it was built for");
        source.neighbourhood(A, out);
    } else
        directNeighbourhood<Cells>(source, A, out);
}

// Whether a source answers many cells in one call, source.many(n, x, y, z, out), the cells'
// coordinates in three arrays.
template <class Source, class = void>
struct HasMany : std::false_type {};
template <class Source>
struct HasMany<Source, std::void_t<decltype(std::declval<const Source&>().many(
                           0, nullptr, nullptr, nullptr, nullptr))>> : std::true_type {};

// out[i] = source(K) for the cell K = (x[i], y[i], z[i]), i < n: in one call where the source
// takes many cells, otherwise one call per cell.
template <class Source, class Value>
inline void askCells(const Source& source, int n, const float* x, const float* y, const float* z,
                     Value* out) {
    if constexpr (HasMany<Source>::value)
        source.many(n, x, y, z, out);
    else
        for (int i = 0; i < n; ++i) out[i] = source(RtPoint3{x[i], y[i], z[i]});
}

// CellNoise(K, seed): one float per cell. Many cells in one call of the host's batch noise when
// batch is set (PointBatch::noise: null where the host has none), the same bits.
struct CellNoiseSource {
    using Value = float;
    const RixShadeFunctions& sf;
    float seed;
    const TesseraBatchNoise* batch = nullptr;
    float operator()(const RtPoint3& K) const { return sf.CellNoise(&K, seed); }
    void many(int n, const float* x, const float* y, const float* z, float* out) const {
        if (batch) return batch->CellNoiseXYZ(n, x, y, z, seed, out);
        for (int i = 0; i < n; ++i) out[i] = (*this)(RtPoint3{x[i], y[i], z[i]});
    }
};

// PointCellNoise(K): one float per cell, without a seed; many cells as CellNoiseSource.
struct PointCellNoiseSource {
    using Value = float;
    const RixShadeFunctions& sf;
    const TesseraBatchNoise* batch = nullptr;
    float operator()(const RtPoint3& K) const { return sf.PointCellNoise(&K); }
    void many(int n, const float* x, const float* y, const float* z, float* out) const {
        if (batch) return batch->PointCellNoiseXYZ(n, x, y, z, out);
        for (int i = 0; i < n; ++i) out[i] = (*this)(RtPoint3{x[i], y[i], z[i]});
    }
};

// VectorCellNoise(K, seed): three floats per cell.
struct VectorCellNoiseSource {
    using Value = RtFloat3;
    const RixShadeFunctions& sf;
    float seed;
    RtFloat3 operator()(const RtPoint3& K) const { return sf.VectorCellNoise(&K, seed); }
};

}  // namespace tessera
