// SIGINT and SIGTERM stop a run cleanly: workers stop at their next node, a half-written image is
// removed, and tessera exits with 128 + the signal's number and one line. A second signal kills at
// once, as users expect of a program that does not stop fast enough.
#pragma once

#include <atomic>

namespace tessera::cli {

void catchInterrupts();
// Reads true once a signal has arrived; given to the runtime as its cancel flag.
const std::atomic<bool>* interruptFlag();
// Throws the Failure that ends tessera when a signal has arrived.
void stopIfInterrupted();

}  // namespace tessera::cli
