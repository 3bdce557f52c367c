#include "support.h"

#include <chrono>
#include <cmath>

namespace tessera::bench {

host::Host& benchHost() {
    static host::Host* h = new host::Host(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
    return *h;
}

std::unique_ptr<host::Network> singleNode(const std::string& type,
                                          const std::vector<host::ParamAssignment>& params) {
    auto net = std::make_unique<host::Network>(benchHost());
    net->addNode(type, "n", params);
    net->finalize();
    return net;
}

host::BatchPoints patchPoints(float extent) {
    host::BatchPoints pts;
    pts.resize(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        const float x = extent * ((i % 32) + 0.5f) / 32, y = extent * ((i / 32) + 0.5f) / 32;
        pts.P[i] = pts.Po[i] = {x, y, 0.37f};
        pts.radius[i] = pts.stRadius[i] = extent / 32;
        pts.st[i] = {x, y};
    }
    return pts;
}

namespace {

const RixShadeFunctions& hostShadeFunctions() {
    return *static_cast<RixShadeFunctions*>(benchHost().GetRixInterface(k_RixShadeFunctions));
}

// The host's shade functions, counted; one thread only.
struct CountingShadeFunctions final : RixShadeFunctions {
    const RixShadeFunctions& sf = hostShadeFunctions();
    mutable ShadeCalls calls;

    float Noise(const RtPoint3* p, float t) const override {
        ++calls.noise;
        return sf.Noise(p, t);
    }
    float CellNoise(const RtPoint3* p, float t) const override {
        ++calls.cellNoise;
        return sf.CellNoise(p, t);
    }
    float PointCellNoise(const RtPoint3* p) const override {
        ++calls.pointCellNoise;
        return sf.PointCellNoise(p);
    }
    float FloatCellNoise(float x) const override {
        ++calls.floatCellNoise;
        return sf.FloatCellNoise(x);
    }
    RtFloat3 VectorCellNoise(const RtPoint3* p, float t) const override {
        ++calls.vectorCellNoise;
        return sf.VectorCellNoise(p, t);
    }
};

// One call's cost: the function called at the 27 lattice cells around each patch point scaled
// by 4, as cellular nodes call it, per call.
template <class Call>
double callCostNs(Call call) {
    return baselineNsPerPoint([&call](const RtPoint3& p) {
               const RtPoint3 C{std::floor(p.x * 4) + 0.5f, std::floor(p.y * 4) + 0.5f,
                                std::floor(p.z * 4) + 0.5f};
               float sum = 0.f;
               for (int a = -1; a <= 1; ++a)
                   for (int b = -1; b <= 1; ++b)
                       for (int c = -1; c <= 1; ++c) {
                           const RtPoint3 K{C.x + a, C.y + b, C.z + c};
                           sum += call(K);
                       }
               return sum;
           }) /
           27.0;
}

}  // namespace

ShadeCalls shadeCallsPerPoint(const std::string& type,
                              const std::vector<host::ParamAssignment>& params, float extent) {
    CountingShadeFunctions counting;
    host::Host h(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
    h.serveShadeFunctions(&counting);
    host::Network net(h);
    net.addNode(type, "n", params);
    net.finalize();
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(net, {net.defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    std::vector<const void*> results;
    evaluator.evaluate(patchPoints(extent), results);
    ShadeCalls c = counting.calls;
    for (double* n :
         {&c.noise, &c.cellNoise, &c.pointCellNoise, &c.floatCellNoise, &c.vectorCellNoise})
        *n /= kBatch;
    return c;
}

double naiveCallCostNs(const ShadeCalls& calls) {
    // Measured now rather than once, so that the node and its baseline run under the same load;
    // only the functions the node calls.
    const RixShadeFunctions& sf = hostShadeFunctions();
    double ns = 0.0;
    if (calls.noise > 0)
        ns += calls.noise * callCostNs([&sf](const RtPoint3& K) { return sf.Noise(&K, 0.f); });
    if (calls.cellNoise > 0)
        ns += calls.cellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.CellNoise(&K, 0.f); });
    if (calls.pointCellNoise > 0)
        ns += calls.pointCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.PointCellNoise(&K); });
    if (calls.floatCellNoise > 0)
        ns += calls.floatCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.FloatCellNoise(K.x); });
    if (calls.vectorCellNoise > 0)
        ns += calls.vectorCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.VectorCellNoise(&K, 0.f).x; });
    return ns;
}

void runNode(benchmark::State& state, const host::Network& net, double baselineNs, float extent) {
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(net, {net.defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    const double ns = timeBatches(state, evaluator, patchPoints(extent));
    reportPerPoint(state, "ns_per_point", ns);
    state.counters["baseline_ns"] = benchmark::Counter(baselineNs, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(
        ns / (double(state.iterations()) * kBatch) / baselineNs, benchmark::Counter::kAvgThreads);
}

void runAgainstCalls(benchmark::State& state, const std::string& type,
                     const std::vector<host::ParamAssignment>& params, float extent) {
    const auto net = singleNode(type, params);
    const ShadeCalls calls = shadeCallsPerPoint(type, params, extent);
    const double total = calls.noise + calls.cellNoise + calls.pointCellNoise +
                         calls.floatCellNoise + calls.vectorCellNoise;
    state.counters["calls_per_point"] = benchmark::Counter(total, benchmark::Counter::kAvgThreads);
    runNode(state, *net, naiveCallCostNs(calls), extent);
}

double timeBatches(benchmark::State& state, host::BatchEvaluator& evaluator,
                   const host::BatchPoints& points) {
    std::vector<const void*> results;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        evaluator.evaluate(points, results);
        benchmark::DoNotOptimize(results.data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

void reportPerPoint(benchmark::State& state, const char* name, double elapsedNs) {
    state.counters[name] = benchmark::Counter(elapsedNs / (double(state.iterations()) * kBatch),
                                              benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace tessera::bench
