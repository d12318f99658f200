#include "platform/Terminal.h"

#include <iostream>

namespace platform {

std::mutex& terminalLock()
{
    static std::mutex* const lock = new std::mutex;   // outlives every thread that may print
    return *lock;
}

void tellUser(std::string_view text)
{
    const std::lock_guard lock(terminalLock());
    std::cerr << text << std::flush;
}

} // namespace platform
