// Runs of a session's network that the caller cancels: between batches or inside one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "session.h"

namespace {

using namespace tessera;

// The flag is set while the first batch's points are filled, after the run looked at it for that
// batch: the batch's first node meets it. The run ends cancelled, never as a node that failed
// with status 0, and stores nothing.
TEST(SessionRun, ACancelInsideABatchEndsTheRunCancelledNotFailed) {
    cli::SessionOptions so;
    so.report = [](const std::string&) {};
    const cli::Session s =
        cli::openSession(std::string(TESSERA_SOURCE_DIR) + "/examples/gray_cells.rib", so);
    const cli::RequestedOutput out = cli::requestOutput(*s.network, s.defaultOutput);
    const host::EvaluationPlan plan(*s.network, out.refs, s.spaces);
    std::atomic<bool> cancel{false};
    std::atomic<int> stored{0};
    const auto fill = [&](int, int count, host::BatchPoints& pts) {
        for (int i = 0; i < count; ++i) pts.P[i] = pts.Po[i] = {float(i), 0.f, 0.f};
        cancel = true;
    };
    const auto store = [&](int, int, const std::vector<const void*>&) { ++stored; };
    host::RunOptions options;
    options.threads = 1;
    options.batchSize = 64;
    options.cancel = &cancel;
    host::RunResult result;
    try {
        result = cli::run(s, plan, 1000, fill, store, options);
    } catch (const cli::Failure& f) {
        FAIL() << "a cancelled run failed: " << f.what();
    }
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.failure.cancelled) << "the node met the flag, not the batch loop";
    EXPECT_EQ(stored, 0);
}

}  // namespace
