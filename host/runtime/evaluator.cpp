#include "evaluator.h"

#include <algorithm>
#include <atomic>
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

// Returns how many workers ran: fewer than asked when the system refuses more threads.
template <class Work>
int runOnWorkers(int count, Work& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    const auto entry = [](void* w) -> void* {
        (*static_cast<Work*>(w))();
        return nullptr;
    };
    std::vector<pthread_t> pool;
    for (int t = 0; t < count; ++t) {
        pthread_t id;
        if (pthread_create(&id, &attr, entry, &work) == 0) pool.push_back(id);
    }
    pthread_attr_destroy(&attr);
    if (pool.empty()) throw Error("could not start a worker thread (out of memory?)");
    for (pthread_t id : pool) pthread_join(id, nullptr);
    return static_cast<int>(pool.size());
}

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

RunResult runBatches(const EvaluationPlan& plan, int totalPoints, const FillBatch& fill,
                     const StoreBatch& store, const RunOptions& options, const Progress& progress) {
    RunResult result;
    const int batchSize = std::max(1, options.batchSize);
    const int batches = totalPoints <= 0 ? 0 : 1 + (totalPoints - 1) / batchSize;
    int threads = options.threads > 0 ? options.threads
                                      : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(1, std::min(threads, std::max(1, batches)));
    result.batches = batches;
    result.threads = threads;

    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::exception_ptr error;  // the first exception a worker met, rethrown on this thread

    auto runWorker = [&]() {
        BatchEvaluator evaluator(plan, options.cancel);
        BatchPoints points;
        std::vector<const void*> results;
        const auto cancelled = [&] { return options.cancel && options.cancel->load(); };
        for (int b = next++; b < batches && !stop && !cancelled(); b = next++) {
            const int begin = b * batchSize;
            const int count = std::min(batchSize, totalPoints - begin);
            resizePoints(points, count);
            points.setIndirect(options.indirect);
            fill(begin, count, points);
            const NodeFailure failure = evaluator.evaluate(points, results);
            if (failure) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!result.failure) result.failure = failure;
                stop = true;
                break;
            }
            store(begin, count, results);
            const int finished = ++done;
            if (progress) progress(finished, batches);
        }
    };
    auto work = [&]() noexcept {
        try {
            runWorker();
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!error) error = std::current_exception();
            stop = true;
        }
    };
    result.threads = runOnWorkers(threads, work);
    if (error) std::rethrow_exception(error);
    result.cancelled = options.cancel && options.cancel->load();
    return result;
}

}  // namespace tessera::host
