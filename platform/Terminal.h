#pragma once
// Our messages to the user on standard error. Several threads speak (the window's, the
// synthesizer's loader and keeper), so every message goes out whole, under one lock.
#include <mutex>
#include <string_view>

namespace platform {

// Writes `text` to standard error as one piece; add the newline yourself.
void tellUser(std::string_view text);

// The lock around standard error, for the rare code that must hold it longer (while a library
// that prints on its own is quietened).
std::mutex& terminalLock();

} // namespace platform
