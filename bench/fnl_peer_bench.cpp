// Peer lines: FastNoiseLite on the same batches as the node table, each kind set up as the node
// it is compared with (fnl_peer.h). scripts/peer-ratios.sh prints the ratios of the pairs. Built
// only when the peer's header is found.
#include <chrono>

#include "fnl_peer.h"
#include "support.h"

using namespace tessera;

namespace {

// The compared node's default frequency, or 1 for a node without one (qnRidgedMF).
float frequencyOf(bench::fnl::Kind kind) {
    switch (kind) {
        case bench::fnl::Kind::cellular:
            return float(bench::nodeDefault("qnPxrWorley", "frequency"));
        case bench::fnl::Kind::cellularFbm:
            return float(bench::nodeDefault("qnPxrWorleyFractalizer", "frequency"));
        case bench::fnl::Kind::fbm:
            return float(bench::nodeDefault("qnPxrFractalFractalizer", "frequency"));
        default:
            return 1.f;
    }
}

void BM_peer_fnl(benchmark::State& state, bench::fnl::Kind kind, bench::BatchKind batch) {
    static const bool framed = [] {
        for (const auto k :
             {bench::fnl::Kind::cellular, bench::fnl::Kind::cellularFbm, bench::fnl::Kind::ridged,
              bench::fnl::Kind::fbm, bench::fnl::Kind::perlin})
            bench::fnl::setFrequency(k, frequencyOf(k));
        return true;
    }();
    benchmark::DoNotOptimize(framed);
    const host::BatchPoints pts = bench::batchPoints(batch);
    const float* xyz = &pts.P[0].x;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(bench::fnl::sumOver(kind, xyz, pts.count));
    bench::reportPerPoint(
        state, "ns_per_point",
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(),
        pts.count);
}

#define PEER_LINES(name, kind)                                                            \
    BENCHMARK_CAPTURE(BM_peer_fnl, name##_coherent, kind, bench::BatchKind::coherent)     \
        ->Name("BM_peer_fnl_" #name "/coherent")                                          \
        ->Threads(1)                                                                      \
        ->UseRealTime();                                                                  \
    BENCHMARK_CAPTURE(BM_peer_fnl, name##_incoherent, kind, bench::BatchKind::incoherent) \
        ->Name("BM_peer_fnl_" #name "/incoherent")                                        \
        ->Threads(1)                                                                      \
        ->UseRealTime()

PEER_LINES(cellular, bench::fnl::Kind::cellular);
PEER_LINES(cellular_fbm, bench::fnl::Kind::cellularFbm);

// The cellular kinds on the dense batch too, as the Worley nodes are timed.
#define DENSE_PEER_LINE(name, kind)                                             \
    BENCHMARK_CAPTURE(BM_peer_fnl, name##_dense, kind, bench::BatchKind::dense) \
        ->Name("BM_peer_fnl_" #name "/dense")                                   \
        ->Threads(1)                                                            \
        ->UseRealTime()

DENSE_PEER_LINE(cellular, bench::fnl::Kind::cellular);
DENSE_PEER_LINE(cellular_fbm, bench::fnl::Kind::cellularFbm);
PEER_LINES(ridged, bench::fnl::Kind::ridged);
PEER_LINES(fbm, bench::fnl::Kind::fbm);
PEER_LINES(perlin, bench::fnl::Kind::perlin);

}  // namespace
