// Helpers for node benchmarks: a network evaluated on one 1024-point batch per iteration, and
// the shade-function baseline a node's time is compared with.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "evaluator.h"

namespace tessera::bench {

constexpr int kBatch = 1024;

host::Host& benchHost();

// A node of a benchmarked network; the network's result is the first output of its last node.
struct NodeSpec {
    std::string type, handle;
    std::vector<host::ParamAssignment> params;
};
using NetworkSpec = std::vector<NodeSpec>;

std::unique_ptr<host::Network> buildNetwork(host::Host& host, const NetworkSpec& spec);

// A single-node network of the given type and parameters.
NetworkSpec oneNode(const std::string& type, const std::vector<host::ParamAssignment>& params = {});
std::unique_ptr<host::Network> singleNode(const std::string& type,
                                          const std::vector<host::ParamAssignment>& params = {});

// The default a node type passes for one of its number inputs when it reads it unconnected.
double nodeDefault(const std::string& type, const std::string& input);

// The batches nodes are timed on: neighbouring points, as a 32 x 32 patch of an image sees them,
// and points with nothing in common, as rays scattered over a scene bring them (every node); and
// the patch as a render's batches are, a few hundredths of a cell apart (the cellular nodes).
enum class BatchKind { coherent, incoherent, dense };
const char* batchName(BatchKind kind);
host::BatchPoints batchPoints(BatchKind kind);

// The coherent batch: a 32 x 32 grid over extent x extent units at z = 0.37, radius one grid step.
host::BatchPoints patchPoints(float extent = 8.f);
// The dense batch: the same grid over 0.5 units, two cells wide at the default frequency of 4.
constexpr float kDenseExtent = 0.5f;
// The incoherent batch: kBatch points uniform over [-100, 100]^3 from a fixed seed, with st their
// x and y, and radii spread over [0.125, 0.375] around the patch's 0.25.
host::BatchPoints scatteredPoints();

// A 1024 x 1024 mip-mapped 8-bit colour texture of smooth waves, made once for the run and
// removed at its end; its file name.
const std::string& benchTexture();

// Nanoseconds per point of calling `perPoint` once per point of the batch.
template <class PerPoint>
double baselineNsPerPoint(PerPoint perPoint, const host::BatchPoints& pts = patchPoints()) {
    using Clock = std::chrono::steady_clock;
    float sink = 0.f;
    long rounds = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(200)) {
        for (int i = 0; i < pts.count; ++i) sink += perPoint(pts.P[i]);
        ++rounds;
        elapsed = Clock::now() - start;
    }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(elapsed).count() / double(rounds * pts.count);
}

// How many calls of each shade function a network makes per point of the batch, counted on one
// evaluation, and the naive cost of those calls: each call at what the function costs alone
// around the same points, measured anew by every call of naiveCallCostNs.
struct ShadeCalls {
    double noise = 0, cellNoise = 0, pointCellNoise = 0, floatCellNoise = 0, vectorCellNoise = 0;
    double total() const {
        return noise + cellNoise + pointCellNoise + floatCellNoise + vectorCellNoise;
    }
};
ShadeCalls shadeCallsPerPoint(const NetworkSpec& spec, const host::BatchPoints& pts);
double naiveCallCostNs(const ShadeCalls& calls, const host::BatchPoints& pts);

// Runs the network's first output on the batch for every iteration (each benchmark thread with
// its own evaluator, all sharing the node objects) and reports ns per point, and its ratio to the
// baseline; no ratio when the baseline is 0.
void runNode(benchmark::State& state, const host::Network& net, double baselineNs,
             const host::BatchPoints& pts = patchPoints());

// The network timed on the batch against the naive cost of the shade-function calls it makes
// there (counted and priced just before the timing, so that both see the same load); also
// reports the calls per point. A network that makes less than one call per point (none, or a
// few per batch) has no ratio.
void runAgainstCalls(benchmark::State& state, const NetworkSpec& spec,
                     const host::BatchPoints& pts);

// Evaluates the batch once per iteration of state; the elapsed nanoseconds.
double timeBatches(benchmark::State& state, host::BatchEvaluator& evaluator,
                   const host::BatchPoints& points);

// Sets counter name to elapsedNs per point of the iterations run (averaged over threads).
void reportPerPoint(benchmark::State& state, const char* name, double elapsedNs,
                    int batch = kBatch);

}  // namespace tessera::bench
