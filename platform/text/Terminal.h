#pragma once
// Our messages to the user on standard error. Several threads speak (the window's, the
// synthesizer's loader and keeper), so every message goes out whole, under one lock.
#include <QString>
#include <mutex>
#include <string_view>

namespace platform {

// Writes `text` to standard error as one piece; add the newline yourself.
void tellUser(std::string_view text);

// What each of our messages starts with, as command-line tools say who speaks.
inline constexpr std::string_view ProgramPrefix = "zentrove: ";
// tellUser() with ProgramPrefix in front: "zentrove: " + message, as one piece.
void sayToUser(std::string_view message);
void sayToUser(const QString& message);
inline void sayToUser(const char* message) { sayToUser(std::string_view(message)); }

// The lock around standard error, for the rare code that must hold it longer (while a library
// that prints on its own is quietened).
std::mutex& terminalLock();

} // namespace platform
