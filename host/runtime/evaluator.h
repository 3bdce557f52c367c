// Running a network over many points: batches of points, shared node objects, all cores.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"

namespace tessera::host {

// One thread's evaluation state: its arena and the arrays of its current batch.
class BatchEvaluator {
public:
    // cancel, when given, stops a batch between two node evaluations once it reads true.
    explicit BatchEvaluator(const EvaluationPlan& plan, const std::atomic<bool>* cancel = nullptr)
        : m_plan(plan), m_cancel(cancel) {}

    // Evaluates every requested output on one batch. results[k] is the array of request k (null
    // when that output is not produced), valid until the next call. Reports the first node that
    // returned a non-zero status.
    NodeFailure evaluate(const BatchPoints& points, std::vector<const void*>& results);

    // A shading context of node k on a fresh batch of points, as the node would receive it;
    // valid until the next call. For tests that probe the host's behaviour directly.
    RixShadingContext* contextFor(int node, const BatchPoints& points);

    Arena& arena() { return m_arena; }
    // The memory this thread's batches hold, for tests that bound it.
    std::size_t bytesReserved() const { return m_arena.bytesReserved() + m_pool.bytesReserved(); }

private:
    Batch* newBatch(const BatchPoints& points);

    const EvaluationPlan& m_plan;
    const std::atomic<bool>* m_cancel;
    Arena m_arena;
    ArenaPool m_pool;
    alignas(Batch) unsigned char m_batchStorage[sizeof(Batch)];
};

struct RunOptions {
    int threads = 0;        // 0: every core
    int batchSize = 1024;   // points per shading batch
    bool indirect = false;  // every batch shaded as indirect (seen by a bounce, not the camera)
    // Set from another thread (a signal handler's flag) to stop the run early; the run then
    // reports a cancelled failure.
    const std::atomic<bool>* cancel = nullptr;
};

struct RunResult {
    int batches = 0;
    int threads = 0;
    NodeFailure failure;     // the first failure seen; the run stops at it
    bool cancelled = false;  // stopped by RunOptions::cancel: some batches were not stored
};

// Fills the geometry of points [begin, begin + count) into a batch.
using FillBatch = std::function<void(int begin, int count, BatchPoints& points)>;
// Receives the requested outputs of points [begin, begin + count). Called from several threads
// at once, each with its own range.
using StoreBatch =
    std::function<void(int begin, int count, const std::vector<const void*>& results)>;
// Called after each batch with the number of batches done so far (from any thread).
using Progress = std::function<void(int done, int total)>;

// Runs batches on worker threads that it keeps from one run to the next, each with its own
// evaluator and batch arrays: a command that evaluates its points a chunk at a time starts its
// threads and touches their memory once, not once a chunk. Threads are started as a run first
// needs them, up to options.threads (0: every core). One run at a time, from one thread.
class BatchRunner {
public:
    BatchRunner(const EvaluationPlan& plan, const RunOptions& options);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Evaluates points [0, totalPoints) in batches; rethrows the first exception a worker met.
    RunResult run(int totalPoints, const FillBatch& fill, const StoreBatch& store,
                  const Progress& progress = {});

private:
    struct Shared;
    void growTo(int threads);

    std::unique_ptr<Shared> m_shared;
};

// One run on threads of its own.
RunResult runBatches(const EvaluationPlan& plan, int totalPoints, const FillBatch& fill,
                     const StoreBatch& store, const RunOptions& options,
                     const Progress& progress = {});

}  // namespace tessera::host
