// qnBricks per point, at its defaults and with every effect on, against the cost of the
// shade-function calls it makes: the Noise and FloatCellNoise calls per point counted on one
// run of the same network, each priced at the host's cost of one call.
#include <cmath>

#include "support.h"

using namespace tessera;

namespace {

// 32 x 32 points over one unit of st: bricks of 8 x 3.5 points, radius 1/32.
constexpr float kExtent = 1.f;

const RixShadeFunctions& shadeFunctions() {
    return *static_cast<RixShadeFunctions*>(
        bench::benchHost().GetRixInterface(k_RixShadeFunctions));
}

// The host's shade functions, counting the two kinds the wall calls.
struct CountingShadeFunctions final : RixShadeFunctions {
    explicit CountingShadeFunctions(const RixShadeFunctions& real) : m_real(real) {}
    float Noise(const RtPoint3* p, float t) const override {
        ++noise;
        return m_real.Noise(p, t);
    }
    float CellNoise(const RtPoint3* p, float t) const override { return m_real.CellNoise(p, t); }
    float PointCellNoise(const RtPoint3* p) const override { return m_real.PointCellNoise(p); }
    float FloatCellNoise(float x) const override {
        ++floatCellNoise;
        return m_real.FloatCellNoise(x);
    }
    RtFloat3 VectorCellNoise(const RtPoint3* p, float t) const override {
        return m_real.VectorCellNoise(p, t);
    }
    mutable long noise = 0, floatCellNoise = 0;

private:
    const RixShadeFunctions& m_real;
};

// The nanoseconds per point of the shade-function calls the network's node makes on the patch.
double callsBaseline(const std::vector<host::ParamAssignment>& params) {
    CountingShadeFunctions counting(shadeFunctions());
    host::Host countingHost(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
    countingHost.serveShadeFunctions(&counting);
    host::Network net(countingHost);
    net.addNode("qnBricks", "n", params);
    net.finalize();
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(net, {net.defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    std::vector<const void*> results;
    evaluator.evaluate(bench::patchPoints(kExtent), results);

    const RixShadeFunctions& sf = shadeFunctions();
    const double noiseNs = bench::baselineNsPerPoint(
        [&sf](const RtPoint3& p) {
            const RtPoint3 q{p.x * 40.f, p.y * 90.f, p.x * 40.f};
            return sf.Noise(&q, 0.f);
        },
        kExtent);
    const double floatCellNs = bench::baselineNsPerPoint(
        [&sf](const RtPoint3& p) { return sf.FloatCellNoise(std::floor(p.x * 4.f) + 3.f); },
        kExtent);
    return (double(counting.noise) * noiseNs + double(counting.floatCellNoise) * floatCellNs) /
           bench::kBatch;
}

void runBricks(benchmark::State& state, const std::vector<host::ParamAssignment>& params) {
    const auto net = bench::singleNode("qnBricks", params);
    bench::runNode(state, *net, callsBaseline(params), kExtent);
}

host::ParamAssignment floatParam(const std::string& name, std::vector<double> v,
                                 const std::string& type = "float") {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.numbers = std::move(v);
    return a;
}

void BM_qnBricks(benchmark::State& state) { runBricks(state, {}); }
BENCHMARK(BM_qnBricks)->Threads(1)->Threads(2)->UseRealTime();

// Mottling, edges with creep, specks, every variation, soft corners, and a mortar noise with an
// octave at this radius.
void BM_qnBricksEveryEffect(benchmark::State& state) {
    runBricks(state,
              {floatParam("brickVaryHue", {0.04}), floatParam("brickVarySat", {0.5}),
               floatParam("brickVaryLum", {0.7}), floatParam("mottling", {0.8}),
               floatParam("mottleFreq", {4}), floatParam("brickEdgeFade", {0.6}),
               floatParam("brickEdgeWidthX", {0.02}), floatParam("brickEdgeWidthY", {0.05}),
               floatParam("brickEdgeCreep", {0.1}), floatParam("speck", {0.7}),
               floatParam("mortarCornerSharpness", {0.015}), floatParam("mortarFreq", {25})});
}
BENCHMARK(BM_qnBricksEveryEffect)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
