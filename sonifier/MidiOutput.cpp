/*
 * Sends the program's MIDI messages and remembers which keys still need a Note Off. A message is
 * written into MidiMessage, packed into one word and passed to the platform with its due time.
 * StartNote enters a note's last step in NoteOffStep, and the sweep calls EndNotesDue at each step
 * to send the Note Offs that have fallen due. MidiOutputDevice has to be set before
 * OpenMidiOutput, which opens the port and announces the instruments.
 */
#include "sonifier/MidiOutput.h"

#include "sonifier/SoundOptions.h"

#include <cstring>

platform::MidiOutHandle MidiOut = nullptr;
std::uint8_t MidiMessage[4] = {0, 0, 0, 0};
unsigned MidiOutputDevice = 0;
std::int64_t NoteOffStep[16][128] = {};
std::uint16_t ChannelsPlayed = 0;

namespace {

using namespace platform::midi;

void SendMidiMessage(MidiDueTime due = {})
{
    // The status goes in the lowest byte: 0x90, 60, 100 and 0 make 0x00643C90.
    const platform::MidiWord word = MidiMessage[0] | MidiMessage[1] << 8 | MidiMessage[2] << 16
                                    | static_cast<platform::MidiWord>(MidiMessage[3]) << 24;
    // The default frame of -1 means that no transport is followed, and the message goes by time
    // alone.
    if (due.transportFrame >= 0)
        platform::sendMidiMessageOnFrame(MidiOut, word, due.transportFrame, due.time);
    else
        platform::sendMidiMessage(MidiOut, word, due.time);
}

void EndNote(int channelIndex, int key, MidiDueTime due)
{
    NoteOffStep[channelIndex][key] = 0;
    SendShortMessage(NoteOff | channelIndex, key, 0, due);
}

} // namespace

void OpenMidiOutput()
{
    MidiOut = platform::openMidiOutput(MidiOutputDevice);
    SendProgramChange();
}

void SendProgramChange()
{
    for (const ChannelProgram& program : ChannelPrograms(Sound)) {
        // Two bytes: data 2 keeps what the buffer held.
        MidiMessage[0] = static_cast<std::uint8_t>(status(ProgramChange, program.channel));
        MidiMessage[1] = static_cast<std::uint8_t>(program.program);
        SendMidiMessage();
    }
}

void SendShortMessage(int status, int data1, int data2, MidiDueTime due)
{
    MidiMessage[0] = static_cast<std::uint8_t>(status);
    MidiMessage[1] = static_cast<std::uint8_t>(data1);
    MidiMessage[2] = static_cast<std::uint8_t>(data2);
    MidiMessage[3] = 0;
    SendMidiMessage(due);
}

// `channel` and `key` index NoteOffStep, so they must lie in 1..16 and 0..127. With length 2 at
// step 10 the Note Off falls due at step 12; with length 0 nothing is entered and no Note Off
// follows.
void StartNote(int channel, int key, int velocity, int length, std::int64_t step, MidiDueTime due)
{
    const int channelIndex = channel - 1;
    ChannelsPlayed = static_cast<std::uint16_t>(ChannelsPlayed | 1u << channelIndex);
    // The table has one entry for each key and channel, so the old note must be ended before the
    // new one overwrites its step.
    if (length > 0 && NoteOffStep[channelIndex][key] != 0)
        EndNote(channelIndex, key, due);
    SendShortMessage(status(NoteOn, channel), key, velocity, due);
    if (length > 0)
        NoteOffStep[channelIndex][key] = step + length;
}

// Compares with <= rather than ==, so a note whose step was passed over is still ended.
void EndNotesDue(std::int64_t step, MidiDueTime due)
{
    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
        for (int key = 0; key < 128; ++key)
            if (NoteOffStep[channelIndex][key] != 0 && NoteOffStep[channelIndex][key] <= step)
                EndNote(channelIndex, key, due);
}

void EndSoundingNotes()
{
    EndNotesDue(INT64_MAX, {});
}

bool NotesSounding()
{
    for (const auto& channel : NoteOffStep)
        for (const std::int64_t step : channel)
            if (step != 0)
                return true;
    return false;
}

// Only resets the variables: it sends no message and does not close the port.
void RestoreMidiOutputStartState()
{
    MidiOut = nullptr;
    std::memset(MidiMessage, 0, sizeof MidiMessage);
    MidiOutputDevice = 0;
    std::memset(NoteOffStep, 0, sizeof NoteOffStep);
    ChannelsPlayed = 0;
}

void CloseMidiOutput()
{
    EndSoundingNotes();
    // The built-in synthesizer goes silent with the program; a system port's synthesizer does not.
    if (MidiOut == nullptr || MidiOutputDevice == 0)
        return;
    // Notes started with length 0 are not in NoteOffStep, so EndSoundingNotes cannot reach them;
    // All Notes Off does. The chosen channel is included even if it has played nothing. Channel
    // 10, for instance, is bit 9.
    const std::uint16_t channels = static_cast<std::uint16_t>(ChannelsPlayed | 1u << (Sound.channel - 1));
    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
        if (channels & 1u << channelIndex)
            SendShortMessage(ControlChange | channelIndex, AllNotesOff, 0);
}
