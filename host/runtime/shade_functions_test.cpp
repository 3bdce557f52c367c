// The host's noise: range, determinism, cell behaviour and statistical quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "shade_functions.h"

using tessera::host::ShadeFunctions;

namespace {

const ShadeFunctions sf;

std::vector<RtPoint3> randomPoints(int n, float extent, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-extent, extent);
    std::vector<RtPoint3> P(static_cast<std::size_t>(n));
    for (auto& p : P) p = {u(rng), u(rng), u(rng)};
    return P;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= a.size(), mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// Pearson's chi-square statistic of values in [0, 1) over equal bins.
double chiSquare(const std::vector<float>& v, int bins) {
    std::vector<int> count(static_cast<std::size_t>(bins), 0);
    for (float x : v) ++count[std::min(bins - 1, static_cast<int>(x * bins))];
    const double expected = double(v.size()) / bins;
    double chi = 0;
    for (int c : count) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

}  // namespace

TEST(ShadeFunctions, EveryFunctionStaysInItsRange) {
    const float inf = std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<RtPoint3> P = randomPoints(20000, 1000.f);
    for (RtPoint3 odd : {RtPoint3{nan, 0, 0}, RtPoint3{inf, -inf, 0},
                         RtPoint3{3e38f, -3e38f, 1e10f}, RtPoint3{-0.f, 0.f, 1e-40f}})
        P.push_back(odd);
    for (const RtPoint3& p : P) {
        for (float t : {0.f, 1.f, 17.f, nan}) {
            const float n = sf.Noise(&p, t), c = sf.CellNoise(&p, t);
            ASSERT_TRUE(n >= 0.f && n <= 1.f) << n;
            ASSERT_TRUE(c >= 0.f && c <= 1.f) << c;
            const RtFloat3 v = sf.VectorCellNoise(&p, t);
            ASSERT_TRUE(v.x >= 0.f && v.x <= 1.f && v.y >= 0.f && v.y <= 1.f && v.z >= 0.f &&
                        v.z <= 1.f);
        }
        const float pc = sf.PointCellNoise(&p), fc = sf.FloatCellNoise(p.x);
        ASSERT_TRUE(pc >= 0.f && pc <= 1.f && fc >= 0.f && fc <= 1.f);
    }
}

TEST(ShadeFunctions, DeterministicAcrossThreads) {
    const auto P = randomPoints(5000, 50.f);
    auto sample = [&](std::vector<float>& out) {
        for (const auto& p : P)
            out.push_back(sf.Noise(&p, 3.f) + 2 * sf.CellNoise(&p, 3.f) +
                          4 * sf.PointCellNoise(&p) + 8 * sf.FloatCellNoise(p.y) +
                          16 * sf.VectorCellNoise(&p, 3.f).z);
    };
    std::vector<float> a, b, c;
    std::thread t1([&] { sample(a); }), t2([&] { sample(b); });
    t1.join(), t2.join();
    sample(c);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST(ShadeFunctions, CellFunctionsAreConstantInsideACellAndChangeAcrossIt) {
    const auto corners = randomPoints(2000, 100.f, 7);
    int changed = 0;
    for (const RtPoint3& c : corners) {
        const RtPoint3 base{std::floor(c.x), std::floor(c.y), std::floor(c.z)};
        const RtPoint3 inside{base.x + 0.999f, base.y + 0.001f, base.z + 0.5f};
        EXPECT_EQ(sf.CellNoise(&base, 2.f), sf.CellNoise(&inside, 2.f));
        EXPECT_EQ(sf.PointCellNoise(&base), sf.PointCellNoise(&inside));
        const RtFloat3 a = sf.VectorCellNoise(&base, 0.f), b = sf.VectorCellNoise(&inside, 0.f);
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z);
        EXPECT_EQ(sf.FloatCellNoise(base.x), sf.FloatCellNoise(base.x + 0.75f));
        const RtPoint3 next{base.x + 1.f, base.y, base.z};
        changed += sf.CellNoise(&base, 2.f) != sf.CellNoise(&next, 2.f);
    }
    EXPECT_GE(changed, 1995);
}

TEST(ShadeFunctions, HistogramsAreFlat) {
    // 32 bins: the chi-square statistic has 31 degrees of freedom; 70 is far in its tail.
    std::vector<float> cell, point, flt, vec;
    for (int x = -40; x < 40; ++x)
        for (int y = -40; y < 40; ++y) {
            const RtPoint3 p{float(x), float(y), 3.f};
            cell.push_back(sf.CellNoise(&p, 0.f));
            point.push_back(sf.PointCellNoise(&p));
            vec.push_back(sf.VectorCellNoise(&p, 1.f).y);
            flt.push_back(sf.FloatCellNoise(float(x * 80 + y)));
        }
    EXPECT_LT(chiSquare(cell, 32), 70.0);
    EXPECT_LT(chiSquare(point, 32), 70.0);
    EXPECT_LT(chiSquare(vec, 32), 70.0);
    EXPECT_LT(chiSquare(flt, 32), 70.0);
}

TEST(ShadeFunctions, NeighbouringCellsSeedsAndComponentsAreUncorrelated) {
    std::vector<double> here, right, up, seed1, vx, vy;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) {
            const RtPoint3 p{float(x), float(y), 0.f}, px{x + 1.f, float(y), 0.f},
                py{float(x), y + 1.f, 0.f};
            here.push_back(sf.CellNoise(&p, 0.f));
            right.push_back(sf.CellNoise(&px, 0.f));
            up.push_back(sf.CellNoise(&py, 0.f));
            seed1.push_back(sf.CellNoise(&p, 1.f));
            const RtFloat3 v = sf.VectorCellNoise(&p, 0.f);
            vx.push_back(v.x), vy.push_back(v.y);
        }
    // 10000 samples: the correlation of independent values has a standard deviation of 0.01.
    EXPECT_LT(std::fabs(correlation(here, right)), 0.04);
    EXPECT_LT(std::fabs(correlation(here, up)), 0.04);
    EXPECT_LT(std::fabs(correlation(here, seed1)), 0.04);
    EXPECT_LT(std::fabs(correlation(vx, vy)), 0.04);
}

TEST(ShadeFunctions, NoiseIsSmoothAndCentred) {
    const auto P = randomPoints(20000, 20.f, 3);
    double sum = 0, lo = 1, hi = 0, maxStep = 0;
    for (const RtPoint3& p : P) {
        const float n = sf.Noise(&p, 0.f);
        sum += n, lo = std::min<double>(lo, n), hi = std::max<double>(hi, n);
        const RtPoint3 q{p.x + 1e-3f, p.y, p.z};
        maxStep = std::max<double>(maxStep, std::fabs(sf.Noise(&q, 0.f) - n));
    }
    EXPECT_NEAR(sum / P.size(), 0.5, 0.01);
    EXPECT_LT(lo, 0.25) << "uses a good part of [0, 1]";
    EXPECT_GT(hi, 0.75);
    EXPECT_LT(maxStep, 0.01) << "continuous: a small step gives a small change";
    // Continuity across a cell border.
    const RtPoint3 below{1.9999f, 0.3f, 0.6f}, above{2.0001f, 0.3f, 0.6f};
    EXPECT_NEAR(sf.Noise(&below, 0.5f), sf.Noise(&above, 0.5f), 1e-3);
    const RtPoint3 p{0.3f, 0.4f, 0.5f};
    EXPECT_NE(sf.Noise(&p, 0.f), sf.Noise(&p, 1.f)) << "t selects another noise";
}

// A lattice hash with structure shows as correlation between cells a fixed offset apart, or as
// output bits that do not flip half the time when one coordinate steps by one. Each direction is
// sampled over a block of 10000 cells, far from and near the origin, on both sides of zero.
TEST(ShadeFunctions, NoLatticeStructureInAnyDirection) {
    struct Offset {
        int dx, dy, dz;
    };
    const Offset offsets[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},  {1, 1, 0},  {1, -1, 0},
                              {1, 1, 1}, {2, 0, 0}, {0, 0, 16}, {-1, 0, 1}, {7, 3, 0}};
    const int origins[] = {-50, 0, 1 << 20, -(1 << 22)};
    for (const Offset& o : offsets)
        for (int origin : origins) {
            std::vector<double> a, b;
            int flips[24] = {};
            for (int x = 0; x < 100; ++x)
                for (int y = 0; y < 100; ++y) {
                    const float px = float(origin + x), py = float(origin - y), pz = 5.f;
                    const RtPoint3 p{px, py, pz}, q{px + o.dx, py + o.dy, pz + o.dz};
                    const float u = sf.CellNoise(&p, 0.f), v = sf.CellNoise(&q, 0.f);
                    a.push_back(u), b.push_back(v);
                    // The 24 bits unitFloat keeps: exact multiples of 2^-24.
                    const auto bits = [](float f) { return std::uint32_t(f * 16777216.f); };
                    for (int k = 0; k < 24; ++k) flips[k] += ((bits(u) ^ bits(v)) >> k) & 1u;
                }
            // 10000 samples: correlation sd 0.01; a flip count sd 50 around 5000.
            EXPECT_LT(std::fabs(correlation(a, b)), 0.045)
                << o.dx << "," << o.dy << "," << o.dz << " at " << origin;
            for (int k = 0; k < 24; ++k)
                EXPECT_NEAR(flips[k], 5000, 250) << "bit " << k << " offset " << o.dx << "," << o.dy
                                                 << "," << o.dz << " at " << origin;
        }
}

// Neighbouring seeds, and the five functions against each other at one cell, are unrelated.
TEST(ShadeFunctions, SeedsAndFunctionsAreIndependent) {
    std::vector<double> cell0, cell1, cell2, point, vecx, noise0, noise1;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) {
            const RtPoint3 p{float(x), float(y), -3.f}, h{x + 0.37f, y + 0.61f, -2.5f};
            cell0.push_back(sf.CellNoise(&p, 0.f));
            cell1.push_back(sf.CellNoise(&p, 1.f));
            cell2.push_back(sf.CellNoise(&p, 2.f));
            point.push_back(sf.PointCellNoise(&p));
            vecx.push_back(sf.VectorCellNoise(&p, 0.f).x);
            noise0.push_back(sf.Noise(&h, 0.f));
            noise1.push_back(sf.Noise(&h, 1.f));
        }
    EXPECT_LT(std::fabs(correlation(cell0, cell1)), 0.04);
    EXPECT_LT(std::fabs(correlation(cell1, cell2)), 0.04);
    EXPECT_LT(std::fabs(correlation(cell0, point)), 0.04);
    EXPECT_LT(std::fabs(correlation(cell0, vecx)), 0.04);
    EXPECT_LT(std::fabs(correlation(noise0, noise1)), 0.04);
}

// Just below an integer the cell's fraction rounds to 1: the noise there must be the noise at the
// integer, on every axis, not a value from another lattice plane.
TEST(ShadeFunctions, NoiseIsContinuousJustBelowAnInteger) {
    for (int axis = 0; axis < 3; ++axis)
        for (float below : {-1e-10f, -1e-8f, -std::ldexp(1.f, -25)}) {
            RtPoint3 p{0.3f, 0.7f, 0.45f}, q = p;
            float* pc = axis == 0 ? &p.x : (axis == 1 ? &p.y : &p.z);
            float* qc = axis == 0 ? &q.x : (axis == 1 ? &q.y : &q.z);
            *pc = below, *qc = 0.f;
            EXPECT_NEAR(sf.Noise(&p, 0.f), sf.Noise(&q, 0.f), 1e-6)
                << "axis " << axis << " at " << below;
        }
}

// Coordinates beyond the int range still tell cells apart, the negative ones included.
TEST(ShadeFunctions, HugeCoordinatesOfEitherSignAreDifferentCells) {
    const float inf = std::numeric_limits<float>::infinity();
    const float xs[] = {-3e9f, -1e30f, -inf, 3e9f, 1e30f, inf};
    for (std::size_t a = 0; a < std::size(xs); ++a)
        for (std::size_t b = a + 1; b < std::size(xs); ++b) {
            const RtPoint3 p{xs[a], 0.5f, 0.5f}, q{xs[b], 0.5f, 0.5f};
            EXPECT_NE(sf.CellNoise(&p, 0.f), sf.CellNoise(&q, 0.f)) << xs[a] << " " << xs[b];
            EXPECT_NE(sf.PointCellNoise(&p), sf.PointCellNoise(&q)) << xs[a] << " " << xs[b];
        }
}

// The batch forms (noise, cell noise, point cell noise) are the per-point functions, to the bit,
// whatever the points: lattice points and
// their neighbours, every sign, the edge of the int range where the floor stops being an int,
// NaN and infinities (each among ordinary points, so a whole group of eight is not ordinary),
// seeds that differ per point (-0 and +0 alike), and counts that leave a partial group.
TEST(ShadeFunctions, BatchNoiseGivesThePerPointBits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[] = {
        0.f,           -0.f,         1.f,           -1.f,         0.5f,          -1e-10f,
        1e-45f,        -1e-45f,      0.99999994f,   -0.99999994f, 1234.5f,       -8388609.f,
        16777216.f,    2147483520.f, -2147483520.f, 2147483392.f, -2147483392.f, 2147483648.f,
        -2147483648.f, 3e9f,         -1e30f,        inf,          -inf,          nan};
    std::vector<RtPoint3> P = randomPoints(4000, 50.f, 7);
    std::vector<float> t(P.size());
    for (std::size_t i = 0; i < P.size(); ++i) t[i] = i % 3 == 0 ? 0.f : (i % 3 == 1 ? -0.f : 2.5f);
    // Each edge value on each axis of one point, amid ordinary points.
    for (std::size_t e = 0; e < std::size(edges); ++e)
        for (int axis = 0; axis < 3; ++axis) {
            RtPoint3& p = P[11 * (3 * e + std::size_t(axis)) + 5];
            (axis == 0 ? p.x : (axis == 1 ? p.y : p.z)) = edges[e];
        }
    // A group of lattice points and one of points just off them.
    for (int k = 0; k < 8; ++k) P[3000 + k] = {float(k - 4), float(2 * k), float(-k)};
    for (int k = 0; k < 8; ++k) P[3008 + k] = {float(k) - 1e-7f, 1e-7f, -0.5f};
    const tessera::host::BatchNoise batch;
    // The same points as three coordinate arrays, for the cell noises' entries that take them.
    std::vector<float> X, Y, Z;
    for (const RtPoint3& p : P) X.push_back(p.x), Y.push_back(p.y), Z.push_back(p.z);
    // Each batch form against its per-point call; the cell noises take one seed for the whole
    // batch, among them -0 (the same seed as +0) and a seed other than the default.
    using Batched = std::function<void(int n, float* out)>;
    using Single = std::function<float(const RtPoint3& p, std::size_t i)>;
    const struct {
        const char* name;
        Batched batched;
        Single single;
    } forms[] = {
        {"Noise", [&](int n, float* out) { batch.Noise(n, P.data(), t.data(), out); },
         [&](const RtPoint3& p, std::size_t i) { return sf.Noise(&p, t[i]); }},
        {"CellNoise, seed 0", [&](int n, float* out) { batch.CellNoise(n, P.data(), 0.f, out); },
         [&](const RtPoint3& p, std::size_t) { return sf.CellNoise(&p, 0.f); }},
        {"CellNoise, seed -0", [&](int n, float* out) { batch.CellNoise(n, P.data(), -0.f, out); },
         [&](const RtPoint3& p, std::size_t) { return sf.CellNoise(&p, -0.f); }},
        {"CellNoise, seed 7", [&](int n, float* out) { batch.CellNoise(n, P.data(), 7.f, out); },
         [&](const RtPoint3& p, std::size_t) { return sf.CellNoise(&p, 7.f); }},
        {"PointCellNoise", [&](int n, float* out) { batch.PointCellNoise(n, P.data(), out); },
         [&](const RtPoint3& p, std::size_t) { return sf.PointCellNoise(&p); }},
        {"CellNoiseXYZ, seed -0",
         [&](int n, float* out) { batch.CellNoiseXYZ(n, X.data(), Y.data(), Z.data(), -0.f, out); },
         [&](const RtPoint3& p, std::size_t) { return sf.CellNoise(&p, -0.f); }},
        {"CellNoiseXYZ, seed 7",
         [&](int n, float* out) { batch.CellNoiseXYZ(n, X.data(), Y.data(), Z.data(), 7.f, out); },
         [&](const RtPoint3& p, std::size_t) { return sf.CellNoise(&p, 7.f); }},
        {"PointCellNoiseXYZ",
         [&](int n, float* out) { batch.PointCellNoiseXYZ(n, X.data(), Y.data(), Z.data(), out); },
         [&](const RtPoint3& p, std::size_t) { return sf.PointCellNoise(&p); }},
    };
    for (const auto& form : forms)
        for (const int n : {0, 1, 7, 8, 9, 4000}) {
            std::vector<float> got(std::size_t(n) + 1, -1.f);
            form.batched(n, got.data());
            for (int i = 0; i < n; ++i) {
                const std::size_t u = std::size_t(i);
                const float want = form.single(P[u], u);
                ASSERT_EQ(std::memcmp(&got[u], &want, sizeof want), 0)
                    << form.name << ", point " << i << " of " << n << ": " << P[u].x << " "
                    << P[u].y << " " << P[u].z << " gives " << got[u] << ", not " << want;
            }
            EXPECT_EQ(got[std::size_t(n)], -1.f)
                << form.name << ": nothing past the n points is written";
        }
}
