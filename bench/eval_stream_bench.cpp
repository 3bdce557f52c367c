// tessera eval over ten million points, streamed through pipes: the command must keep its memory
// flat whatever the point count. The command runs as a child process, so its peak resident memory
// (ru_maxrss) is its own; the growth over the same command given no points is held under a
// fixed ceiling, and the benchmark reports an error beyond it. And the cost of eval's CSV around
// the node: a million points from a file on one thread, less the same network's own time on the
// same points in batches.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr long long kPoints = 10'000'000;
constexpr long kCeilingKiB = 64 * 1024;  // memory the command may add over its start

// Writes all of text to fd; false once the reader has gone.
bool writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return false;
        text += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The header and n points on a coherent grid, 4096 points to a row, written in 64 KiB pieces.
void writePoints(int fd, long long n) {
    std::string text = "x,y,z\n";
    char row[64];
    for (long long i = 0; i < n; ++i) {
        const int len = std::snprintf(row, sizeof row, "%g,%g,0.37\n", double(i % 4096) / 512,
                                      double(i / 4096) / 512);
        text.append(row, static_cast<std::size_t>(len));
        if (text.size() >= 65536) {
            if (!writeAll(fd, text.data(), text.size())) return;
            text.clear();
        }
    }
    writeAll(fd, text.data(), text.size());
}

struct Outcome {
    bool exited = false;
    int status = -1;
    long long lines = 0;  // rows written, header included
    long peakKiB = 0;     // the command's peak resident memory
    std::string err;      // what it said on stderr
};

// Runs `tessera eval net.rib` on n generated points from a pipe, its CSV read back from a pipe;
// with a points file, on that file instead (n is then not used), on one thread.
Outcome evalPoints(const fs::path& dir, long long n, const std::string& pointsFile = "") {
    Outcome o;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return o;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return o;
    }
    const std::string net = (dir / "net.rib").string(), err = (dir / "stderr.txt").string();
    std::vector<std::string> args = {
        TESSERA_BINARY,          "eval", net, "--show", "g:resultF", "--plugin-path",
        TESSERA_BENCH_PLUGIN_DIR};
    if (!pointsFile.empty())
        args.insert(args.end(), {"--points", (dir / pointsFile).string(), "--threads", "1"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]), ::close(out[1]);
    if (spawned == 0) {
        std::thread writer([&] {
            if (pointsFile.empty()) writePoints(in[1], n);
            ::close(in[1]);
        });
        std::vector<char> buffer(1 << 16);
        for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;)
            for (ssize_t k = 0; k < got; ++k)
                o.lines += buffer[static_cast<std::size_t>(k)] == '\n';
        writer.join();
        int raw = 0;
        rusage usage{};
        if (::wait4(pid, &raw, 0, &usage) == pid) {
            o.exited = WIFEXITED(raw);
            o.status = WEXITSTATUS(raw);
            o.peakKiB = usage.ru_maxrss;
        }
    } else {
        ::close(in[1]);
    }
    ::close(out[0]);
    std::ifstream errText(err);
    std::getline(errText, o.err);
    return o;
}

void BM_EvalStream10M(benchmark::State& state) {
    char pattern[] = "/tmp/tessera-eval-stream-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const fs::path dir = pattern;
    std::ofstream(dir / "net.rib") << "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [6]\n";
    // A reader that has gone must not end the benchmark: the failed write says so instead.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Outcome start, full;
    double seconds = 0;
    for (auto _ : state) {
        start = evalPoints(dir, 0);
        const auto begin = std::chrono::steady_clock::now();
        full = evalPoints(dir, kPoints);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
    }
    std::signal(SIGPIPE, previous);
    fs::remove_all(dir);

    state.counters["points"] = double(kPoints);
    state.counters["ns_per_point"] = seconds * 1e9 / double(kPoints);
    state.counters["start_rss_MiB"] = double(start.peakKiB) / 1024;
    state.counters["peak_rss_MiB"] = double(full.peakKiB) / 1024;
    state.counters["growth_MiB"] = double(full.peakKiB - start.peakKiB) / 1024;
    if (!start.exited || start.status != 0 || !full.exited || full.status != 0)
        state.SkipWithError(("tessera eval failed: " + full.err + start.err).c_str());
    else if (full.lines != kPoints + 1)
        state.SkipWithError(("tessera eval wrote " + std::to_string(full.lines) +
                             " lines, expected " + std::to_string(kPoints + 1))
                                .c_str());
    else if (full.peakKiB - start.peakKiB > kCeilingKiB)
        state.SkipWithError(
            "tessera eval's memory grew with the point count: more than 64 MiB "
            "over its start");
}
// One run: ten million points take some seconds.
BENCHMARK(BM_EvalStream10M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr long long kHostPoints = 1'000'000;

// The network's own nanoseconds per point, in batches of 1024 of the benchmark's first points.
double nodeNsPerPoint() {
    using namespace tessera;
    const auto net =
        bench::singleNode("qnGrayCells", {{"float", "frequency", -1, false, {6}, {}, ""}});
    static const host::Spaces spaces;
    const host::EvaluationPlan plan(*net, {net->defaultOutput()}, spaces);
    host::BatchEvaluator evaluator(plan);
    host::BatchPoints pts;
    pts.resize(bench::kBatch);
    for (int i = 0; i < bench::kBatch; ++i) {
        pts.P[i] = pts.Po[i] = {float(double(i % 4096) / 512), 0.f, 0.37f};
        pts.st[i] = {pts.P[i].x, pts.P[i].y};
        pts.radius[i] = pts.stRadius[i] = 0.f;
    }
    std::vector<const void*> results;
    long rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(300)) {
        evaluator.evaluate(pts, results);
        benchmark::DoNotOptimize(results.data());
        ++rounds, elapsed = std::chrono::steady_clock::now() - start;
    }
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           double(rounds * bench::kBatch);
}

// eval's own cost per point: reading the CSV, batching, writing the CSV. The command's time on a
// million points less its time on none (its start), less the node's time on as many points.
void BM_EvalOutsideNode(benchmark::State& state) {
    char pattern[] = "/tmp/tessera-eval-host-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const fs::path dir = pattern;
    std::ofstream(dir / "net.rib") << "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [6]\n";
    std::ofstream(dir / "none.csv") << "x,y,z\n";
    {
        const int fd = ::open((dir / "points.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        writePoints(fd, kHostPoints);
        ::close(fd);
    }
    Outcome none, full;
    double best = 1e30;  // the fastest run: the others met more of the machine's other work
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        none = evalPoints(dir, 0, "none.csv");
        const double start =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        begin = std::chrono::steady_clock::now();
        full = evalPoints(dir, 0, "points.csv");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() - start;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    fs::remove_all(dir);
    const double node = nodeNsPerPoint(), whole = best * 1e9 / double(kHostPoints);
    state.counters["ns_per_point"] = whole;
    state.counters["node_ns_per_point"] = node;
    state.counters["outside_node_ns_per_point"] = whole - node;
    if (!none.exited || none.status != 0 || !full.exited || full.status != 0)
        state.SkipWithError(("tessera eval failed: " + full.err + none.err).c_str());
    else if (full.lines != kHostPoints + 1)
        state.SkipWithError("tessera eval wrote the wrong number of lines");
}
BENCHMARK(BM_EvalOutsideNode)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
