// Worley two-colour cells: every point takes the random colour of its nearest feature point's
// cell (mode 0), or a blend of two colours by that colour's luminance (mode 1).
#pragma once

#include <tessera/nodes/worley/worley_batch_search.h>

namespace tessera {

struct WorleyCPlusParams {
    float frequency = 4.f;
    float jitter = 0.75f;
    RtColorRGB colorA{0.f, 0.f, 0.f};
    RtColorRGB colorB{1.f, 1.f, 1.f};
    int mode = 0;  // 0 or 1; any other mode gives black
};

// A cell's random vector read as CIE XYZ, in linear Rec. 709 (D65) primaries; each row summed
// left to right. The components may leave [0, 1].
inline RtColorRGB xyzToLinearRec709(RtFloat3 c) {
    return {3.2404542f * c.x - 1.5371385f * c.y - 0.4985314f * c.z,
            -0.969266f * c.x + 1.8760108f * c.y + 0.041556f * c.z,
            0.0556434f * c.x - 0.2040259f * c.y + 1.0572252f * c.z};
}

// What two-colour cells keep of the search: the colour of the nearest feature point's cell,
// looked up only when a new nearest is found; black until then.
template <class VectorValue>
struct CellColourTracker {
    const VectorValue& cellVector;
    RtColorRGB colour{0.f, 0.f, 0.f};

    void nearer(const RtPoint3& K, const RtPoint3& /*F*/) {
        colour = xyzToLinearRec709(cellVector(K));
    }
    void second(const RtPoint3& /*F*/) {}
};

// 0.3 r + 0.59 g + 0.11 b in double precision, narrowed; not clamped.
inline float cellLuminance(RtColorRGB c) {
    return static_cast<float>(0.3 * double(c.r) + 0.59 * double(c.g) + 0.11 * double(c.b));
}

// The colour from the nearest cell's colour.
inline RtColorRGB cplusValue(const WorleyCPlusParams& p, RtColorRGB colour) {
    if (p.mode == 0) return colour;
    if (p.mode == 1) {
        const float L = cellLuminance(colour);
        return p.colorA * (1.f - L) + p.colorB * L;
    }
    return {0.f, 0.f, 0.f};
}

}  // namespace tessera
