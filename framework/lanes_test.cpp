// The lane operations of framework/lanes.h: the forms this build uses against values worked out
// by hand, and, where the build has them, the SSE2 forms against the portable ones over every
// edge of their ranges and a sweep of bit patterns: the same bits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <tessera/framework/lanes.h>

using namespace tessera;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// Floors by hand: truncation toward zero, one less for a negative value with a fraction. The
// floats around the int range's ends: 2^31 - 128 (2147483520) is the largest float below 2^31,
// an integer, its own floor; 2^31 and beyond have no int; -2^31 truncates to INT32_MIN, the value
// that also marks NaN and out-of-range values, so it is refused with them. 4194304.5 (2^22 + 0.5)
// is exact (spacing 0.5 there).
TEST(Lanes, FloorsOfAPointByHand) {
    const struct {
        RtPoint3 p;
        bool found;
        std::int32_t floor[3];
    } cases[] = {
        {{0.5f, -0.5f, 2.f}, true, {0, -1, 2}},
        {{-0.f, -1e-30f, 1.9999999f}, true, {0, -1, 1}},
        {{-2.5f, 3.75f, -3.f}, true, {-3, 3, -3}},
        {{-4194304.5f, 4194304.5f, 16777216.f}, true, {-4194305, 4194304, 16777216}},
        {{2147483520.f, -2147483520.f, 0.f}, true, {2147483520, -2147483520, 0}},
        {{kNaN, 0.f, 0.f}, false, {}},
        {{0.f, 0.f, kNaN}, false, {}},
        {{2147483648.f, 0.f, 0.f}, false, {}},
        {{0.f, -2147483648.f, 0.f}, false, {}},
        {{0.f, 0.f, kInf}, false, {}},
        {{-kInf, 0.f, 0.f}, false, {}},
        {{1e30f, 1.f, 1.f}, false, {}},
    };
    for (const auto& c : cases) {
        std::int32_t cell[3] = {7, 7, 7};  // left as they are where no floor is found
        ASSERT_EQ(floorsOf(c.p, cell), c.found) << c.p.x << " " << c.p.y << " " << c.p.z;
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(cell[a], c.found ? c.floor[a] : 7) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

// The bits of a comparison's mask, lane 0 lowest: lanes 0..7 hold 0..7, so x < 3 holds in lanes
// 0, 1 and 2 (7) and x >= 6 in lanes 6 and 7 (64 + 128 = 192). Any int lane with its sign bit
// set counts: -1, INT_MIN and -7 in lanes 0, 2 and 4 give 1 + 4 + 16 = 21.
TEST(Lanes, LaneBitsByHand) {
    const FloatLanes x = {0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f};
    const IntLanes signs = {-1, 0, INT_MIN, 5, -7, 0, INT_MAX, 1};
    const struct {
        IntLanes mask;
        unsigned bits;
    } cases[] = {{x < 3.f, 7u}, {x >= 6.f, 192u}, {x == x, 255u},
                 {x > 7.f, 0u}, {signs, 21u},     {IntLanes{} - 1, 255u}};
    for (const auto& c : cases) EXPECT_EQ(laneBits(c.mask), c.bits);
}

// Lane k of the result is lane order[k] of v, counting only the low three bits of order[k]:
// 8 is 0, 9 is 1 and -1 is 7.
TEST(Lanes, ShuffleLanesByHand) {
    const FloatLanes v = {10.f, 11.f, 12.f, 13.f, 14.f, 15.f, 16.f, 17.f};
    const struct {
        IntLanes order;
        FloatLanes want;
    } cases[] = {
        {{7, 6, 5, 4, 3, 2, 1, 0}, {17.f, 16.f, 15.f, 14.f, 13.f, 12.f, 11.f, 10.f}},
        {{0, 0, 3, 3, 8, 9, -1, 2}, {10.f, 10.f, 13.f, 13.f, 10.f, 11.f, 17.f, 12.f}},
    };
    for (const auto& c : cases) {
        const FloatLanes got = shuffleLanes(v, c.order);
        for (int lane = 0; lane < kFloatLanes; ++lane) EXPECT_EQ(got[lane], c.want[lane]) << lane;
    }
}

#if TESSERA_LANES_SSE2

namespace {

float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Floats at every edge either form may treat apart: zeros, the smallest and largest of each
// binade's neighbourhood around integers, the ends of the int range, infinities and NaNs with
// payloads of either sign; then a sweep of bit patterns.
std::vector<float> edgeFloats() {
    std::vector<float> v = {0.f,
                            -0.f,
                            kInf,
                            -kInf,
                            kNaN,
                            -kNaN,
                            fromBits(0x7fc12345u),
                            fromBits(0xff812345u),
                            fromBits(1u),
                            fromBits(0x80000001u)};
    for (int e = -2; e <= 32; ++e) {
        const float p = std::ldexp(1.f, e);
        for (float s : {p, -p}) {
            v.push_back(s);
            v.push_back(std::nextafter(s, kInf));
            v.push_back(std::nextafter(s, -kInf));
            v.push_back(s + 0.5f);
            v.push_back(s - 0.5f);
        }
    }
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521)
        v.push_back(fromBits(static_cast<std::uint32_t>(bits)));
    return v;
}

}  // namespace

// Each edge float in each coordinate, with the others from the same list further along, so
// that found and refused coordinates meet in every position.
TEST(Lanes, Sse2FloorsGiveThePortableBits) {
    const std::vector<float> v = edgeFloats();
    const std::size_t n = v.size();
    int refused = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t shift : {std::size_t(0), std::size_t(1), std::size_t(97)}) {
            const RtPoint3 points[3] = {{v[i], v[(i + shift) % n], v[(i + 2 * shift) % n]},
                                        {v[(i + shift) % n], v[i], v[(i + 2 * shift) % n]},
                                        {v[(i + shift) % n], v[(i + 2 * shift) % n], v[i]}};
            for (const RtPoint3& p : points) {
                std::int32_t fast[3] = {7, 7, 7}, portable[3] = {7, 7, 7};
                const bool a = lanes_sse2::floorsOf(p, fast),
                           b = lanes_portable::floorsOf(p, portable);
                ASSERT_EQ(a, b) << p.x << " " << p.y << " " << p.z;
                ASSERT_EQ(std::memcmp(fast, portable, sizeof fast), 0)
                    << p.x << " " << p.y << " " << p.z;
                refused += !a;
            }
        }
    EXPECT_GT(refused, 1000);  // the refusals were compared too, not only the found floors
}

// Every 8-bit mask of all-ones lanes, and random ints in every lane.
TEST(Lanes, Sse2LaneBitsGiveThePortableBits) {
    for (unsigned bits = 0; bits < 256; ++bits) {
        IntLanes m;
        for (int lane = 0; lane < kFloatLanes; ++lane) m[lane] = -int(bits >> lane & 1u);
        ASSERT_EQ(lanes_sse2::laneBits(m), bits);
        ASSERT_EQ(lanes_portable::laneBits(m), bits);
    }
    std::mt19937 rng(3);
    for (int k = 0; k < 100000; ++k) {
        IntLanes m;
        for (int lane = 0; lane < kFloatLanes; ++lane) m[lane] = static_cast<int>(rng());
        ASSERT_EQ(lanes_sse2::laneBits(m), lanes_portable::laneBits(m));
    }
}

#else

TEST(Lanes, Sse2FormsGiveThePortableBits) {
    GTEST_SKIP() << "this build uses the portable forms alone (reference paths, "
                    "TESSERA_PORTABLE_LANES, or a processor without SSE2): nothing to compare";
}

#endif
