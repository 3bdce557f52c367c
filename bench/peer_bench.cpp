// A peer line: libnoise's Voronoi (Debian's libnoise-dev) at its defaults on the same two batches
// as the node table, at the frequency qnPxrWorley uses by default, so both search the same cells
// per point. Built only when libnoise is found.
#include <libnoise/noise.h>

#include <chrono>

#include "support.h"

using namespace tessera;

namespace {

void BM_peer_libnoise_Voronoi(benchmark::State& state, bench::BatchKind kind) {
    static const double frequency = bench::nodeDefault("qnPxrWorley", "frequency");
    noise::module::Voronoi voronoi;
    voronoi.SetFrequency(frequency);
    const host::BatchPoints pts = bench::batchPoints(kind);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < pts.count; ++i)
            sum += voronoi.GetValue(pts.P[i].x, pts.P[i].y, pts.P[i].z);
        benchmark::DoNotOptimize(sum);
    }
    bench::reportPerPoint(
        state, "ns_per_point",
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(),
        pts.count);
}
BENCHMARK_CAPTURE(BM_peer_libnoise_Voronoi, coherent, bench::BatchKind::coherent)
    ->Threads(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_peer_libnoise_Voronoi, incoherent, bench::BatchKind::incoherent)
    ->Threads(1)
    ->UseRealTime();

}  // namespace
