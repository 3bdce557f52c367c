/*
 * Supplies what the node benchmarks run on and how their times are judged. Networks are built from
 * a spec, points come from a regular grid or a seeded scatter, and a generated texture file lives
 * as long as the process. For a comparison, runAgainstCalls builds the network on the shared host,
 * counts its shade-function calls on a separate host, prices those calls, and hands the resulting
 * baseline to runNode. The timed network therefore never pays for the counting. Counters are
 * averaged over benchmark threads.
 */
#include "support.h"

#include <unistd.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "plugin.h"
#include "probe.h"

namespace tessera::bench {

host::Host& benchHost() {
    // Created on first use and never deleted, so networks held in static variables by the
    // benchmarks can still refer to it while they are destroyed at exit.
    static host::Host* h = new host::Host(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
    return *h;
}

std::unique_ptr<host::Network> buildNetwork(host::Host& host, const NetworkSpec& spec) {
    auto net = std::make_unique<host::Network>(host);
    for (const NodeSpec& node : spec) net->addNode(node.type, node.handle, node.params);
    net->finalize();
    return net;
}

NetworkSpec oneNode(const std::string& type, const std::vector<host::ParamAssignment>& params) {
    return {{type, "n", params}};
}

std::unique_ptr<host::Network> singleNode(const std::string& type,
                                          const std::vector<host::ParamAssignment>& params) {
    return buildNetwork(benchHost(), oneNode(type, params));
}

double nodeDefault(const std::string& type, const std::string& input) {
    host::Host& host = benchHost();
    const auto lib = host.plugins().load(type);
    RixPattern* pattern = lib->create()(nullptr);
    const RixSCParamInfo* table = pattern->GetParamTable();
    // The index found here is also the index into probeInputs, so both must list the parameters in
    // the same order. An empty name ends the table.
    int id = 0;
    while (!table[id].name.Empty() && input != table[id].name.CStr()) ++id;
    // Taken before the pattern is destroyed, since the table came from it. Throwing only after the
    // destroy call keeps an unknown input from leaking the pattern.
    const bool found = !table[id].name.Empty();
    lib->destroy()(pattern);
    if (!found) throw std::runtime_error(type + " has no input " + input);
    return host::probeInputs(host, type).at(std::size_t(id)).dflt.numbers.at(0);
}

const char* batchName(BatchKind kind) {
    switch (kind) {
        case BatchKind::coherent:
            return "coherent";
        case BatchKind::dense:
            return "dense";
        default:
            return "incoherent";
    }
}

host::BatchPoints batchPoints(BatchKind kind) {
    switch (kind) {
        case BatchKind::coherent:
            return patchPoints();
        case BatchKind::dense:
            // Neighbours are 0.5 / 32 = 0.015625 apart, which at frequency 4 is a sixteenth of a
            // cell. On the coherent patch the step is 0.25, a whole cell.
            return patchPoints(kDenseExtent);
        default:
            return scatteredPoints();
    }
}

host::BatchPoints patchPoints(float extent) {
    host::BatchPoints pts;
    pts.resize(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        // The remainder gives the column and the integer quotient the row, and the half puts each
        // point at the centre of its grid square. With extent 8, i = 35 is column 3, row 1, so x =
        // 8 * 3.5 / 32 = 0.875 and y = 0.375. The 32s assume kBatch is 1024.
        const float x = extent * ((i % 32) + 0.5f) / 32, y = extent * ((i / 32) + 0.5f) / 32;
        pts.P[i] = pts.Po[i] = {x, y, 0.37f};
        pts.radius[i] = pts.stRadius[i] = extent / 32;
        pts.st[i] = {x, y};
    }
    return pts;
}

host::BatchPoints scatteredPoints() {
    // The engine's raw 32-bit output scaled by hand, so the points are the same with every
    // standard library.
    std::mt19937 engine(15);
    // Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is 1 - 2^-24.
    // Converting all 32 bits could round up to 1.
    const auto unit = [&engine] { return float(engine() >> 8) * 0x1p-24f; };  // [0, 1)
    host::BatchPoints pts;
    pts.resize(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        // Each point takes four draws in a fixed order: x, y, z, then the radius below. Adding or
        // reordering a draw changes the batch and makes timings incomparable with earlier ones.
        const float x = 200.f * unit() - 100.f, y = 200.f * unit() - 100.f,
                    z = 200.f * unit() - 100.f;
        pts.P[i] = pts.Po[i] = {x, y, z};
        pts.radius[i] = pts.stRadius[i] = 0.125f + 0.25f * unit();
        pts.st[i] = {x, y};
    }
    return pts;
}

const std::string& benchTexture() {
    namespace fs = std::filesystem;
    struct File {
        // The process id keeps benchmark processes running at the same time from sharing, or
        // removing, each other's file.
        fs::path path =
            fs::temp_directory_path() / ("tessera-bench-" + std::to_string(::getpid()) + ".tx");
        File() {
            const int size = 1024;
            OIIO::ImageBuf image(OIIO::ImageSpec(size, size, 3, OIIO::TypeDesc::FLOAT));
            // Interleaved RGB, row by row. The sine is mapped into [0, 1] so that it fits the
            // 8-bit format chosen below, and channel c waves c + 1 times as fast along x: about
            // every 126, 63 and 42 texels.
            std::vector<float> texels(std::size_t(size) * size * 3);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    for (int c = 0; c < 3; ++c)
                        texels[(std::size_t(y) * size + x) * 3 + c] =
                            0.5f + 0.5f * std::sin(0.05f * x * (c + 1) + 0.03f * y);
            image.set_pixels(image.roi(), OIIO::TypeDesc::FLOAT, texels.data());
            OIIO::ImageSpec config;
            config.tile_width = config.tile_height = 64;
            config.tile_depth = 1;
            config.format = OIIO::TypeDesc::UINT8;
            OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image,
                                             path.string(), config);
        }
        ~File() { fs::remove(path); }
    };
    static const File file;
    static const std::string name = file.path.string();
    return name;
}

namespace {

const RixShadeFunctions& hostShadeFunctions() {
    return *static_cast<RixShadeFunctions*>(benchHost().GetRixInterface(k_RixShadeFunctions));
}

// The host's shade functions, counted; one thread only.
struct CountingShadeFunctions final : RixShadeFunctions {
    // Taken from the shared host, not from the one this object is installed in, so a forwarded
    // call can't come back here. Nodes receive the real values and follow their usual paths.
    const RixShadeFunctions& sf = hostShadeFunctions();
    // Mutable because the interface's methods are const. The increments are not atomic.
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

// One call's cost: the function called at the 27 lattice cells around each point of the batch
// scaled by 4, as cellular nodes call it, per call.
template <class Call>
double callCostNs(Call call, const host::BatchPoints& pts) {
    return baselineNsPerPoint(
               [&call](const RtPoint3& p) {
                   // The centre of the lattice cell holding the point: p.x = 0.3 scales to 1.2,
                   // floors to 1 and gives 1.5, so the loops visit 0.5, 1.5 and 2.5 along x.
                   const RtPoint3 C{std::floor(p.x * 4) + 0.5f, std::floor(p.y * 4) + 0.5f,
                                    std::floor(p.z * 4) + 0.5f};
                   float sum = 0.f;
                   for (int a = -1; a <= 1; ++a)
                       for (int b = -1; b <= 1; ++b)
                           for (int c = -1; c <= 1; ++c) {
                               const RtPoint3 K{C.x + a, C.y + b, C.z + c};
                               // Summing the results and returning them keeps the calls from being
                               // optimised away.
                               sum += call(K);
                           }
                   return sum;
               },
               pts) /
           27.0;
}

}  // namespace

ShadeCalls shadeCallsPerPoint(const NetworkSpec& spec, const host::BatchPoints& pts) {
    // Declared before the host, network and evaluator, so it is destroyed after them. It is
    // installed before any node is created.
    CountingShadeFunctions counting;
    host::Host h(host::defaultSearchPath({TESSERA_BENCH_PLUGIN_DIR}));
    h.serveShadeFunctions(&counting);
    const auto net = buildNetwork(h, spec);
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(*net, {net->defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    std::vector<const void*> results;
    evaluator.evaluate(pts, results);
    // Totals for the batch become per-point figures: 27648 calls over 1024 points give 27, while a
    // single call per batch gives about 0.001. A counter added to ShadeCalls must join this list,
    // total() and naiveCallCostNs.
    ShadeCalls c = counting.calls;
    for (double* n :
         {&c.noise, &c.cellNoise, &c.pointCellNoise, &c.floatCellNoise, &c.vectorCellNoise})
        *n /= pts.count;
    return c;
}

double naiveCallCostNs(const ShadeCalls& calls, const host::BatchPoints& pts) {
    // Measured now rather than once, so that the node and its baseline run under the same load;
    // only the functions the node calls.
    const RixShadeFunctions& sf = hostShadeFunctions();
    // Sums calls per point times cost per call: 27 calls at 10 ns add 270 ns. Skipping unused
    // functions also saves time, as each measurement runs for at least 200 ms.
    double ns = 0.0;
    if (calls.noise > 0)
        ns += calls.noise * callCostNs([&sf](const RtPoint3& K) { return sf.Noise(&K, 0.f); }, pts);
    if (calls.cellNoise > 0)
        ns += calls.cellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.CellNoise(&K, 0.f); }, pts);
    if (calls.pointCellNoise > 0)
        ns += calls.pointCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.PointCellNoise(&K); }, pts);
    if (calls.floatCellNoise > 0)
        ns += calls.floatCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.FloatCellNoise(K.x); }, pts);
    if (calls.vectorCellNoise > 0)
        ns += calls.vectorCellNoise *
              callCostNs([&sf](const RtPoint3& K) { return sf.VectorCellNoise(&K, 0.f).x; }, pts);
    return ns;
}

void runNode(benchmark::State& state, const host::Network& net, double baselineNs,
             const host::BatchPoints& pts) {
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(net, {net.defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    const double ns = timeBatches(state, evaluator, pts);
    reportPerPoint(state, "ns_per_point", ns, pts.count);
    // Leaves out both the baseline and the ratio, and keeps the division below from dividing by
    // zero.
    if (baselineNs <= 0.0) return;
    state.counters["baseline_ns"] = benchmark::Counter(baselineNs, benchmark::Counter::kAvgThreads);
    // For example, 204.8 ms over 1000 iterations of 1024 points is 200 ns per point, a ratio of 2
    // against a baseline of 100 ns.
    state.counters["ratio"] =
        benchmark::Counter(ns / (double(state.iterations()) * pts.count) / baselineNs,
                           benchmark::Counter::kAvgThreads);
}

void runAgainstCalls(benchmark::State& state, const NetworkSpec& spec,
                     const host::BatchPoints& pts) {
    const auto net = buildNetwork(benchHost(), spec);
    const ShadeCalls calls = shadeCallsPerPoint(spec, pts);
    state.counters["calls_per_point"] =
        benchmark::Counter(calls.total(), benchmark::Counter::kAvgThreads);
    // Calls made once per batch or layer say nothing of a node's per-point work.
    runNode(state, *net, calls.total() >= 1.0 ? naiveCallCostNs(calls, pts) : 0.0, pts);
}

double timeBatches(benchmark::State& state, host::BatchEvaluator& evaluator,
                   const host::BatchPoints& points) {
    // Kept outside the loop so that the vector is reused from one iteration to the next.
    std::vector<const void*> results;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        evaluator.evaluate(points, results);
        benchmark::DoNotOptimize(results.data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

// The batch argument must equal the number of points evaluated per iteration, or both the time per
// point and the item rate are scaled wrongly.
void reportPerPoint(benchmark::State& state, const char* name, double elapsedNs, int batch) {
    state.counters[name] = benchmark::Counter(elapsedNs / (double(state.iterations()) * batch),
                                              benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace tessera::bench
