// The cellular nodes qnWorleyFPlus, qnWorleyCPlus, qnPxrVoronoise and their fractalized forms at
// their defaults, against the naive cost of the shade-function calls each makes on the same
// batch (counted and priced before each run): 27 CellNoise plus one per new nearest point for
// F-plus, the same with VectorCellNoise for two-colour cells, 64 VectorCellNoise per unfaded octave
// for voronoise, and per layer for the fractalized nodes with their FloatCellNoise.
#include "support.h"

namespace {

using namespace tessera;

void BM_qnWorleyFPlus(benchmark::State& state) { bench::runAgainstCalls(state, "qnWorleyFPlus"); }
BENCHMARK(BM_qnWorleyFPlus)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWorleyCPlus(benchmark::State& state) { bench::runAgainstCalls(state, "qnWorleyCPlus"); }
BENCHMARK(BM_qnWorleyCPlus)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnPxrVoronoise(benchmark::State& state) { bench::runAgainstCalls(state, "qnPxrVoronoise"); }
BENCHMARK(BM_qnPxrVoronoise)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWorleyFPlusFractalizer(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnWorleyFPlusFractalizer");
}
BENCHMARK(BM_qnWorleyFPlusFractalizer)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnPxrVoronoiseFractalizer(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnPxrVoronoiseFractalizer");
}
BENCHMARK(BM_qnPxrVoronoiseFractalizer)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
