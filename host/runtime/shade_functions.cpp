#include "shade_functions.h"

#include <tessera/framework/lanes.h>

namespace tessera::host {

namespace {

// Lattice hashing: each integer coordinate is spread by its own odd multiplier (Teschner et al.'s
// spatial hash), and one "lowbias32" finaliser round (Wellons' hash prospector: two multiplies,
// measured bias 0.17) gives every input bit an even chance of flipping each output bit. Five
// multiplies in all, which the processor runs side by side.
constexpr std::uint32_t kAxisX = 0x8da6b343u, kAxisY = 0xd8163841u, kAxisZ = 0xcb1ab31fu,
                        kAxisW = 0x9e3779b1u;

// Of one hash or of lanes of them, for the scalar and the lane form of the cell noise alike.
template <class T>
TESSERA_LANES_INLINE T finalise(T h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The cells of x, y and z: their floors where those are ints, found for all three at once with
// SSE2 where the build uses it, and with the portable form that gives the same bits elsewhere
// (framework/lanes.h). A coordinate beyond the int range, or NaN, has none there; the rare point
// with such a coordinate takes the scalar cellIndex, which tells those cells apart.
struct Cell3 {
    std::uint32_t x, y, z;
};

inline Cell3 cellOf(const RtPoint3& p) {
    std::int32_t floors[3];
    if (__builtin_expect(!floorsOf(p, floors), 0))
        return {cellIndex(p.x), cellIndex(p.y), cellIndex(p.z)};
    return {static_cast<std::uint32_t>(floors[0]), static_cast<std::uint32_t>(floors[1]),
            static_cast<std::uint32_t>(floors[2])};
}

inline std::uint32_t hashCell(const Cell3& c, std::uint32_t w) {
    return finalise((c.x * kAxisX) ^ (c.y * kAxisY) ^ (c.z * kAxisZ) ^ (w * kAxisW));
}

// Distinct salts keep the functions independent of each other.
constexpr std::uint32_t kCellSalt = 0x9e3779b9u;
constexpr std::uint32_t kPointSalt = 0x85ebca6bu;
constexpr std::uint32_t kFloatSalt = 0xc2b2ae35u;
constexpr std::uint32_t kVectorSalt = 0x27d4eb2fu;
constexpr std::uint32_t kGradientSalt = 0x165667b1u;

// The top 24 bits as a float in [0, 1).
inline float unitFloat(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.f / 16777216.f); }

// Of one value or of lanes, for the scalar and the lane form of the noise alike.
template <class T>
TESSERA_LANES_INLINE T fade(T t) {
    return t * t * t * (t * (t * 6.f - 15.f) + 10.f);
}

// The 12 edge gradients of improved Perlin noise, four of them twice, picked by 4 bits.
constexpr float kGradX[16] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, 0, -1, 0};
constexpr float kGradY[16] = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1};
constexpr float kGradZ[16] = {0, 0, 0, 0, 1, 1, -1, -1, 1, 1, -1, -1, 0, 1, 0, -1};

// Gradient noise reaches about +-1; this keeps it well inside [0, 1], the clamp catching the rest.
constexpr float kNoiseScale = 0.9f;

// The fractional part of v in its cell, 0 where v has no finite cell. Just below an integer
// (v in [-2^-25, 0) in cell -1, say) the difference rounds to exactly 1, which is kept: the noise
// at fraction 1 of a cell is the noise at fraction 0 of the next, so it stays continuous.
inline float cellFraction(float v, std::uint32_t cell) {
    const float f = v - static_cast<float>(static_cast<std::int32_t>(cell));
    return f >= 0.f && f <= 1.f ? f : 0.f;
}

// The seed's share of every corner's hash.
inline std::uint32_t gradientSeed(float t) { return (seedKey(t) ^ kGradientSalt) * kAxisW; }

// The gradient index of a corner's hash: 4 bits, from one multiply whose top bits depend on every
// bit below.
inline std::uint32_t gradientIndex(std::uint32_t h) {
    return ((h ^ (h >> 15)) * 0x2c1b3c6du) >> 28;
}

inline float gradientNoise(const RtPoint3& p, float t) {
    const Cell3 c = cellOf(p);
    const float fx = cellFraction(p.x, c.x), fy = cellFraction(p.y, c.y),
                fz = cellFraction(p.z, c.z);
    const std::uint32_t seed = gradientSeed(t);
    const std::uint32_t hx[2] = {c.x * kAxisX, (c.x + 1u) * kAxisX};
    const std::uint32_t hy[2] = {c.y * kAxisY, (c.y + 1u) * kAxisY};
    const std::uint32_t hz[2] = {(c.z * kAxisZ) ^ seed, ((c.z + 1u) * kAxisZ) ^ seed};
    float corner[8];
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t i = k & 1u, j = (k >> 1) & 1u, l = k >> 2;
        const std::uint32_t g = gradientIndex(hx[i] ^ hy[j] ^ hz[l]);
        corner[k] =
            kGradX[g] * (fx - float(i)) + kGradY[g] * (fy - float(j)) + kGradZ[g] * (fz - float(l));
    }
    const float wx = fade(fx), wy = fade(fy), wz = fade(fz);
    for (int k = 0; k < 4; ++k)
        corner[k] = corner[2 * k] + wx * (corner[2 * k + 1] - corner[2 * k]);
    for (int k = 0; k < 2; ++k)
        corner[k] = corner[2 * k] + wy * (corner[2 * k + 1] - corner[2 * k]);
    const float n = corner[0] + wz * (corner[1] - corner[0]);
    const float v = 0.5f + 0.5f * kNoiseScale * n;
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

// The lane form of gradientNoise: eight points, each lane doing the scalar form's operations in
// its order, so giving its bits. Every coordinate lies strictly inside +-2147483520, where its
// floor is an int and the scalar form takes the floor too (the caller checks).
struct GradientLanes {
    FloatLanes lo, hi;  // entries 0-7 and 8-15 of a gradient table
    static constexpr GradientLanes of(const float (&t)[16]) {
        return GradientLanes{FloatLanes{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]},
                             FloatLanes{t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]}};
    }
    TESSERA_LANES_INLINE FloatLanes at(IntLanes index) const {
        return (index & 8) != 0 ? shuffleLanes(hi, index) : shuffleLanes(lo, index);
    }
};
// Constants of the library, not built again for every eight points.
constexpr GradientLanes kGradXLanes = GradientLanes::of(kGradX),
                        kGradYLanes = GradientLanes::of(kGradY),
                        kGradZLanes = GradientLanes::of(kGradZ);

TESSERA_LANES_INLINE IntLanes floorLanes(FloatLanes v) {
    const IntLanes truncated = __builtin_convertvector(v, IntLanes);
    return truncated + (v < __builtin_convertvector(truncated, FloatLanes));  // -1 where it rose
}

TESSERA_LANES_INLINE FloatLanes fractionLanes(FloatLanes v, IntLanes cell) {
    const FloatLanes f = v - __builtin_convertvector(cell, FloatLanes);
    return (f >= 0.f) & (f <= 1.f) ? f : FloatLanes{};
}

TESSERA_LANES_INLINE FloatLanes gradientNoiseLanes(FloatLanes x, FloatLanes y, FloatLanes z,
                                                   UIntLanes seedKeys) {
    const GradientLanes &gx = kGradXLanes, &gy = kGradYLanes, &gz = kGradZLanes;
    const IntLanes cx = floorLanes(x), cy = floorLanes(y), cz = floorLanes(z);
    const FloatLanes f[3] = {fractionLanes(x, cx), fractionLanes(y, cy), fractionLanes(z, cz)};
    const UIntLanes seed = (seedKeys ^ kGradientSalt) * kAxisW;
    const UIntLanes ux = UIntLanes(cx), uy = UIntLanes(cy), uz = UIntLanes(cz);
    const UIntLanes hx[2] = {ux * kAxisX, (ux + 1u) * kAxisX};
    const UIntLanes hy[2] = {uy * kAxisY, (uy + 1u) * kAxisY};
    const UIntLanes hz[2] = {(uz * kAxisZ) ^ seed, ((uz + 1u) * kAxisZ) ^ seed};
    const FloatLanes dx[2] = {f[0] - 0.f, f[0] - 1.f}, dy[2] = {f[1] - 0.f, f[1] - 1.f},
                     dz[2] = {f[2] - 0.f, f[2] - 1.f};
    FloatLanes corner[8];
    TESSERA_UNROLL(8)
    for (int k = 0; k < 8; ++k) {
        const int i = k & 1, j = (k >> 1) & 1, l = k >> 2;
        const UIntLanes h = hx[i] ^ hy[j] ^ hz[l];
        const IntLanes g = IntLanes(((h ^ (h >> 15)) * 0x2c1b3c6du) >> 28);
        corner[k] = gx.at(g) * dx[i] + gy.at(g) * dy[j] + gz.at(g) * dz[l];
    }
    const FloatLanes wx = fade(f[0]), wy = fade(f[1]), wz = fade(f[2]);
    for (int k = 0; k < 4; ++k)
        corner[k] = corner[2 * k] + wx * (corner[2 * k + 1] - corner[2 * k]);
    for (int k = 0; k < 2; ++k)
        corner[k] = corner[2 * k] + wy * (corner[2 * k + 1] - corner[2 * k]);
    const FloatLanes n = corner[0] + wz * (corner[1] - corner[0]);
    const FloatLanes v = 0.5f + 0.5f * kNoiseScale * n;
    return v < 0.f ? FloatLanes{} : (v > 1.f ? FloatLanes{} + 1.f : v);
}

// Where the floor of every coordinate is an int and gradientNoise takes it: below 2^31 - 128,
// the largest float under 2^31, in magnitude. NaN is outside.
constexpr float kLaneEdge = 2147483520.f;

TESSERA_SIMD_CLONES void gradientNoiseOver(int n, const RtPoint3* p, const float* t, float* out) {
    int i = 0;
    if constexpr (kFastPaths)
        for (; i + kFloatLanes <= n; i += kFloatLanes) {
            FloatLanes x, y, z;
            UIntLanes keys;
            for (int lane = 0; lane < kFloatLanes; ++lane) {
                const RtPoint3& q = p[i + lane];
                x[lane] = q.x, y[lane] = q.y, z[lane] = q.z, keys[lane] = seedKey(t[i + lane]);
            }
            const IntLanes inside = (x > -kLaneEdge) & (x < kLaneEdge) & (y > -kLaneEdge) &
                                    (y < kLaneEdge) & (z > -kLaneEdge) & (z < kLaneEdge);
            if (__builtin_expect(laneBits(inside) == (1u << kFloatLanes) - 1u, 1)) {
                storeLanes(out + i, gradientNoiseLanes(x, y, z, keys));
                continue;
            }
            for (int lane = 0; lane < kFloatLanes; ++lane)
                out[i + lane] = gradientNoise(p[i + lane], t[i + lane]);
        }
    for (; i < n; ++i) out[i] = gradientNoise(p[i], t[i]);
}

// The lane form of unitFloat(hashCell(cellOf(p), w)) for eight points whose coordinates all lie
// strictly inside +-kLaneEdge, where cellOf takes their floors: the same operations per lane.
// The top 24 bits convert to float exactly, as signed or unsigned.
TESSERA_LANES_INLINE FloatLanes cellNoiseLanes(FloatLanes x, FloatLanes y, FloatLanes z,
                                               std::uint32_t w) {
    const UIntLanes h =
        finalise((UIntLanes(floorLanes(x)) * kAxisX) ^ (UIntLanes(floorLanes(y)) * kAxisY) ^
                 (UIntLanes(floorLanes(z)) * kAxisZ) ^ (w * kAxisW));
    return __builtin_convertvector(IntLanes(h >> 8), FloatLanes) * (1.f / 16777216.f);
}

// The points of a cell noise call: an array of points, or three arrays of coordinates. Each
// gives point i, and eight points from i on as lanes of x, y and z.
struct PointArray {
    const RtPoint3* p;
    RtPoint3 point(int i) const { return p[i]; }
    TESSERA_LANES_INLINE void lanes(int i, FloatLanes& x, FloatLanes& y, FloatLanes& z) const {
        for (int lane = 0; lane < kFloatLanes; ++lane) {
            const RtPoint3& q = p[i + lane];
            x[lane] = q.x, y[lane] = q.y, z[lane] = q.z;
        }
    }
};
struct CoordinateArrays {
    const float *x, *y, *z;
    RtPoint3 point(int i) const { return {x[i], y[i], z[i]}; }
    TESSERA_LANES_INLINE void lanes(int i, FloatLanes& X, FloatLanes& Y, FloatLanes& Z) const {
        X = loadLanes(x + i), Y = loadLanes(y + i), Z = loadLanes(z + i);
    }
};

// unitFloat(hashCell(cellOf(p.point(i)), w)) for i < n, eight points at a time where every
// coordinate has an int floor; the scalar form for the others and the last few.
template <class Points>
TESSERA_SIMD_CLONES void cellNoiseOver(int n, const Points& p, std::uint32_t w, float* out) {
    int i = 0;
    if constexpr (kFastPaths)
        for (; i + kFloatLanes <= n; i += kFloatLanes) {
            FloatLanes x, y, z;
            p.lanes(i, x, y, z);
            const IntLanes inside = (x > -kLaneEdge) & (x < kLaneEdge) & (y > -kLaneEdge) &
                                    (y < kLaneEdge) & (z > -kLaneEdge) & (z < kLaneEdge);
            if (__builtin_expect(laneBits(inside) == (1u << kFloatLanes) - 1u, 1)) {
                storeLanes(out + i, cellNoiseLanes(x, y, z, w));
                continue;
            }
            for (int lane = 0; lane < kFloatLanes; ++lane)
                out[i + lane] = unitFloat(hashCell(cellOf(p.point(i + lane)), w));
        }
    for (; i < n; ++i) out[i] = unitFloat(hashCell(cellOf(p.point(i)), w));
}

}  // namespace

float ShadeFunctions::CellNoise(const RtPoint3* p, float t) const {
    return unitFloat(hashCell(cellOf(*p), seedKey(t) ^ kCellSalt));
}

float ShadeFunctions::PointCellNoise(const RtPoint3* p) const {
    return unitFloat(hashCell(cellOf(*p), kPointSalt));
}

float ShadeFunctions::FloatCellNoise(float x) const {
    return unitFloat(finalise(cellIndex(x) * kAxisX ^ kFloatSalt));
}

RtFloat3 ShadeFunctions::VectorCellNoise(const RtPoint3* p, float t) const {
    const std::uint32_t h = hashCell(cellOf(*p), seedKey(t) ^ kVectorSalt);
    return {unitFloat(h), unitFloat(finalise(h + 0x68e31da4u)),
            unitFloat(finalise(h + 0xb5297a4du))};
}

// Improved Perlin noise over the eight corners of p's cell. The seed selects an unrelated noise
// (it is an identifier, not a fourth coordinate), which halves the corners a 4D noise would need.
// The corners share the per-axis products of the lattice hash; a gradient needs only 4 bits, so
// one multiply per corner (whose top bits depend on every bit below) picks it.
float ShadeFunctions::Noise(const RtPoint3* p, float t) const { return gradientNoise(*p, t); }

void BatchNoise::Noise(int n, const RtPoint3* p, const float* t, float* out) const {
    gradientNoiseOver(n, p, t, out);
}

void BatchNoise::CellNoise(int n, const RtPoint3* p, float t, float* out) const {
    cellNoiseOver(n, PointArray{p}, seedKey(t) ^ kCellSalt, out);
}

void BatchNoise::PointCellNoise(int n, const RtPoint3* p, float* out) const {
    cellNoiseOver(n, PointArray{p}, kPointSalt, out);
}

void BatchNoise::CellNoiseXYZ(int n, const float* x, const float* y, const float* z, float t,
                              float* out) const {
    cellNoiseOver(n, CoordinateArrays{x, y, z}, seedKey(t) ^ kCellSalt, out);
}

void BatchNoise::PointCellNoiseXYZ(int n, const float* x, const float* y, const float* z,
                                   float* out) const {
    cellNoiseOver(n, CoordinateArrays{x, y, z}, kPointSalt, out);
}

}  // namespace tessera::host
