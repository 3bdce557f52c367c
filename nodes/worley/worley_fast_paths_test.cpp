// The Worley search's fast paths against its plain one: the per-batch cell cache against direct
// shade-function calls, and the search over groups of points in lanes (worley_search_lanes.h, in
// the clone the processor picks) against the one-point search. The tests call the fast paths by
// name, so that a build with reference paths, whose nodes never run them, still checks them. Each
// must give the same bits for every point, including the points no fast path can serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support.h"
#include "worley_generator.h"

using namespace tessera;

namespace {

const RixShadeFunctions& sf() { return test::sharedHost().shadeFunctions(); }

// The host's batch noise, which answers a source's many cells in one call.
const TesseraBatchNoise* batchNoise() {
    const auto* noise = static_cast<const TesseraBatchNoise*>(
        test::sharedHost().GetRixInterface(k_TesseraBatchNoise));
    EXPECT_NE(noise, nullptr);
    return noise;
}

bool samePointBits(const RtPoint3& a, const RtPoint3& b) {
    return tessera::sameBits(a.x, b.x) && tessera::sameBits(a.y, b.y) &&
           tessera::sameBits(a.z, b.z);
}

struct TestBatch {
    const char* name;
    std::vector<RtPoint3> Q;
    std::vector<float> frequency;
    bool cacheable;  // whether the batch's box is small enough to fill
};

std::vector<TestBatch> batches() {
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    std::vector<TestBatch> all;
    const auto uniformFrequency = [](std::size_t n, float f) { return std::vector<float>(n, f); };

    TestBatch patch{"coherent patch", test::gridPoints(32, 8.f, {0.f, 0.f, 0.37f}), {}, true};
    patch.frequency = uniformFrequency(patch.Q.size(), 4.f);
    all.push_back(patch);

    TestBatch negative{
        "negative patch", test::gridPoints(30, 3.f, {-7.1f, -2.5f, -0.63f}), {}, true};
    negative.frequency = uniformFrequency(negative.Q.size(), 3.f);
    all.push_back(negative);

    // On cell borders: integer coordinates, -0 and the last float below a border.
    TestBatch borders{"cell borders", {}, {}, true};
    for (int k = 0; k < 200; ++k) {
        const float x = float(k % 7 - 3), y = float(k / 7 % 5 - 2);
        borders.Q.push_back({x, y, k % 2 ? -0.f : std::nextafter(1.f, 0.f)});
    }
    borders.frequency = uniformFrequency(borders.Q.size(), 1.f);
    all.push_back(borders);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> wide(-100.f, 100.f), f(1.f, 6.f);
    TestBatch scattered{"scattered", {}, {}, false};
    for (int k = 0; k < 1021; ++k) scattered.Q.push_back({wide(rng), wide(rng), wide(rng)});
    scattered.frequency = uniformFrequency(scattered.Q.size(), 4.f);
    all.push_back(scattered);

    TestBatch varying{
        "per-point frequencies", test::gridPoints(20, 2.f, {0.3f, -0.4f, 0.2f}), {}, true};
    for (std::size_t k = 0; k < varying.Q.size(); ++k) varying.frequency.push_back(f(rng));
    all.push_back(varying);

    // A coherent patch with points no cache can hold: NaN, infinite, beyond the exact range and
    // huge coordinates; the others still come from the cache.
    TestBatch odd{
        "coherent with odd points", test::gridPoints(16, 2.f, {1.f, 1.f, 0.5f}), {}, true};
    const RtPoint3 oddPoints[] = {{nan, 0.5f, 0.5f},     {inf, 0.f, 0.f},    {0.f, -inf, 1.f},
                                  {3e7f, 1.f, 1.f},      {-1e30f, 2.f, 2.f}, {0.5f, 0.5f, nan},
                                  {-4194305.f, 1.f, 1.f}};
    for (std::size_t k = 0; k < std::size(oddPoints); ++k) odd.Q[k * 29] = oddPoints[k];
    odd.frequency = uniformFrequency(odd.Q.size(), 1.f);
    all.push_back(odd);

    // A coherent patch at the edge of the exact range, on both sides of zero: cached, and its box
    // reaches cells whose coordinates are at the float spacing of 0.5.
    TestBatch edge{"at the exact limit", {}, {}, true};
    for (int k = 0; k < 64; ++k)
        edge.Q.push_back(
            {4194299.f + 0.5f * float(k % 8), -4194299.f - 0.5f * float(k / 8), 0.25f});
    edge.frequency = uniformFrequency(edge.Q.size(), 1.f);
    all.push_back(edge);

    // One far point with an exact centre stretches the box beyond what filling it saves.
    TestBatch far{"coherent with a far point", odd.Q, odd.frequency, false};
    far.Q[3] = {4194303.f, 0.f, 0.f};
    all.push_back(far);

    // A render's density, a few hundredths of a cell apart: a box of 4 x 4 x 3 cells, whose
    // groups read whole vectors past its last cells.
    TestBatch dense{"dense patch", test::gridPoints(32, 0.5f, {0.f, 0.f, 0.37f}), {}, true};
    dense.frequency = uniformFrequency(dense.Q.size(), 4.f);
    all.push_back(dense);
    return all;
}

template <DistanceMetric M, class Cells>
WorleyResult plainSearch(const TestBatch& b, int i, const Cells& cells) {
    return worleySearch<M>(searchPosition(b.Q[i], b.frequency[i]), 0.75f, 2.5f, cells);
}

void expectSame(const WorleyResult& a, const WorleyResult& b, const std::string& where) {
    EXPECT_TRUE(sameBits(a.F1, b.F1) && sameBits(a.F2, b.F2) && samePointBits(a.nearest, b.nearest))
        << where << ": F1 " << a.F1 << " / " << b.F1 << ", F2 " << a.F2 << " / " << b.F2;
}

const DistanceMetric kMetrics[] = {DistanceMetric::Euclidean, DistanceMetric::SquaredEuclidean,
                                   DistanceMetric::Manhattan, DistanceMetric::Chebyshev,
                                   DistanceMetric::Minkowski};

}  // namespace

// Filled a call per cell, and from the host's batch noise, many cells a call.
TEST(WorleyCellCache, GivesTheBitsOfDirectCalls) {
    for (const TestBatch& b : batches())
        for (const TesseraBatchNoise* batch :
             {static_cast<const TesseraBatchNoise*>(nullptr), batchNoise()}) {
            const CellNoiseSource direct{sf(), 3.f}, source{sf(), 3.f, batch};
            CellCache<CellNoiseSource> cached(source);
            const test::HeapMemory memory;
            cached.fill(&memory, int(b.Q.size()),
                        [&](int i) { return cellCentre(searchPosition(b.Q[i], b.frequency[i])); });
            EXPECT_EQ(cached.cached(), b.cacheable) << b.name;
            for (DistanceMetric metric : kMetrics)
                withMetric(metric, [&](auto m) {
                    constexpr DistanceMetric M = decltype(m)::value;
                    for (int i = 0; i < int(b.Q.size()); ++i)
                        expectSame(plainSearch<M>(b, i, cached), plainSearch<M>(b, i, direct),
                                   std::string(b.name) + " point " + std::to_string(i) +
                                       " metric " + std::to_string(int(M)) +
                                       (batch ? " batched" : ""));
                });
        }
}

// The cache fills its box exactly when the box holds at most half as many cells as the lookups
// it saves, whether or not the far point that widens the box is among those the first, coarse
// scan looks at (every eighth). 16 points at frequency 1: 15 in cell 0 of x and one in cell
// L - 1, so the box is (L + 2) x 3 x 3 cells against 27 lookups per point: it pays while
// 2 * 9 (L + 2) <= 27 * 16, that is up to L = 22. With the far point sampled and L = 22, the
// coarse scan's box is the whole box, which pays for 16 anchors though not for the 2 it saw.
TEST(WorleyCellCache, FillsExactlyWhenTheBoxPaysForItsAnchors) {
    const struct {
        int L, farPoint;
        bool cached;
    } cases[] = {{22, 8, true}, {23, 8, false}, {22, 3, true}, {23, 3, false}};
    for (const auto& c : cases) {
        std::vector<RtPoint3> Q(16, RtPoint3{0.5f, 0.5f, 0.5f});
        Q[c.farPoint].x = float(c.L - 1) + 0.5f;
        const CellNoiseSource direct{sf(), 3.f};
        CellCache<CellNoiseSource> cache(direct);
        const test::HeapMemory memory;
        cache.fill(&memory, int(Q.size()), [&](int i) { return cellCentre(Q[i]); });
        EXPECT_EQ(cache.cached(), c.cached) << "L " << c.L << ", far point " << c.farPoint;
        EXPECT_EQ(cache.size(), c.cached ? 9 * (c.L + 2) : 0);
    }
}

TEST(WorleyCellCache, AVectorSourceGivesTheBitsOfDirectCalls) {
    const TestBatch b = batches()[1];
    const VectorCellNoiseSource direct{sf(), 1.f};
    CellCache<VectorCellNoiseSource> cached(direct);
    const test::HeapMemory memory;
    cached.fill(&memory, int(b.Q.size()),
                [&](int i) { return cellCentre(searchPosition(b.Q[i], b.frequency[i])); });
    ASSERT_TRUE(cached.cached());
    for (std::size_t i = 0; i < b.Q.size(); ++i) {
        RtFloat3 fromCache[27], fromCalls[27];
        const RtPoint3 C = cellCentre(searchPosition(b.Q[i], b.frequency[i]));
        cached.neighbourhood(C, fromCache);
        directNeighbourhood(direct, C, fromCalls);
        ASSERT_EQ(std::memcmp(fromCache, fromCalls, sizeof fromCache), 0) << i;
    }
}

namespace {

// Jitters for the searches that leave cells out: the default, none (every feature point at its
// cell's centre, so distances tie), the whole cell, a negative one, feature points that wander
// beyond their cell, and one so large that no cell is left out.
const float kJitters[] = {0.75f, 0.f, 1.f, -0.6f, 2.5f, 1e7f};
constexpr int kJitterCount = int(std::size(kJitters));

// What searchInLanes reads of a batch: the per-point parameters. Every point has the same
// jitter, or, when mixed, point i has kJitters[i % kJitterCount], so the lanes of a group differ.
struct GroupBatch {
    const TestBatch& b;
    float jitter;
    bool mixed = false;
    WorleyParams at(int i) const {
        WorleyParams p;
        p.frequency = b.frequency[std::size_t(i)];
        p.jitter = mixed ? kJitters[i % kJitterCount] : jitter;
        return p;
    }
};

// A source that counts its calls.
struct CountingSource {
    using Value = float;
    CellNoiseSource source;
    long* calls;
    float operator()(const RtPoint3& K) const {
        ++*calls;
        return source(K);
    }
};

// One component of a lane's result: F1, F2, and the nearest feature point's x, y and z. The
// tests share this one type, and the source types, so that they share the searches they build
// (two clones of a long unrolled loop each).
struct ComponentOf {
    int c;
    float operator()(const WorleyParams&, const WorleyGroup& g, int lane) const {
        return component(g.result(lane), c);
    }
    static float component(const WorleyResult& r, int c) {
        const float v[5] = {r.F1, r.F2, r.nearest.x, r.nearest.y, r.nearest.z};
        return v[c];
    }
};

}  // namespace

// The search in lanes as the nodes run it in a build with fast paths (the clone the processor
// picks; a build with reference paths runs it here all the same), from the source itself
// (asking only for the cells that may hold the two nearest) and from a cache of it, against the
// plain search over all 27 cells: the same bits for every metric and jitter, also when the points
// of a group have different jitters; and the same distances from the search that keeps only
// distances. That one differs only in its selection, so it runs from the cache alone, which
// serves the coherent batches from its box and leaves the scattered one to the source. And the
// same from a cache of the source that asks the host's batch noise for many cells a call, keeping
// features and keeping only distances: the nodes' own path, whose scattered groups pack the cells
// they ask for into lists a vector at a time and search only the cells some lane asked for.
TEST(WorleyGroupSearch, GivesTheBitsOfThePlainSearch) {
    for (const TestBatch& b : batches()) {
        const int n = int(b.Q.size());
        long calls = 0;
        const CountingSource direct{{sf(), 3.f}, &calls};
        CellCache<CellNoiseSource> cached(direct.source);
        // The same from the host's batch noise: the box filled, and the cells the box does not
        // hold asked for, many cells a call.
        CellCache<CellNoiseSource> batched(CellNoiseSource{sf(), 3.f, batchNoise()});
        const test::HeapMemory memory;
        for (auto* cache : {&cached, &batched})
            cache->fill(&memory, n,
                        [&](int i) { return cellCentre(searchPosition(b.Q[i], b.frequency[i])); });
        PointBatch pts;
        pts.Q = b.Q.data(), pts.n = n;
        for (int setting = 0; setting <= kJitterCount; ++setting)
            for (DistanceMetric metric : kMetrics)
                withMetric(metric, [&](auto m) {
                    constexpr DistanceMetric M = decltype(m)::value;
                    constexpr bool kHasDistancesOnly = M != DistanceMetric::Minkowski;
                    const GroupBatch params{b, kJitters[setting % kJitterCount],
                                            setting == kJitterCount};
                    // One run per source and component of the result, into its own array:
                    // runs 0, 1 and 3 keep features (direct, cached, batched), 2 and 4 only
                    // distances (cached, batched).
                    std::vector<float> got[5][5];
                    for (int c = 0; c < 5; ++c) {
                        for (auto& run : got) run[c].assign(std::size_t(n), -1.f);
                        const auto out = [&](int run) {
                            return GeneratorOutput<float>(got[run][c].data());
                        };
                        searchInLanes<M>(params, 2.5f, pts, direct, out(0), ComponentOf{c});
                        searchInLanes<M>(params, 2.5f, pts, cached, out(1), ComponentOf{c});
                        searchInLanes<M>(params, 2.5f, pts, batched, out(3), ComponentOf{c});
                        if constexpr (kHasDistancesOnly)
                            if (c < 2) {
                                searchInLanes<M, SearchKeeps::Distances>(params, 2.5f, pts, cached,
                                                                         out(2), ComponentOf{c});
                                searchInLanes<M, SearchKeeps::Distances>(params, 2.5f, pts, batched,
                                                                         out(4), ComponentOf{c});
                            }
                    }
                    const char* runs[] = {"direct", "cached", "cached distances", "batched",
                                          "batched distances"};
                    for (int i = 0; i < n; ++i) {
                        const float jitter = params.at(i).jitter;
                        const WorleyResult want = worleySearch<M>(
                            searchPosition(b.Q[i], b.frequency[i]), jitter, 2.5f, direct.source);
                        for (int run = 0; run < 5; ++run)
                            for (int c = 0; c < (run == 2 || run == 4 ? 2 : 5); ++c) {
                                if ((run == 2 || run == 4) && !kHasDistancesOnly) continue;
                                const float wanted = ComponentOf::component(want, c);
                                ASSERT_TRUE(sameBits(got[run][c][std::size_t(i)], wanted))
                                    << b.name << " point " << i << " " << runs[run] << " component "
                                    << c << " metric " << int(M) << " jitter " << jitter << ": "
                                    << got[run][c][std::size_t(i)] << " vs " << wanted;
                            }
                    }
                });
    }
}

// Leaving out the cells that cannot hold the two nearest is what makes an incoherent batch cheap:
// about 6 lookups per point instead of 27 at the default jitter (own cell, three face
// neighbours, and one or two more), and every one of the 27 again where no cell may be left
// out: the Minkowski metric, and a jitter that scatters feature points anywhere.
TEST(WorleyGroupSearch, AsksOnlyForTheCellsThatMayHoldTheTwoNearest) {
    const TestBatch b = batches()[3];  // scattered over [-100, 100]^3
    ASSERT_STREQ(b.name, "scattered");
    const int n = int(b.Q.size());
    PointBatch pts;
    pts.Q = b.Q.data(), pts.n = n;
    const struct {
        DistanceMetric metric;
        float jitter;
        double fewest, most;  // lookups per point
    } cases[] = {{DistanceMetric::Euclidean, 0.75f, 4.0, 8.0},
                 {DistanceMetric::Chebyshev, 0.75f, 4.0, 14.0},
                 {DistanceMetric::Minkowski, 0.75f, 27.0, 27.0},
                 {DistanceMetric::Euclidean, 1e7f, 27.0, 27.0}};
    for (const auto& c : cases)
        withMetric(c.metric, [&](auto m) {
            long calls = 0;
            std::vector<float> out(static_cast<std::size_t>(n));
            searchInLanes<decltype(m)::value>(GroupBatch{b, c.jitter}, 2.5f, pts,
                                              CountingSource{{sf(), 3.f}, &calls},
                                              GeneratorOutput<float>(out.data()), ComponentOf{0});
            const double perPoint = double(calls) / n;
            EXPECT_GE(perPoint, c.fewest) << int(c.metric) << " " << c.jitter;
            EXPECT_LE(perPoint, c.most) << int(c.metric) << " " << c.jitter;
        });
}

namespace {

// The host's batch noise, counting its calls and the cells they ask for.
struct CountingBatchNoise final : TesseraBatchNoise {
    const TesseraBatchNoise& host = *batchNoise();
    mutable long calls = 0, cells = 0;
    void Noise(int n, const RtPoint3* p, const float* t, float* out) const override {
        ++calls, cells += n;
        host.Noise(n, p, t, out);
    }
    void CellNoise(int n, const RtPoint3* p, float t, float* out) const override {
        ++calls, cells += n;
        host.CellNoise(n, p, t, out);
    }
    void PointCellNoise(int n, const RtPoint3* p, float* out) const override {
        ++calls, cells += n;
        host.PointCellNoise(n, p, out);
    }
    void CellNoiseXYZ(int n, const float* x, const float* y, const float* z, float t,
                      float* out) const override {
        ++calls, cells += n;
        host.CellNoiseXYZ(n, x, y, z, t, out);
    }
    void PointCellNoiseXYZ(int n, const float* x, const float* y, const float* z,
                           float* out) const override {
        ++calls, cells += n;
        host.PointCellNoiseXYZ(n, x, y, z, out);
    }
};

}  // namespace

// With the host's batch noise the search asks for no cell alone. The scattered batch's 1021
// points are 128 groups (the last of 5 points); each asks for its lanes' first four cells in one
// call and for the other cells that may hold the two nearest in a second (none when there are
// none): 128 to 256 calls, for the very cells a call per cell asks for. The coherent patch's
// search positions are (i + 0.5, j + 0.5, 1.48) for i, j in 0..31 (gridPoints over 8 units at
// frequency 4), so the cache's box spans cells -1..32 on x and y and 0..2 on z: 34 x 34 x 3 =
// 3468 cells, asked 128 a call in 28 calls, after which every point reads the box.
TEST(WorleyGroupSearch, AsksTheBatchNoiseForManyCellsACall) {
    const std::vector<TestBatch> all = batches();
    const struct {
        const TestBatch& b;
        long fewestCalls, mostCalls, cells;  // cells -1: as many as one call a cell asks for
    } cases[] = {{all[3], 128, 256, -1}, {all[0], 28, 28, 3468}};
    ASSERT_STREQ(all[3].name, "scattered");
    ASSERT_STREQ(all[0].name, "coherent patch");
    for (const auto& c : cases) {
        const int n = int(c.b.Q.size());
        PointBatch pts;
        pts.Q = c.b.Q.data(), pts.n = n;
        test::ScriptedShadeFunctions counted;  // the host's cell noise, counted
        const CountingBatchNoise batch;
        long perCell = 0;
        for (const TesseraBatchNoise* noise : {static_cast<const TesseraBatchNoise*>(nullptr),
                                               static_cast<const TesseraBatchNoise*>(&batch)}) {
            counted.resetCounts();
            const test::HeapMemory memory;
            CellCache<CellNoiseSource> cells(CellNoiseSource{counted, 3.f, noise});
            cells.fill(
                &memory, n,
                [&](int i) { return cellCentre(searchPosition(c.b.Q[i], c.b.frequency[i])); },
                uncachedSearchLookups(DistanceMetric::Euclidean));
            EXPECT_EQ(cells.cached(), c.b.cacheable) << c.b.name;
            std::vector<float> out(static_cast<std::size_t>(n));
            searchInLanes<DistanceMetric::Euclidean>(GroupBatch{c.b, 0.75f}, 2.5f, pts, cells,
                                                     GeneratorOutput<float>(out.data()),
                                                     ComponentOf{0});
            if (!noise) perCell = counted.cellNoiseCalls;
        }
        EXPECT_EQ(counted.cellNoiseCalls, 0) << c.b.name;
        EXPECT_GE(batch.calls, c.fewestCalls) << c.b.name;
        EXPECT_LE(batch.calls, c.mostCalls) << c.b.name;
        EXPECT_EQ(batch.cells, c.cells < 0 ? perCell : c.cells) << c.b.name;
    }
}

namespace {

// What a tracker is told: the nearest cell and feature point, the second feature point.
struct Told {
    RtPoint3 K{}, nearest{}, secondNearest{};
    int nearerCalls = 0, secondCalls = 0;
    void nearer(const RtPoint3& k, const RtPoint3& f) { K = k, nearest = f, ++nearerCalls; }
    void second(const RtPoint3& f) { secondNearest = f, ++secondCalls; }
    bool operator==(const Told& o) const {
        return samePointBits(K, o.K) && samePointBits(nearest, o.nearest) &&
               samePointBits(secondNearest, o.secondNearest) && nearerCalls == o.nearerCalls &&
               secondCalls == o.secondCalls;
    }
};

}  // namespace

// The Euclidean search that keeps only distances selects on squared distances and takes the
// roots of the two it keeps. Where the two nearest squares differ but round to one root, the plain
// search sees a tie and this one does not; the distances must still be the same bits. Points moved
// onto the bisecting plane of their two nearest feature points are nearly equidistant from both,
// so many of them meet that case, and the test checks that they did.
TEST(WorleyGroupSearch, DistancesOnlyEuclideanAgreesWhereTwoSquaresShareARoot) {
    const CellNoiseSource source{sf(), 3.f};
    const float jitter = 0.75f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-20.f, 20.f);
    TestBatch b{"bisectors", {}, {}, false};
    for (int i = 0; i < 4096; ++i) {
        const RtPoint3 P{coordinate(rng), coordinate(rng), coordinate(rng)};
        Told told;
        const WorleyResult r =
            worleySearch<DistanceMetric::Euclidean>(P, jitter, 2.5f, source, told);
        // P - t (f2 - f1), with t = (P - m) . (f2 - f1) / |f2 - f1|^2 and m the midpoint.
        const double d[3] = {double(told.secondNearest.x) - r.nearest.x,
                             double(told.secondNearest.y) - r.nearest.y,
                             double(told.secondNearest.z) - r.nearest.z};
        const double m[3] = {(double(told.secondNearest.x) + r.nearest.x) / 2,
                             (double(told.secondNearest.y) + r.nearest.y) / 2,
                             (double(told.secondNearest.z) + r.nearest.z) / 2};
        const double t = ((P.x - m[0]) * d[0] + (P.y - m[1]) * d[1] + (P.z - m[2]) * d[2]) /
                         (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        b.Q.push_back({float(P.x - t * d[0]), float(P.y - t * d[1]), float(P.z - t * d[2])});
    }
    b.frequency.assign(b.Q.size(), 1.f);
    const int n = int(b.Q.size());
    PointBatch pts;
    pts.Q = b.Q.data(), pts.n = n;
    std::vector<float> F1(std::size_t(n), -1.f), F2(std::size_t(n), -1.f);
    constexpr auto kEuclidean = DistanceMetric::Euclidean;
    searchInLanes<kEuclidean, SearchKeeps::Distances>(GroupBatch{b, jitter}, 2.5f, pts, source,
                                                      GeneratorOutput<float>(F1.data()),
                                                      ComponentOf{0});
    searchInLanes<kEuclidean, SearchKeeps::Distances>(GroupBatch{b, jitter}, 2.5f, pts, source,
                                                      GeneratorOutput<float>(F2.data()),
                                                      ComponentOf{1});
    int sharedRoots = 0;
    for (int i = 0; i < n; ++i) {
        const WorleyResult want = worleySearch<kEuclidean>(b.Q[i], jitter, 2.5f, source);
        const WorleyResult squares =
            worleySearch<DistanceMetric::SquaredEuclidean>(b.Q[i], jitter, 2.5f, source);
        if (squares.F1 != squares.F2 && std::sqrt(squares.F1) == std::sqrt(squares.F2))
            ++sharedRoots;
        ASSERT_TRUE(sameBits(F1[std::size_t(i)], want.F1) && sameBits(F2[std::size_t(i)], want.F2))
            << "point " << i << ": " << F1[std::size_t(i)] << ", " << F2[std::size_t(i)] << " vs "
            << want.F1 << ", " << want.F2;
    }
    EXPECT_GE(sharedRoots, 100);  // 138 of these 4096 points
}

// The grouped search driven lane by lane from this test, compiled for any x86-64 (the node's
// loop may run its AVX2 clone instead): the same results as the plain search for every metric,
// and the trackers of the F-plus and two-colour nodes are told the same.
TEST(WorleyGroupSearch, AnyX86GroupGivesThePlainResultsAndTellsTrackersTheSame) {
    for (const TestBatch& b : batches())
        for (float jitter : kJitters)
            for (DistanceMetric metric : kMetrics)
                withMetric(metric, [&](auto m) {
                    constexpr DistanceMetric M = decltype(m)::value;
                    const int n = int(b.Q.size());
                    const CellNoiseSource direct{sf(), 1.f};
                    std::vector<Told> told(static_cast<std::size_t>(n));
                    std::vector<WorleyResult> results(static_cast<std::size_t>(n));
                    WorleyLaneGroup g;
                    for (int i0 = 0; i0 < n; i0 += kSearchGroup) {
                        const int count = std::min(kSearchGroup, n - i0);
                        for (int lane = 0; lane < count; ++lane) {
                            const std::size_t i = std::size_t(i0 + lane);
                            g.load(lane, searchPosition(b.Q[i], b.frequency[i]), jitter, direct);
                        }
                        g.fetch<M>(direct);
                        for (int lane = count; lane < kSearchGroup; ++lane) g.repeat(lane, 0);
                        g.search<M>(2.5f);
                        for (int lane = 0; lane < kSearchGroup && i0 + lane < n; ++lane)
                            results[std::size_t(i0 + lane)] =
                                g.result(lane, told[std::size_t(i0 + lane)]);
                    }
                    for (int i = 0; i < n; ++i) {
                        const std::size_t u = std::size_t(i);
                        Told plain;
                        const WorleyResult want = worleySearch<M>(
                            searchPosition(b.Q[u], b.frequency[u]), jitter, 2.5f, direct, plain);
                        const std::string where =
                            std::string(b.name) + " point " + std::to_string(i) + " metric " +
                            std::to_string(int(M)) + " jitter " + std::to_string(jitter);
                        expectSame(results[u], want, where);
                        ASSERT_TRUE(plain == told[u]) << where;
                    }
                });
}

namespace {

// One point's search as the tests read it back: the result and what its tracker was told.
struct Searched {
    WorleyResult r;
    Told told;
};
struct RecordSearched {
    std::vector<Searched>* all;
    void set(int i, const Searched& s) const { (*all)[std::size_t(i)] = s; }
};

}  // namespace

// The plain path of searchInGroups, which a build with reference paths runs: every point searched
// alone in lane 0 of a WorleyGroup, step for step as worleySearch searches it. The same results
// and the same tracker calls for every metric and jitter, from the source and from a cache of it.
TEST(WorleyPointByPoint, GivesThePlainResultsAndTellsTrackersTheSame) {
    const auto searched = [](const WorleyParams&, const WorleyGroup& g, int lane) {
        Searched s;
        s.r = g.result(lane, s.told);
        return s;
    };
    for (const TestBatch& b : batches()) {
        const int n = int(b.Q.size());
        const CellNoiseSource direct{sf(), 1.f};
        CellCache<CellNoiseSource> cached(direct);
        const test::HeapMemory memory;
        cached.fill(&memory, n,
                    [&](int i) { return cellCentre(searchPosition(b.Q[i], b.frequency[i])); });
        PointBatch pts;
        pts.Q = b.Q.data(), pts.n = n;
        for (float jitter : kJitters)
            for (DistanceMetric metric : kMetrics)
                withMetric(metric, [&](auto m) {
                    constexpr DistanceMetric M = decltype(m)::value;
                    std::vector<Searched> fromSource(std::size_t(n), Searched{}),
                        fromCache(std::size_t(n), Searched{});
                    searchPointByPoint<M>(GroupBatch{b, jitter}, 2.5f, pts, direct,
                                          RecordSearched{&fromSource}, searched);
                    searchPointByPoint<M>(GroupBatch{b, jitter}, 2.5f, pts, cached,
                                          RecordSearched{&fromCache}, searched);
                    for (int i = 0; i < n; ++i) {
                        const std::size_t u = std::size_t(i);
                        Told plain;
                        const WorleyResult want = worleySearch<M>(
                            searchPosition(b.Q[u], b.frequency[u]), jitter, 2.5f, direct, plain);
                        const std::string where =
                            std::string(b.name) + " point " + std::to_string(i) + " metric " +
                            std::to_string(int(M)) + " jitter " + std::to_string(jitter);
                        expectSame(fromSource[u].r, want, where);
                        expectSame(fromCache[u].r, want, where + " cached");
                        ASSERT_TRUE(plain == fromSource[u].told && plain == fromCache[u].told)
                            << where;
                    }
                });
    }
}

// A tie the cells asked first cannot settle. Jitter 0 puts every feature point at its cell's
// centre. P = (1, 1, 0.5) lies in the cell centred at (1.5, 1.5, 0.5); the cells asked first are
// that one and the face neighbours on P's side, (0.5, 1.5, 0.5), (1.5, 0.5, 0.5) and (1.5, 1.5,
// 1.5) (z = 0.5 is not below the centre), at sqrt(0.5) three times and sqrt(1.5): the provisional
// F2 is sqrt(0.5). One more centre is that near, (0.5, 0.5, 0.5), and it is visited first of all
// four; every other centre is at least sqrt(1.5) away. So 5 lookups, F1 = F2 = sqrt(0.5), the
// nearest is the first visited, (0.5, 0.5, 0.5), and the second the next, (0.5, 1.5, 0.5).
TEST(WorleyGroupSearch, AsksForACellThatTiesWithTheProvisionalF2) {
    const TestBatch b{"one point", {{1.f, 1.f, 0.5f}}, {1.f}, false};
    PointBatch pts;
    pts.Q = b.Q.data(), pts.n = 1;
    long calls = 0;
    WorleyResult r;
    Told told;
    std::vector<float> out(1);
    searchInLanes<DistanceMetric::Euclidean>(
        GroupBatch{b, 0.f}, 2.5f, pts, CountingSource{{sf(), 3.f}, &calls},
        GeneratorOutput<float>(out.data()),
        [&](const WorleyParams&, const WorleyGroup& g, int lane) {
            r = g.result(lane, told);
            return r.F1;
        });
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(r.F1, std::sqrt(0.5f));
    EXPECT_EQ(r.F2, std::sqrt(0.5f));
    EXPECT_TRUE(samePointBits(r.nearest, {0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(samePointBits(told.secondNearest, {0.5f, 1.5f, 0.5f}));
}
