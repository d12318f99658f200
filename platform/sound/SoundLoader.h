#pragma once
#include <QString>
// The sound module loads on the first call that needs sound. The window needs it at once (the
// built-in synthesizer opens with it), so it starts the loading beside its own start instead.

namespace platform {

// Loads the sound module on a thread of its own; the first call that needs it waits for the rest.
void startLoadingSound();

// Why there is no sound module, as the end of a sentence ("the module F cannot be loaded (why);
// reinstall Zentrove"); empty once it has loaded. Loads it if that was not tried yet.
QString soundModuleProblem();

} // namespace platform
