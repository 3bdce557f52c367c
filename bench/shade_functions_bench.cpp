// The host's shade functions, one call per point of the patch, each called through the service's
// virtual interface as a node calls it: ns_per_call is what a node pays per call.
#include <chrono>

#include <tessera/framework/batch_noise.h>

#include "support.h"

using namespace tessera;

namespace {

const RixShadeFunctions& shadeFunctions() {
    return *static_cast<RixShadeFunctions*>(
        bench::benchHost().GetRixInterface(k_RixShadeFunctions));
}

double elapsedNs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

template <class Call>
void callsPerPoint(benchmark::State& state, Call call) {
    const host::BatchPoints pts = bench::patchPoints();
    const RixShadeFunctions& sf = shadeFunctions();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int i = 0; i < bench::kBatch; ++i) benchmark::DoNotOptimize(call(sf, pts.P[i]));
    bench::reportPerPoint(state, "ns_per_call", elapsedNs(start));
}

void BM_CellNoise(benchmark::State& state) {
    callsPerPoint(state, [](const RixShadeFunctions& sf, const RtPoint3& p) {
        return sf.CellNoise(&p, 0.f);
    });
}
BENCHMARK(BM_CellNoise);

void BM_PointCellNoise(benchmark::State& state) {
    callsPerPoint(state, [](const RixShadeFunctions& sf, const RtPoint3& p) {
        return sf.PointCellNoise(&p);
    });
}
BENCHMARK(BM_PointCellNoise);

void BM_FloatCellNoise(benchmark::State& state) {
    callsPerPoint(state, [](const RixShadeFunctions& sf, const RtPoint3& p) {
        return sf.FloatCellNoise(p.x);
    });
}
BENCHMARK(BM_FloatCellNoise);

void BM_VectorCellNoise(benchmark::State& state) {
    callsPerPoint(state, [](const RixShadeFunctions& sf, const RtPoint3& p) {
        return sf.VectorCellNoise(&p, 0.f);
    });
}
BENCHMARK(BM_VectorCellNoise);

void BM_Noise(benchmark::State& state) {
    callsPerPoint(state,
                  [](const RixShadeFunctions& sf, const RtPoint3& p) { return sf.Noise(&p, 0.f); });
}
BENCHMARK(BM_Noise);

// The same noise for a whole batch in one call, as the noise nodes ask the host for it: ns per
// point, on both batches.
void BM_NoiseBatch(benchmark::State& state, bench::BatchKind kind) {
    const auto* noise = static_cast<const TesseraBatchNoise*>(
        bench::benchHost().GetRixInterface(k_TesseraBatchNoise));
    const host::BatchPoints pts = bench::batchPoints(kind);
    const std::vector<float> seeds(std::size_t(pts.count), 0.f);
    std::vector<float> out(std::size_t(pts.count));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        noise->Noise(pts.count, pts.P.data(), seeds.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerPoint(state, "ns_per_call", elapsedNs(start), pts.count);
}
BENCHMARK_CAPTURE(BM_NoiseBatch, coherent, bench::BatchKind::coherent);
BENCHMARK_CAPTURE(BM_NoiseBatch, incoherent, bench::BatchKind::incoherent);

}  // namespace

BENCHMARK_MAIN();
