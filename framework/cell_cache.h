// A per-batch cache of a cell-value source. A cellular search asks for the cells around each
// point (up to 27 for the Worley search, 64 for the voronoise blend); neighbouring points of a
// coherent batch ask for mostly the same cells. Before the point loop, the cache fetches every cell
// of the box the batch can touch once, from the source itself at the very coordinates the search
// would ask for, so that a cached value and a direct one are the same bits. Points outside the box,
// a box too large to pay for itself, a batch without batch memory, and anchors whose cells are not
// exact floats all ask the source directly. A source that takes many cells in one call
// (cell_sources.h) is asked for the box in a few calls. The cache takes no lock and no heap memory.
//
// The cache is a fast path: a build with reference paths (framework/lanes.h) never fills it.
#pragma once

#include <cmath>

#include "batch_allocator.h"
#include "cell_sources.h"
#include "lanes.h"

namespace tessera {

// Cell coordinates below this magnitude are exact floats, so a cell computed from a point and one
// computed from a cell index agree.
inline constexpr float kExactCellRange = 4194304.f;  // 2^22

// A box of lattice cells: cell indices x0 <= x < x0 + nx, and so on.
struct CellBox {
    int x0 = 0, y0 = 0, z0 = 0, nx = 0, ny = 0, nz = 0;
    double cells() const { return double(nx) * ny * nz; }
};

// Whether a point's anchor (the cell coordinates a search starts from) is exact and cacheable;
// false for NaN, which a point that makes no lookup may give as its anchor.
inline bool exactAnchor(const RtPoint3& A) {
    return std::fabs(A.x) < kExactCellRange && std::fabs(A.y) < kExactCellRange &&
           std::fabs(A.z) < kExactCellRange;
}

template <class Source, class Cells = SearchCells>
class CellCache {
public:
    using Value = typename Source::Value;
    using Neighbourhood = Cells;

    explicit CellCache(const Source& source) : m_source(source) {}

    // What the generators call before their point loop: fill() in a build with fast paths. A
    // build with reference paths leaves the cache empty, so that every lookup asks the source
    // itself, as the plain code does.
    template <class Memory, class AnchorOf>
    void gather(const Memory* memory, int n, const AnchorOf& anchorOf,
                double lookupsPerAnchor = Cells::kCount) {
        if constexpr (kFastPaths) fill(memory, n, anchorOf, lookupsPerAnchor);
    }

    // Fills the box of every cell around the anchors anchorOf(i) gives for points 0..n-1, when it
    // holds at most half as many cells as the lookups it replaces, lookupsPerAnchor for each
    // anchor (every cell of the neighbourhood unless the caller's search leaves some out): filling
    // a larger box would cost more calls than it saves. memory->get<Value>(count) gives the box's
    // storage (a BatchAllocator in the plug-ins). In every build, for the cache's own tests.
    template <class Memory, class AnchorOf>
    void fill(const Memory* memory, int n, const AnchorOf& anchorOf,
              double lookupsPerAnchor = Cells::kCount) {
        if (!memory || n <= 0) return;
        const auto tooLarge = [&](const CellBox& box, int anchors) {
            return box.cells() * 2 > lookupsPerAnchor * anchors;
        };
        // Every eighth anchor's box is no larger than the whole box, and there are at most n
        // anchors: where that box is already too large for n, so is the whole one, found from an
        // eighth of the scan (as for the far layers of a fractal, whose points lie cells apart).
        constexpr int kStride = 8;
        if (n > kStride) {
            const AnchorBounds some = anchorBounds(n, anchorOf, kStride);
            if (some.anchors > 0 && tooLarge(boxOf(some), n)) return;
        }
        const AnchorBounds bounds = anchorBounds(n, anchorOf, 1);
        if (bounds.anchors == 0) return;
        const CellBox box = boxOf(bounds);
        if (tooLarge(box, bounds.anchors)) return;
        Value* values = memory->template get<Value>(int(box.cells()) + kReadAhead);
        if (!values) return;
        askBox(box, values);
        for (int k = 0; k < kReadAhead; ++k) values[int(box.cells()) + k] = Value{};
        for (int k = 0; k < Cells::kCount; ++k)
            m_step[k] = (Cells::offset(k, 0) - Cells::kLow) +
                        (Cells::offset(k, 1) - Cells::kLow) * box.nx +
                        (Cells::offset(k, 2) - Cells::kLow) * box.nx * box.ny;
        m_box = box;
        m_values = values;
    }

    bool cached() const { return m_values != nullptr; }

    Value operator()(const RtPoint3& K) const { return m_source(K); }
    // out[i] = (*this)(K) for the cell K = (x[i], y[i], z[i]), i < n, in one call where the
    // source takes many cells.
    void many(int n, const float* x, const float* y, const float* z, Value* out) const {
        askCells(m_source, n, x, y, z, out);
    }

    // The cells around anchor A, in the visiting order of Cells.
    void neighbourhood(const RtPoint3& A, Value* out) const {
        const int corner = cornerOffset(A);
        if (corner < 0) return directNeighbourhood<Cells>(m_source, A, out);
        for (int k = 0; k < Cells::kCount; ++k) out[k] = m_values[corner + m_step[k]];
    }

    // For a caller that reads the box itself: the cells around anchor A are
    // values()[cornerOffset(A) + step(k)] in the visiting order of Cells, when cornerOffset(A) is
    // not negative (-1: they are not all in the box, or there is no box). 0 plus any step is in
    // the box.
    int cornerOffset(const RtPoint3& A) const {
        if (!m_values || !exactAnchor(A)) return -1;
        const int x = index(A.x) + Cells::kLow - m_box.x0, y = index(A.y) + Cells::kLow - m_box.y0,
                  z = index(A.z) + Cells::kLow - m_box.z0;
        if (x < 0 || y < 0 || z < 0 || x + Cells::kSize > m_box.nx || y + Cells::kSize > m_box.ny ||
            z + Cells::kSize > m_box.nz)
            return -1;
        return x + m_box.nx * (y + m_box.ny * z);
    }
    // cornerOffset of eight anchors at once, anchor i at (x[i], y[i], z[i]): the same offsets,
    // worked out in vector lanes.
    TESSERA_LANES_INLINE IntLanes cornerOffsets(FloatLanes x, FloatLanes y, FloatLanes z) const {
        if (!m_values) return IntLanes{} - 1;
        const auto within = [](FloatLanes v) {
            return (v < kExactCellRange) & (v > -kExactCellRange);  // false for NaN
        };
        const IntLanes exact = within(x) & within(y) & within(z);
        // Anchors that are not exact are left out before their conversion to ints.
        const auto indexOf = [&](FloatLanes v, int low) {
            return __builtin_convertvector(exact ? v - Cells::kShift : FloatLanes{}, IntLanes) +
                   (Cells::kLow - low);
        };
        const IntLanes ix = indexOf(x, m_box.x0), iy = indexOf(y, m_box.y0),
                       iz = indexOf(z, m_box.z0);
        const IntLanes inside = exact & (ix >= 0) & (iy >= 0) & (iz >= 0) &
                                (ix + Cells::kSize <= m_box.nx) & (iy + Cells::kSize <= m_box.ny) &
                                (iz + Cells::kSize <= m_box.nz);
        // Offsets only of the anchors inside, whose products stay within the box's size.
        const auto in = [&](IntLanes i) { return inside ? i : IntLanes{}; };
        return inside ? in(ix) + m_box.nx * (in(iy) + m_box.ny * in(iz)) : IntLanes{} - 1;
    }
    const Value* values() const { return m_values; }
    int size() const { return m_values ? int(m_box.cells()) : 0; }  // how many cells values() holds
    // How many values may be read from values(): the cells and kReadAhead zeros after them, so
    // that a reader may load a whole lane vector from any cell, even in a box of a few cells.
    int readable() const { return m_values ? size() + kReadAhead : 0; }
    static constexpr int kReadAhead = kFloatLanes;
    int step(int k) const { return m_step[k]; }
    const int* steps() const { return m_step; }

private:
    static int index(float anchorCoordinate) { return int(anchorCoordinate - Cells::kShift); }

    // The values of every cell of the box, x fastest, asked kChunk cells at a time (in one call
    // each where the source takes many: a small box in one call, a large one row after row). The
    // coordinates go into the chunk a run of a row at a time: y and z are the row's, x counts up,
    // a loop the compiler turns into vector instructions.
    void askBox(const CellBox& box, Value* values) const {
        constexpr int kChunk = 128;
        float X[kChunk], Y[kChunk], Z[kChunk];
        int x = 0, y = 0, z = 0, count = 0;
        const int cells = int(box.cells());
        for (int c = 0; c < cells;) {
            const int run = box.nx - x < kChunk - count ? box.nx - x : kChunk - count;
            const float Ky = float(box.y0 + y) + Cells::kShift,
                        Kz = float(box.z0 + z) + Cells::kShift;
            for (int i = 0; i < run; ++i)
                X[count + i] = float(box.x0 + x + i) + Cells::kShift, Y[count + i] = Ky,
                          Z[count + i] = Kz;
            count += run, c += run, x += run;
            if (x == box.nx) {
                x = 0;
                if (++y == box.ny) y = 0, ++z;
            }
            if (count == kChunk || c == cells) {
                askCells(m_source, count, X, Y, Z, values + c - count);
                count = 0;
            }
        }
    }

    // The bounds of the exact anchors among anchorOf(0..n-1), and how many there are. Built for
    // AVX2 too, where the floors anchors are made of are one instruction each.
    struct AnchorBounds {
        float lo[3], hi[3];
        int anchors;
    };
    // Of every stride-th point.
    template <class AnchorOf>
    TESSERA_SIMD_CLONES static AnchorBounds anchorBounds(int n, const AnchorOf& anchorOf,
                                                         int stride) {
        AnchorBounds b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, 0};
        for (int i = 0; i < n; i += stride) {
            const RtPoint3 A = anchorOf(i);
            if (!exactAnchor(A)) continue;
            ++b.anchors;
            const float c[3] = {A.x, A.y, A.z};
            for (int a = 0; a < 3; ++a) {
                b.lo[a] = c[a] < b.lo[a] ? c[a] : b.lo[a];
                b.hi[a] = c[a] > b.hi[a] ? c[a] : b.hi[a];
            }
        }
        return b;
    }
    // The box of the cells around anchors within those bounds (a larger one for wider bounds).
    static CellBox boxOf(const AnchorBounds& b) {
        CellBox box;
        box.x0 = index(b.lo[0]) + Cells::kLow, box.nx = int(b.hi[0] - b.lo[0]) + Cells::kSize;
        box.y0 = index(b.lo[1]) + Cells::kLow, box.ny = int(b.hi[1] - b.lo[1]) + Cells::kSize;
        box.z0 = index(b.lo[2]) + Cells::kLow, box.nz = int(b.hi[2] - b.lo[2]) + Cells::kSize;
        return box;
    }

    Source m_source;
    const Value* m_values = nullptr;
    CellBox m_box;
    int m_step[Cells::kCount] = {};
};

}  // namespace tessera
