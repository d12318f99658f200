/*
 * Resets the program's globals in place, so that runs sharing one process start alike.
 */
#include "tests/support/ProgramState.h"

#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"

#include <cstring>

void ResetProgramState(unsigned midiDevice)
{
    RestoreModuleStartState();
    MidiOut = nullptr;
    std::memset(MidiMessage, 0, sizeof MidiMessage);
    // Assigned after the general restore, so the caller's device stands whatever that call sets.
    MidiOutputDevice = midiDevice;
    StepDelay = 60;
    Sound = SoundOptions{};
    SweepStep = 0;
    std::memset(NoteOffStep, 0, sizeof NoteOffStep);
    ChannelsPlayed = 0;
    SessionActions.clear();
    SessionRow = -1;
    SessionFileName.clear();
}
