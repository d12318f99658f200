#include "tests/support/ProgramState.h"

#include "chaos/Chaos.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <cstring>

void ResetProgramState(unsigned midiDevice)
{
    std::memset(VertexX, 0, sizeof VertexX);
    std::memset(VertexY, 0, sizeof VertexY);
    VertexCount = 0;
    PointX = 0;
    PointY = 0;
    std::memset(HitGrid, 0, sizeof HitGrid);
    RandomSource = RandomGenerator{};
    MaxHits = 0;
    MidiOut = nullptr;
    std::memset(MidiMessage, 0, sizeof MidiMessage);
    MidiOutputDevice = midiDevice;
    StepDelay = 60;
    SweepRow = 0;
    Sound = SoundOptions{};
    SweepStep = 0;
    std::memset(NoteOffStep, 0, sizeof NoteOffStep);
    ChannelsPlayed = 0;
    SessionActions.clear();
    SessionRow = -1;
    SessionFileName.clear();
}
