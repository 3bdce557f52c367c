// What the generic node table (nodes_bench.cpp) does not show for the wave nodes: the default
// square wave, which makes no shade-function call, against its per-point function called in a
// plain loop; and the jittered wave against the naive cost of the calls its jitter makes.
#include <tessera/nodes/waves/waves.h>
#include "shade_functions.h"
#include "support.h"

using namespace tessera;

namespace {

host::ParamAssignment param(const char* type, const char* name, double value) {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.numbers = {value};
    return a;
}

void BM_qnWaves1D_againstFunction(benchmark::State& state) {
    static const auto net = bench::singleNode("qnWaves1D");
    static const double baseline = [] {
        const host::ShadeFunctions sf;
        const WaveParams w;
        return bench::baselineNsPerPoint([&](const RtPoint3& p) { return waves(w, p, sf); });
    }();
    bench::runNode(state, *net, baseline);
}
BENCHMARK(BM_qnWaves1D_againstFunction)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWaves1D_jittered(benchmark::State& state) {
    bench::runAgainstCalls(
        state,
        bench::oneNode("qnWaves1D", {param("int", "shape", 2), param("float", "freqVariance", 0.3),
                                     param("float", "ampVariance", 0.3)}),
        bench::patchPoints());
}
BENCHMARK(BM_qnWaves1D_jittered)->Threads(1)->Threads(2)->UseRealTime();

// Three layers of the default square wave: its only calls are the layer transforms'.
void BM_qnWaves1DFractalizer_againstFunction(benchmark::State& state) {
    static const auto net = bench::singleNode("qnWaves1DFractalizer");
    static const double baseline = [] {
        const host::ShadeFunctions sf;
        const WaveParams w;
        return bench::baselineNsPerPoint([&](const RtPoint3& p) {
            float sum = 0.f;
            for (int layer = 0; layer < 3; ++layer) sum += waves(w, p * float(1 << layer), sf);
            return sum;
        });
    }();
    bench::runNode(state, *net, baseline);
}
BENCHMARK(BM_qnWaves1DFractalizer_againstFunction)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
