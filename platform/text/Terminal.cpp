/*
 * Prints messages to standard error, flushed under one process-wide lock so that threads' messages
 * do not mix.
 */
#include "platform/text/Terminal.h"

#include <iostream>
#include <string>

namespace platform {

std::mutex& terminalLock()
{
    static std::mutex* const lock = new std::mutex;   // outlives every thread that may print
    return *lock;
}

void tellUser(std::string_view text)
{
    // Not recursive: a caller already holding terminalLock() would deadlock here.
    const std::lock_guard lock(terminalLock());
    std::cerr << text << std::flush;
}

void sayToUser(std::string_view message)
{
    std::string text(ProgramPrefix);
    text += message;
    tellUser(text);
}

void sayToUser(const QString& message)
{
    sayToUser(message.toStdString());
}

} // namespace platform
