// The cellular nodes qnWorleyFPlus, qnWorleyCPlus, qnPxrVoronoise and their fractalized forms at
// their defaults, against the naive cost of the shade-function calls each makes on the same
// batch (counted and priced before each run): 27 CellNoise plus one per new nearest point for
// F-plus, the same with VectorCellNoise for two-colour cells, 64 VectorCellNoise per unfaded octave
// for voronoise, and per layer for the fractalized nodes with their FloatCellNoise.
#include "support.h"

namespace {

using namespace tessera;

void runAtDefaults(benchmark::State& state, const char* type) {
    // Every run counts the calls and prices them again, just before it times the node.
    const auto net = bench::singleNode(type);
    const bench::ShadeCalls calls = bench::shadeCallsPerPoint(type);
    const double total = calls.noise + calls.cellNoise + calls.pointCellNoise +
                         calls.floatCellNoise + calls.vectorCellNoise;
    state.counters["calls_per_point"] = benchmark::Counter(total, benchmark::Counter::kAvgThreads);
    bench::runNode(state, *net, bench::naiveCallCostNs(calls));
}

void BM_qnWorleyFPlus(benchmark::State& state) { runAtDefaults(state, "qnWorleyFPlus"); }
BENCHMARK(BM_qnWorleyFPlus)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWorleyCPlus(benchmark::State& state) { runAtDefaults(state, "qnWorleyCPlus"); }
BENCHMARK(BM_qnWorleyCPlus)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnPxrVoronoise(benchmark::State& state) { runAtDefaults(state, "qnPxrVoronoise"); }
BENCHMARK(BM_qnPxrVoronoise)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWorleyFPlusFractalizer(benchmark::State& state) {
    runAtDefaults(state, "qnWorleyFPlusFractalizer");
}
BENCHMARK(BM_qnWorleyFPlusFractalizer)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnPxrVoronoiseFractalizer(benchmark::State& state) {
    runAtDefaults(state, "qnPxrVoronoiseFractalizer");
}
BENCHMARK(BM_qnPxrVoronoiseFractalizer)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
