// The host's noise: integer hashing of lattice cells and 3D gradient noise. Every function is
// pure, so any number of threads may call it at once without coordination.
#pragma once

#include <cstdint>
#include <cstring>

#include <tessera/framework/batch_noise.h>
#include <tessera/framework/rix/services.h>

namespace tessera::host {

class ShadeFunctions final : public RixShadeFunctions {
public:
    float Noise(const RtPoint3* p, float t) const override;
    float CellNoise(const RtPoint3* p, float t) const override;
    float PointCellNoise(const RtPoint3* p) const override;
    float FloatCellNoise(float x) const override;
    RtFloat3 VectorCellNoise(const RtPoint3* p, float t) const override;
};

// ShadeFunctions::Noise, CellNoise and PointCellNoise over many points (the cell noises also over
// coordinate arrays), eight at a time in vector lanes: the same bits as a call per point.
class BatchNoise final : public TesseraBatchNoise {
public:
    void Noise(int n, const RtPoint3* p, const float* t, float* out) const override;
    void CellNoise(int n, const RtPoint3* p, float t, float* out) const override;
    void PointCellNoise(int n, const RtPoint3* p, float* out) const override;
    void CellNoiseXYZ(int n, const float* x, const float* y, const float* z, float t,
                      float* out) const override;
    void PointCellNoiseXYZ(int n, const float* x, const float* y, const float* z,
                           float* out) const override;
};

// The integer cell of a coordinate: floor() without a libm call (truncate, then step down for
// negative fractions). Beyond the int range, and for NaN, the float's own bits still tell cells
// apart. Inline, so that the hashes pay no call for it.
inline std::uint32_t cellIndex(float v) {
    if (v > -2147483520.f && v < 2147483520.f) {
        const std::int32_t i = static_cast<std::int32_t>(v);
        return static_cast<std::uint32_t>(i - (v < static_cast<float>(i) ? 1 : 0));
    }
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ 0xa5a5a5a5u;
}

// The key a seed hashes as: its bits, with -0 and +0 as one seed.
inline std::uint32_t seedKey(float t) {
    std::uint32_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return (bits << 1) == 0u ? 0u : bits;
}

}  // namespace tessera::host
