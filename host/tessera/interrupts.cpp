#include "interrupts.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "command_line.h"

namespace tessera::cli {

namespace {

namespace fs = std::filesystem;

// How long a run has to stop by itself after the first signal.
constexpr long kGraceNanoseconds = 1000000000L;

std::atomic<bool> g_interrupted{false};
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
sem_t g_wake;  // posted by the handler (sem_post is async-signal-safe)

std::mutex g_scratchMutex;
struct Scratch {
    std::string path;
    bool withDerived;
};
std::vector<Scratch> g_scratch;
std::mutex g_exitMutex;  // held by whichever of main and the watchdog ends the process

const char* signalName(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

extern "C" void onInterrupt(int sig) {
    if (!g_interrupted.load()) g_signal = sig;
    g_interrupted.store(true);
    sem_post(&g_wake);
}

// The scratch file, and with derived the files made from its name ("NAME.tx" gives "NAME.*").
void removeScratch(const Scratch& scratch) {
    std::error_code ec;
    fs::remove(scratch.path, ec);
    if (!scratch.withDerived) return;
    const fs::path p(scratch.path);
    const std::string stem = p.stem().string() + ".";
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(stem, 0) == 0) fs::remove(it->path(), ec);
}

void waitForSignal(const timespec* deadline) {
    while ((deadline ? sem_timedwait(&g_wake, deadline) : sem_wait(&g_wake)) != 0 &&
           errno == EINTR) {
    }
}

// Waits for the first signal, then for a second or the end of the grace time; then removes the
// scratch files and ends the process, unless main is already ending it.
void watchdog() {
    waitForSignal(nullptr);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += kGraceNanoseconds;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    waitForSignal(&deadline);
    g_exitMutex.lock();  // never released: the process ends here
    {
        std::lock_guard<std::mutex> lock(g_scratchMutex);
        for (const Scratch& s : g_scratch) removeScratch(s);
    }
    std::fprintf(stderr, "tessera: interrupted by %s\n", signalName(g_signal));
    std::fflush(stderr);
    _exit(128 + g_signal);
}

}  // namespace

void catchInterrupts() {
    sem_init(&g_wake, 0, 0);
    // The watchdog takes no signal itself, so that it never runs the handler.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(watchdog).detach();
    } catch (const std::system_error&) {
        // Without a watchdog a signal still stops the run at its next node.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

const std::atomic<bool>* interruptFlag() { return &g_interrupted; }

void stopIfInterrupted() {
    if (!g_interrupted.load()) return;
    const int sig = g_signal;
    throw Failure(128 + sig, std::string("interrupted by ") + signalName(sig));
}

void exitingNormally() { g_exitMutex.lock(); }  // never released: the process ends after it

ScratchFileGuard::ScratchFileGuard(std::string path, bool withDerived)
    : m_path(std::move(path)), m_withDerived(withDerived) {
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    g_scratch.push_back({m_path, m_withDerived});
}

ScratchFileGuard::~ScratchFileGuard() {
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    const auto it = std::find_if(g_scratch.begin(), g_scratch.end(),
                                 [this](const Scratch& s) { return s.path == m_path; });
    if (it != g_scratch.end()) g_scratch.erase(it);
}

}  // namespace tessera::cli
