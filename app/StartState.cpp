/*
 * Calls each module's own restore in turn, then sets MidiOutputDevice after
 * RestoreMidiOutputStartState, so the caller's device is what remains.
 */
#include "app/StartState.h"

#include "chaos/Chaos.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

void RestoreProgramStartState(unsigned midiDevice)
{
    RestoreChaosStartState();
    RestoreVisualizerStartState();
    RestoreSonifierStartState();
    RestoreMidiOutputStartState();
    MidiOutputDevice = midiDevice;
    RestoreSessionStartState();
}
