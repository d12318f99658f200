#pragma once
// Ctrl+C during long work from the command line: the first one asks the work to stop cleanly, a
// second one ends the program at once, still leaving no temporary file behind.
#include <atomic>
#include <csignal>

namespace platform {

// While one lives, SIGINT and SIGTERM set interruptRequested() instead of ending the program. A
// second signal removes the hidden temporary files (removeTemporaryFiles) and exits with 130, as
// a shell reports a program ended by Ctrl+C.
class InterruptCancels {
public:
    InterruptCancels();
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

const std::atomic<bool>& interruptRequested();

// The exit status of a program stopped by Ctrl+C.
constexpr int InterruptedExitCode = 130;

} // namespace platform
