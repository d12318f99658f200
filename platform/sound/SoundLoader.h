#pragma once
#include <QString>
// The sound module loads on the first call that needs sound. The window opens its MIDI output as
// it is built but has it open the device once it has painted, so that neither the toolkit's start
// nor the first paint waits for the module (deferMidiOutputOpening).

namespace platform {

// From now until openDeferredMidiOutputs(), openMidiOutput() hands out an output whose device opens
// later. Until then it keeps the messages that strike no note (a Program Change); the first Note On,
// a wait for the output, or openDeferredMidiOutputs() opens the device, once, plays what was kept in
// order, and passes on everything after. What the device says on opening is said then.
void deferMidiOutputOpening();
void openDeferredMidiOutputs();

// Why there is no sound module, as the end of a sentence ("the module F cannot be loaded (why);
// reinstall Zentrove"); empty once it has loaded. Loads it if that was not tried yet.
QString soundModuleProblem();

} // namespace platform
