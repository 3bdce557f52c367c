#include "interrupts.h"

#include <csignal>
#include <string>

#include "command_line.h"

namespace tessera::cli {

namespace {

std::atomic<bool> g_interrupted{false};
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int sig) {
    g_signal = sig;
    g_interrupted.store(true);
    std::signal(sig, SIG_DFL);
}

}  // namespace

void catchInterrupts() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

const std::atomic<bool>* interruptFlag() { return &g_interrupted; }

void stopIfInterrupted() {
    if (!g_interrupted.load()) return;
    const int sig = g_signal;
    throw Failure(128 + sig,
                  std::string("interrupted by ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
}

}  // namespace tessera::cli
