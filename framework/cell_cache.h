// A per-batch cache of a cell-value source. The cellular searches ask for the 27 cells around
// each point; neighbouring points of a coherent batch ask for mostly the same cells. Before the
// point loop, the cache fetches every cell of the box the batch can touch once, from the source
// itself at the very centre the search would ask for, so that a cached value and a direct one
// are the same bits. Points outside the box, a box too large to pay for itself, a batch without
// batch memory, and coordinates where cell centres are not exact floats all ask the source
// directly.
#pragma once

#include <cmath>

#include "batch_allocator.h"
#include "cell_sources.h"

namespace tessera {

// Cell centres floor(p) + 0.5 + offset are exact floats below this magnitude, so a centre
// computed from a point and one computed from a cell index agree.
inline constexpr float kExactCellRange = 4194304.f;  // 2^22

// A box of lattice cells: cell indices x0 <= x < x0 + nx, and so on.
struct CellBox {
    int x0 = 0, y0 = 0, z0 = 0, nx = 0, ny = 0, nz = 0;
    double cells() const { return double(nx) * ny * nz; }
};

// Whether the cell with centre C (floor + 0.5 on every axis) has an exact, cacheable index.
inline bool exactCentre(const RtPoint3& C) {
    return std::fabs(C.x) < kExactCellRange && std::fabs(C.y) < kExactCellRange &&
           std::fabs(C.z) < kExactCellRange;
}

template <class Source>
class CellCache {
public:
    using Value = typename Source::Value;

    explicit CellCache(const Source& source) : m_source(source) {}

    // Fills the box of every cell within one of the cells whose centres centreOf(i) gives for
    // points 0..n-1, when it holds fewer cells than half the 27 n lookups it replaces: filling
    // a larger box would cost more calls than it saves.
    // memory->get<Value>(count) gives the box's storage (a BatchAllocator in the plug-ins).
    template <class Memory, class CentreOf>
    void gather(const Memory* memory, int n, const CentreOf& centreOf) {
        if (!memory || n <= 0) return;
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (int i = 0; i < n; ++i) {
            const RtPoint3 C = centreOf(i);
            if (!exactCentre(C)) continue;
            const float c[3] = {C.x, C.y, C.z};
            for (int a = 0; a < 3; ++a) {
                lo[a] = c[a] < lo[a] ? c[a] : lo[a];
                hi[a] = c[a] > hi[a] ? c[a] : hi[a];
            }
        }
        if (!(lo[0] <= hi[0])) return;  // no point with an exact centre
        CellBox box;
        box.x0 = int(lo[0] - 0.5f) - 1, box.nx = int(hi[0] - lo[0]) + 3;
        box.y0 = int(lo[1] - 0.5f) - 1, box.ny = int(hi[1] - lo[1]) + 3;
        box.z0 = int(lo[2] - 0.5f) - 1, box.nz = int(hi[2] - lo[2]) + 3;
        if (box.cells() * 2 > 27. * n) return;
        Value* values = memory->template get<Value>(int(box.cells()));
        if (!values) return;
        Value* v = values;
        for (int z = 0; z < box.nz; ++z)
            for (int y = 0; y < box.ny; ++y)
                for (int x = 0; x < box.nx; ++x)
                    *v++ = m_source(RtPoint3{float(box.x0 + x) + 0.5f, float(box.y0 + y) + 0.5f,
                                             float(box.z0 + z) + 0.5f});
        for (int k = 0; k < 27; ++k)
            m_step[k] = int(kCellOffsets.a[k]) + 1 + (int(kCellOffsets.b[k]) + 1) * box.nx +
                        (int(kCellOffsets.c[k]) + 1) * box.nx * box.ny;
        m_box = box;
        m_values = values;
    }

    bool cached() const { return m_values != nullptr; }

    Value operator()(const RtPoint3& K) const { return m_source(K); }

    // The 27 cells around centre C, in the order of kCellOffsets.
    void neighbourhood(const RtPoint3& C, Value out[27]) const {
        const Value* corner = m_values ? cornerOf(C) : nullptr;
        if (!corner) return directNeighbourhood(m_source, C, out);
        for (int k = 0; k < 27; ++k) out[k] = corner[m_step[k]];
    }

private:
    // The cached cell at offset (-1, -1, -1) from centre C, or null when the 27 cells are not
    // all in the box.
    const Value* cornerOf(const RtPoint3& C) const {
        if (!exactCentre(C)) return nullptr;
        const int x = int(C.x - 0.5f) - 1 - m_box.x0, y = int(C.y - 0.5f) - 1 - m_box.y0,
                  z = int(C.z - 0.5f) - 1 - m_box.z0;
        if (x < 0 || y < 0 || z < 0 || x + 3 > m_box.nx || y + 3 > m_box.ny || z + 3 > m_box.nz)
            return nullptr;
        return m_values + (x + m_box.nx * (y + m_box.ny * z));
    }

    Source m_source;
    const Value* m_values = nullptr;
    CellBox m_box;
    int m_step[27] = {};
};

}  // namespace tessera
