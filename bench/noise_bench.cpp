// The noise generators and their fractalized nodes per point at their defaults, against the
// naive cost of the shade-function calls each makes on the same batch: the calls are counted in
// one run through a counting service, and each is priced at the host's own cost per call. A
// node that makes no call (the default square wave) is compared with its per-point function
// called in a plain loop instead.
#include "shade_functions.h"
#include "support.h"
#include "waves.h"

using namespace tessera;

namespace {

host::ParamAssignment param(const char* type, const char* name, double value) {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.numbers = {value};
    return a;
}

void BM_qnMarble(benchmark::State& state) { bench::runAgainstCalls(state, "qnMarble"); }
BENCHMARK(BM_qnMarble)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnRidgedMF(benchmark::State& state) { bench::runAgainstCalls(state, "qnRidgedMF"); }
BENCHMARK(BM_qnRidgedMF)->Threads(1)->Threads(2)->UseRealTime();

// The default square wave makes no call: compared with waves() in a plain loop.
void BM_qnWaves1D(benchmark::State& state) {
    static const auto net = bench::singleNode("qnWaves1D");
    static const double baseline = [] {
        const host::ShadeFunctions sf;
        const WaveParams w;
        return bench::baselineNsPerPoint([&](const RtPoint3& p) { return waves(w, p, sf); });
    }();
    bench::runNode(state, *net, baseline);
}
BENCHMARK(BM_qnWaves1D)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnWaves1D_jittered(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnWaves1D",
                           {param("int", "shape", 2), param("float", "freqVariance", 0.3),
                            param("float", "ampVariance", 0.3)});
}
BENCHMARK(BM_qnWaves1D_jittered)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnPxrFractalFractalizer(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnPxrFractalFractalizer");
}
BENCHMARK(BM_qnPxrFractalFractalizer)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnRidgedMFFractalizer(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnRidgedMFFractalizer");
}
BENCHMARK(BM_qnRidgedMFFractalizer)->Threads(1)->Threads(2)->UseRealTime();

void BM_qnMarbleFractalizer(benchmark::State& state) {
    bench::runAgainstCalls(state, "qnMarbleFractalizer");
}
BENCHMARK(BM_qnMarbleFractalizer)->Threads(1)->Threads(2)->UseRealTime();

// Three layers of the default square wave: its only calls are the layer transforms'.
void BM_qnWaves1DFractalizer(benchmark::State& state) {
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
BENCHMARK(BM_qnWaves1DFractalizer)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
