// Cell-value sources: what the cellular generators ask for a lattice cell's random values. These
// call the host's shade functions once per lookup; a per-batch cache (cell_cache.h) of the same
// pure functions stands in for them without changing any value.
#pragma once

#include <type_traits>
#include <utility>

#include "rix/services.h"

namespace tessera {

// The 27 cell offsets (a, b, c), a outermost and c innermost, each from -1 to 1.
struct CellOffsets {
    float a[27], b[27], c[27];
    constexpr CellOffsets() : a(), b(), c() {
        for (int k = 0; k < 27; ++k)
            a[k] = float(k / 9 - 1), b[k] = float(k / 3 % 3 - 1), c[k] = float(k % 3 - 1);
    }
};
inline constexpr CellOffsets kCellOffsets{};

// The centre of the k-th of the 27 cells around the cell whose centre is C.
inline RtPoint3 neighbourCentre(const RtPoint3& C, int k) {
    return {C.x + kCellOffsets.a[k], C.y + kCellOffsets.b[k], C.z + kCellOffsets.c[k]};
}

// The values of the 27 cells around centre C, in offset order, one call each.
template <class Source, class Value>
inline void directNeighbourhood(const Source& source, const RtPoint3& C, Value out[27]) {
    for (int k = 0; k < 27; ++k) out[k] = source(neighbourCentre(C, k));
}

// The 27 cells around centre C: from the source's own neighbourhood (a cache's) when it has one.
template <class Source, class = void>
struct HasNeighbourhood : std::false_type {};
template <class Source>
struct HasNeighbourhood<Source, std::void_t<decltype(std::declval<const Source&>().neighbourhood(
                                    std::declval<const RtPoint3&>(), nullptr))>> : std::true_type {
};

template <class Source, class Value>
inline void fetchNeighbourhood(const Source& source, const RtPoint3& C, Value out[27]) {
    if constexpr (HasNeighbourhood<Source>::value)
        source.neighbourhood(C, out);
    else
        directNeighbourhood(source, C, out);
}

// CellNoise(K, seed): one float per cell.
struct CellNoiseSource {
    using Value = float;
    const RixShadeFunctions& sf;
    float seed;
    float operator()(const RtPoint3& K) const { return sf.CellNoise(&K, seed); }
};

// PointCellNoise(K): one float per cell, without a seed.
struct PointCellNoiseSource {
    using Value = float;
    const RixShadeFunctions& sf;
    float operator()(const RtPoint3& K) const { return sf.PointCellNoise(&K); }
};

// VectorCellNoise(K, seed): three floats per cell.
struct VectorCellNoiseSource {
    using Value = RtFloat3;
    const RixShadeFunctions& sf;
    float seed;
    RtFloat3 operator()(const RtPoint3& K) const { return sf.VectorCellNoise(&K, seed); }
};

}  // namespace tessera
