// The runtime under networks that would exhaust it: memory across many layers, failures inside a
// layer loop, runs cancelled midway.
#include <gtest/gtest.h>

#include <atomic>

#include "support.h"

using namespace tessera;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

// A layer manifold feeding gray cells, layered `layers` times by qnFractalizer.
std::unique_ptr<host::Network> layeredCells(int layers) {
    return test::makeNetwork(
        {{"qnFractalizerManifold", "m", {}},
         {"qnGrayCells",
          "cells",
          {reference("struct", "manifold", {"m:result"}), floatParam("frequency", {4})}},
         {"qnFractalizer",
          "frac",
          {intParam("layers", {double(layers)}),
           reference("color", "input", {"cells:resultRGB"})}}});
}

// The memory one thread holds after evaluating one batch of 256 points.
std::size_t bytesAfterOneBatch(const host::Network& net) {
    test::NodeCall call(net, "frac:resultRGB", test::gridPoints(16, 2.f));
    std::vector<const void*> results;
    EXPECT_FALSE(call.evaluator().evaluate(call.points(), results));
    EXPECT_NE(results[0], nullptr);
    return call.evaluator().bytesReserved();
}

}  // namespace

// Every layer evaluates the upstream network again into the batch's memory. What a layer
// allocated is given back once it is accumulated, so a hundred times the layers needs the same
// memory. (Keeping every layer's arrays, 400 layers of 256 points hold at least
// 400 * 256 * (12 + 12 + 4 + 4) bytes of manifold and cell outputs, over 3 MB.)
TEST(LayerMemory, ALayerLoopNeedsOneLayersMemoryWhateverItsLength) {
    const auto few = layeredCells(4), many = layeredCells(400);
    const std::size_t fewBytes = bytesAfterOneBatch(*few);
    EXPECT_EQ(bytesAfterOneBatch(*many), fewBytes);
    EXPECT_LT(fewBytes, std::size_t(3) << 20);
}

// The same network evaluated twice on one thread: memory given back by the layers is reused by
// the next batch, and the results do not change.
TEST(LayerMemory, RepeatedBatchesReuseTheMemoryAndAgree) {
    const auto net = layeredCells(6);
    test::NodeCall call(*net, "frac:resultRGB", test::gridPoints(16, 2.f));
    std::vector<const void*> results;
    ASSERT_FALSE(call.evaluator().evaluate(call.points(), results));
    const std::vector<float> first(static_cast<const float*>(results[0]),
                                   static_cast<const float*>(results[0]) + 3 * 256);
    const std::size_t bytes = call.evaluator().bytesReserved();
    ASSERT_FALSE(call.evaluator().evaluate(call.points(), results));
    EXPECT_EQ(call.evaluator().bytesReserved(), bytes);
    const std::vector<float> second(static_cast<const float*>(results[0]),
                                    static_cast<const float*>(results[0]) + 3 * 256);
    EXPECT_EQ(first, second);
}

// An upstream node that fails in layer 3 of 1000 stops the layer loop there: the fractalizer
// does not run the failing network 997 more times, and the batch reports the failing node.
TEST(LayerFailure, AFailingUpstreamStopsTheLayerLoop) {
    const auto net = test::makeNetwork(
        {{"testProbe", "probe", {intParam("status", {7}), intParam("failFromCall", {3})}},
         {"qnFractalizer",
          "frac",
          {intParam("layers", {1000}), reference("color", "input", {"probe:resultRGB"})}}});
    test::NodeCall call(*net, "frac:resultRGB", test::gridPoints(4, 1.f));
    std::vector<const void*> results;
    const host::NodeFailure failure = call.evaluator().evaluate(call.points(), results);
    EXPECT_EQ(failure.node, 0);
    EXPECT_EQ(failure.status, 7);
    EXPECT_EQ(net->node(0).runs.load(), 3u);
    EXPECT_EQ(net->node(1).runs.load(), 1u);
    EXPECT_EQ(results[0], nullptr) << "the fractalizer gives no result for the batch";
}

// A cancel flag that is already set stops the run before any node runs; one never set changes
// nothing.
TEST(Cancel, ASetFlagStopsTheRunBeforeAnyNode) {
    const auto net = layeredCells(3);
    host::Spaces spaces;
    const host::EvaluationPlan plan(*net, {net->output("frac:resultRGB")}, spaces);
    const auto fill = [](int, int count, host::BatchPoints& pts) {
        for (int i = 0; i < count; ++i) pts.P[i] = pts.Po[i] = {float(i), 0.f, 0.f};
    };
    std::atomic<int> stored{0};  // batches are stored from every worker
    const auto store = [&](int, int, const std::vector<const void*>&) { ++stored; };
    std::atomic<bool> cancel{true};
    host::RunOptions options;
    options.threads = 2;
    options.batchSize = 64;
    options.cancel = &cancel;
    const host::RunResult stopped = host::runBatches(plan, 1000, fill, store, options);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stored, 0);
    for (int k = 0; k < net->size(); ++k) EXPECT_EQ(net->node(k).runs.load(), 0u);

    cancel = false;
    const host::RunResult whole = host::runBatches(plan, 1000, fill, store, options);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_FALSE(whole.failure);
    EXPECT_EQ(stored, 16);  // 1000 points in batches of 64
}
