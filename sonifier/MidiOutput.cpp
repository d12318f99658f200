#include "sonifier/MidiOutput.h"

platform::MidiOutHandle MidiOut = nullptr;
std::uint8_t MidiMessage[4] = {0, 0, 0, 0};
unsigned MidiOutputDevice = 0;

namespace {

constexpr std::uint8_t ProgramChange = 0xC0;   // channel 1
constexpr std::uint8_t Marimba = 12;           // General MIDI program 13, counted from 0

void SendMidiMessage(MidiDueTime due = {})
{
    const platform::MidiWord word = MidiMessage[0] | MidiMessage[1] << 8 | MidiMessage[2] << 16
                                    | static_cast<platform::MidiWord>(MidiMessage[3]) << 24;
    platform::sendMidiMessage(MidiOut, word, due);
}

} // namespace

void OpenMidiOutput()
{
    MidiOut = platform::openMidiOutput(MidiOutputDevice);
    MidiMessage[0] = ProgramChange;
    MidiMessage[1] = Marimba;
    SendMidiMessage();
}

void SendShortMessage(int status, int data1, int data2, MidiDueTime due)
{
    MidiMessage[0] = static_cast<std::uint8_t>(status);
    MidiMessage[1] = static_cast<std::uint8_t>(data1);
    MidiMessage[2] = static_cast<std::uint8_t>(data2);
    MidiMessage[3] = 0;
    SendMidiMessage(due);
}
