#pragma once
// Our modules (the sound layer, the video encoder) are loaded when first needed, so that the
// libraries behind them never load for work that does not use them. Each hands out one table of
// our own functions through one exported function, which returns the table.
#include <QString>

namespace platform::modules {

// The entry `entry` of the module `fileName` (as "zentrove-sound.so"), called: its table, or
// nullptr with the reason, one sentence naming the file, in `why`. The module is found beside the
// program as installed, through the program's own resolved path (never the current folder or the
// environment); a program inside the build tree takes the build tree's module. A module once
// loaded stays loaded.
const void* loadModule(const char* fileName, const char* entry, QString* why);

} // namespace platform::modules
