#include "evaluator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

#include "memory.h"

namespace tessera::host {

Batch* BatchEvaluator::newBatch(const BatchPoints& points) {
    m_arena.reset();
    m_pool.reset();
    Batch* batch = new (m_batchStorage) Batch(m_plan, points, m_arena, m_pool, m_cancel);
    if (!batch->root())
        throw outOfMemory("starting a batch of " + std::to_string(points.count) + " points",
                          batch->refusedBytes());
    return batch;
}

NodeFailure BatchEvaluator::evaluate(const BatchPoints& points, std::vector<const void*>& results) {
    Batch* batch = newBatch(points);
    results.assign(m_plan.requests.size(), nullptr);
    for (std::size_t r = 0; r < m_plan.requests.size(); ++r) {
        const OutputRef& ref = m_plan.requests[r];
        int id = ref.id;
        // A requested struct is read through its first member.
        if (m_plan.network->node(ref.node).table[id].type == k_RixSCStructBegin) ++id;
        const OutputSpec* rec = batch->output(batch->root(), ref.node, id);
        results[r] = rec ? rec->value : nullptr;
        if (batch->failure()) break;
    }
    return batch->failure();
}

RixShadingContext* BatchEvaluator::contextFor(int node, const BatchPoints& points) {
    Batch* batch = newBatch(points);
    void* mem = batch->allocate(1, sizeof(NodeContext));
    return new (mem) NodeContext(batch, node, batch->root());
}

namespace {

// Evaluation recurses once per node of a chain, so every worker, the first included, runs on a
// thread whose stack holds the deepest network the host accepts.
constexpr std::size_t kStackBytesPerNode = 4096;
constexpr std::size_t kWorkerStackBytes =
    (std::size_t(8) << 20) + kStackBytesPerNode * static_cast<std::size_t>(kMaxNetworkDepth);

// The geometry arrays for count points, or the host's out-of-memory error.
void resizePoints(BatchPoints& points, int count) {
    try {
        points.resize(count);
    } catch (const std::bad_alloc&) {
        std::size_t perPoint = 2 * sizeof(RtPoint3) + sizeof(RtFloat2) + 2 * sizeof(float);
        for (const PrimVar& pv : points.primvars)
            perPoint += static_cast<std::size_t>(pv.components) * sizeof(float);
        throw outOfMemory("preparing a batch of " + std::to_string(count) + " points",
                          perPoint * static_cast<std::size_t>(count));
    }
}

}  // namespace

// What the runner's threads share: the run under way, and what they report back.
struct BatchRunner::Shared {
    Shared(const EvaluationPlan& p, const RunOptions& o) : plan(p), options(o) {}

    void serve() noexcept;
    void work(BatchEvaluator& evaluator, BatchPoints& points, std::vector<const void*>& results);
    bool cancelled() const { return options.cancel && options.cancel->load(); }

    const EvaluationPlan& plan;
    const RunOptions options;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<pthread_t> threads;
    std::uint64_t generation = 0;  // counts the runs: a worker takes part in each new one once
    bool quit = false;
    int running = 0;  // workers still in the run under way

    // The run under way.
    const FillBatch* fill = nullptr;
    const StoreBatch* store = nullptr;
    const Progress* progress = nullptr;
    int totalPoints = 0, batches = 0, batchSize = 1;
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    NodeFailure failure;       // the first failure seen; the run stops at it
    std::exception_ptr error;  // the first exception a worker met, rethrown by run()
};

// A worker's life: each run's batches, taken one at a time until none is left, with an evaluator
// and batch arrays kept from one run to the next.
void BatchRunner::Shared::serve() noexcept {
    std::uint64_t seen = 0;
    std::unique_ptr<BatchEvaluator> evaluator;
    BatchPoints points;
    std::vector<const void*> results;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return quit || generation != seen; });
            if (quit) return;
            seen = generation;
        }
        try {
            if (!evaluator) evaluator = std::make_unique<BatchEvaluator>(plan, options.cancel);
            work(*evaluator, points, results);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error) error = std::current_exception();
            stop = true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) finished.notify_one();
    }
}

void BatchRunner::Shared::work(BatchEvaluator& evaluator, BatchPoints& points,
                               std::vector<const void*>& results) {
    for (int b = next++; b < batches && !stop && !cancelled(); b = next++) {
        const int begin = b * batchSize;
        const int count = std::min(batchSize, totalPoints - begin);
        resizePoints(points, count);
        points.setIndirect(options.indirect);
        (*fill)(begin, count, points);
        const NodeFailure f = evaluator.evaluate(points, results);
        if (f) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = f;
            stop = true;
            return;
        }
        (*store)(begin, count, results);
        const int finishedBatches = ++done;
        if (*progress) (*progress)(finishedBatches, batches);
    }
}

BatchRunner::BatchRunner(const EvaluationPlan& plan, const RunOptions& options)
    : m_shared(std::make_unique<Shared>(plan, options)) {}

BatchRunner::~BatchRunner() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->wake.notify_all();
    for (pthread_t id : m_shared->threads) pthread_join(id, nullptr);
}

// Starts workers until there are `threads`, or the system refuses more. Called with the mutex
// held: a new worker takes part in the run just set up.
void BatchRunner::growTo(int threads) {
    Shared& s = *m_shared;
    if (static_cast<int>(s.threads.size()) >= threads) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    const auto entry = [](void* shared) -> void* {
        static_cast<Shared*>(shared)->serve();
        return nullptr;
    };
    s.threads.reserve(static_cast<std::size_t>(threads));
    while (static_cast<int>(s.threads.size()) < threads) {
        pthread_t id;
        if (pthread_create(&id, &attr, entry, &s) != 0) break;
        s.threads.push_back(id);
    }
    pthread_attr_destroy(&attr);
    if (s.threads.empty()) throw Error("could not start a worker thread (out of memory?)");
}

RunResult BatchRunner::run(int totalPoints, const FillBatch& fill, const StoreBatch& store,
                           const Progress& progress) {
    Shared& s = *m_shared;
    RunResult result;
    const int batchSize = std::max(1, s.options.batchSize);
    const int batches = totalPoints <= 0 ? 0 : 1 + (totalPoints - 1) / batchSize;
    int threads = s.options.threads > 0 ? s.options.threads
                                        : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(1, std::min(threads, std::max(1, batches)));
    result.batches = batches;

    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.fill = &fill, s.store = &store, s.progress = &progress;
        s.totalPoints = totalPoints, s.batches = batches, s.batchSize = batchSize;
        s.next = 0, s.done = 0, s.stop = false;
        s.failure = {}, s.error = nullptr;
        ++s.generation;
        growTo(threads);
        s.running = static_cast<int>(s.threads.size());
        s.wake.notify_all();
        s.finished.wait(lock, [&] { return s.running == 0; });
        result.failure = s.failure;
        error = s.error;
    }
    result.threads = std::min(threads, static_cast<int>(s.threads.size()));
    if (error) std::rethrow_exception(error);
    result.cancelled = s.cancelled();
    return result;
}

RunResult runBatches(const EvaluationPlan& plan, int totalPoints, const FillBatch& fill,
                     const StoreBatch& store, const RunOptions& options, const Progress& progress) {
    BatchRunner runner(plan, options);
    return runner.run(totalPoints, fill, store, progress);
}

}  // namespace tessera::host
