#pragma once
// The sound module loads on the first call that needs sound. The window needs it at once (the
// built-in synthesizer opens with it), so it starts the loading beside its own start instead.

namespace platform {

// Loads the sound module on a thread of its own; the first call that needs it waits for the rest.
void startLoadingSound();

} // namespace platform
