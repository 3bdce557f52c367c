// Worley F-plus: the Worley cell search under squared Euclidean distances, with seven output
// modes made from the nearest and second-nearest feature points: the nearest cell's flat value,
// weighted F1 or F2, their difference, hard or soft cell borders, and rings.
#pragma once

#include <cmath>

#include <tessera/nodes/worley/worley_batch_search.h>

namespace tessera {

struct WorleyFPlusParams {
    float frequency = 4.f;
    float jitter = 0.75f;
    float c1 = 0.8f;
    float c2 = 0.8f;
    float stepsize = 0.05f;
    int mode = 0;  // 0 to 6; any other mode gives 0
    bool clamp = true;
};

// What F-plus keeps of the search: the two nearest feature points and the nearest cell's value,
// looked up again from the cell-value source each time a new nearest is found. Until a point is
// found it stands at P, the shading point.
template <class CellValue>
struct FPlusTracker {
    const CellValue& cellValue;
    RtPoint3 near1, near2;
    float w = 0.f;

    void nearer(const RtPoint3& K, const RtPoint3& F) {
        near2 = near1;
        near1 = F;
        w = cellValue(K);
    }
    void second(const RtPoint3& F) { near2 = F; }
};

// How close P lies to the border between the two feature points, as a width factor:
// |near1 - near2| / (|near1 - P| + |near2 - P|). P on both points (a zero denominator) counts
// as 0, so that no NaN reaches the border modes.
inline float borderRatio(RtPoint3 near1, RtPoint3 near2, RtPoint3 P) {
    const float denominator = length(near1 - P) + length(near2 - P);
    return denominator == 0.f ? 0.f : length(near1 - near2) / denominator;
}

// The soft border: the gap F2 c2 - F1 c1 ramped over [0, width] to [0, 1]. A step of 0 is the
// ramp's limit, 0 where the gap is not above 0 and 1 elsewhere, rather than 0 / 0.
inline float softBorder(float gap, float stepsize, float ratio) {
    if (stepsize == 0.f) return gap > 0.f ? 1.f : 0.f;
    return clamp(gap, 0.f, stepsize * ratio) / stepsize;
}

// The value at search position P from the search result r and what tracker t kept.
template <class CellValue>
inline float fplusValue(const WorleyFPlusParams& p, RtPoint3 P, const WorleyResult& r,
                        const FPlusTracker<CellValue>& t) {
    float v = 0.f;
    switch (p.mode) {
        case 0:
            v = t.w;
            break;
        case 1:
            v = r.F1 * p.c1;
            break;
        case 2:
            v = r.F2 * p.c2;
            break;
        case 3:
            v = r.F2 * p.c2 - r.F1 * p.c1;
            break;
        case 4:
            v = p.stepsize * borderRatio(t.near1, t.near2, P) > r.F2 * p.c2 - r.F1 * p.c1 ? 0.f
                                                                                          : 1.f;
            break;
        case 5:
            v = std::cos(std::sqrt(r.F1) * p.c1);
            break;
        case 6:
            v = softBorder(r.F2 * p.c2 - r.F1 * p.c1, p.stepsize, borderRatio(t.near1, t.near2, P));
            break;
        default:
            break;
    }
    return p.clamp ? clamp(v, 0.f, 1.f) : v;
}

}  // namespace tessera
