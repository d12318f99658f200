/*
 * Counts signals with one flag shared by SIGINT and SIGTERM: the first sets it, the next cleans up
 * and exits.
 */
#include "platform/files/Interrupt.h"

#include "platform/files/FileCommit.h"

#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnInterrupt(int)
{
    // The exchange returns the old value, so only the first signal sees false.
    if (!Interrupted.exchange(true))
        return;
    removeTemporaryFiles();
    _exit(InterruptedExitCode);
}

} // namespace

InterruptCancels::InterruptCancels()
{
    // Cleared before the handlers go in, so no new signal is lost.
    Interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt_);
    sigaction(SIGTERM, &action, &previousTerminate_);
}

InterruptCancels::~InterruptCancels()
{
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
}

const std::atomic<bool>& interruptRequested()
{
    return Interrupted;
}

} // namespace platform
