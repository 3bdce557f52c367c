// SIGINT and SIGTERM stop a run cleanly: workers stop at their next node, a half-written image is
// removed, and tessera exits with 128 + the signal's number and one line. A run that has not
// stopped a second after the signal (a node deep in its work, a texture being made), or a second
// signal, ends tessera at once: the scratch files it registered are removed first.
#pragma once

#include <atomic>
#include <string>

namespace tessera::cli {

void catchInterrupts();
// Reads true once a signal has arrived; given to the runtime as its cancel flag.
const std::atomic<bool>* interruptFlag();
// Throws the Failure that ends tessera when a signal has arrived.
void stopIfInterrupted();
// Called once tessera is about to exit by itself: a signal from then on no longer ends it early,
// so the line it prints is its only one.
void exitingNormally();

// A scratch file that an early end removes, for as long as the guard lives; withDerived also
// removes the files a writer makes from its name in the same folder ("NAME.tx" gives the texture
// maker's "NAME.<n>.temp.tx").
class ScratchFileGuard {
public:
    explicit ScratchFileGuard(std::string path, bool withDerived = false);
    ~ScratchFileGuard();
    ScratchFileGuard(const ScratchFileGuard&) = delete;
    ScratchFileGuard& operator=(const ScratchFileGuard&) = delete;

private:
    std::string m_path;
    bool m_withDerived;
};

}  // namespace tessera::cli
