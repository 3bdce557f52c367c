// qnPxrTextureFractalizer at its defaults on a coherent 1024-point batch against a 1024 x 1024
// mip-mapped texture, with the time split between the texture service (OpenImageIO's lookups)
// and the node's own work.
#include <chrono>

#include "support.h"

using namespace tessera;

namespace {

// The host's texture service, timed: nanoseconds spent inside it on this thread.
thread_local double t_serviceNs = 0.0;

class TimedTexture final : public RixTexture {
public:
    explicit TimedTexture(RixTexture& inner) : m_inner(inner) {}
    int TextureOpen(RtUString name, int style, TxInfo* info) override {
        return timed([&] { return m_inner.TextureOpen(name, style, info); });
    }
    int TextureRelease(TxInfo* info) override {
        return timed([&] { return m_inner.TextureRelease(info); });
    }
    int TextureLookup2(const TxInfo* info, const TxParams& p, int n, const RtFloat2* st,
                       const float* w, float* result, int* flags) override {
        return timed([&] { return m_inner.TextureLookup2(info, p, n, st, w, result, flags); });
    }
    int TextureLookup3(const TxInfo* info, const TxParams& p, int n, const RtPoint3* Q,
                       const float* w, float* result, int* flags) override {
        return timed([&] { return m_inner.TextureLookup3(info, p, n, Q, w, result, flags); });
    }
    const int* TextureValidity() override { return m_inner.TextureValidity(); }

private:
    template <class F>
    static int timed(const F& f) {
        const auto start = std::chrono::steady_clock::now();
        const int status = f();
        t_serviceNs +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        return status;
    }
    RixTexture& m_inner;
};

void BM_qnPxrTextureFractalizer(benchmark::State& state) {
    static host::Host& h = []() -> host::Host& {
        static host::Host own(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
        static TimedTexture timed(own.textures());
        own.serveTexture(&timed);
        return own;
    }();
    static const std::unique_ptr<host::Network> net = [] {
        auto n = std::make_unique<host::Network>(h);
        host::ParamAssignment file;
        file.type = "string", file.name = "filename", file.strings = {bench::benchTexture()};
        n->addNode("qnPxrTextureFractalizer", "n", {file});
        n->finalize();
        return n;
    }();
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(*net, {net->defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    // A 32 x 32 patch of a quarter of the texture: neighbouring points a few texels apart.
    const host::BatchPoints pts = bench::patchPoints(0.25f);
    std::vector<const void*> results;
    evaluator.evaluate(pts, results);  // the texture's first tiles are read before timing
    t_serviceNs = 0.0;
    const double ns = bench::timeBatches(state, evaluator, pts);
    const double points = double(state.iterations()) * bench::kBatch;
    bench::reportPerPoint(state, "ns_per_point", ns);
    state.counters["texture_ns"] =
        benchmark::Counter(t_serviceNs / points, benchmark::Counter::kAvgThreads);
    state.counters["node_ns"] =
        benchmark::Counter((ns - t_serviceNs) / points, benchmark::Counter::kAvgThreads);
    state.counters["node_share"] =
        benchmark::Counter((ns - t_serviceNs) / ns, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_qnPxrTextureFractalizer)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
