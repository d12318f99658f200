#pragma once
// The MIDI output: opened once when the window is created, set to the chosen instrument, and handed
// short messages from one persistent 4-byte buffer. It keeps the notes that are still to be ended.
#include "platform/ports/MidiService.h"
#include <chrono>
#include <cstdint>

// When a message is due on the program's monotonic clock; the default means "now". A sweep that
// follows JACK's transport also names the transport frame it is due on, which a JACK port keeps
// to the frame; other outputs play it at the time.
struct MidiDueTime {
    MidiDueTime() = default;
    MidiDueTime(std::chrono::steady_clock::time_point at) : time(at) {}   // NOLINT: a time is a due time
    MidiDueTime(std::chrono::steady_clock::time_point at, std::int64_t frame) : time(at), transportFrame(frame) {}
    std::chrono::steady_clock::time_point time{};
    std::int64_t transportFrame = -1;
};

extern platform::MidiOutHandle MidiOut;
// Sent as one little-endian word: status, data 1, data 2, 0. A byte that a message does not
// set keeps the value it had.
extern std::uint8_t MidiMessage[4];
// The device opened at start: 0, the built-in synthesizer, unless the command line names another.
extern unsigned MidiOutputDevice;

// The sweep step at which the Note Off of a sounding key is due, by channel 0..15 and key;
// 0 where no Note Off is due (steps count from 1).
extern std::int64_t NoteOffStep[16][128];
// The channels that have sounded a note, one bit each.
extern std::uint16_t ChannelsPlayed;

void OpenMidiOutput();
// The output plays the message at `due` plus its constant latency, keeping the sweep's time in
// the sound itself; without `due` it plays as soon as it can, in order with the timed ones.
void SendShortMessage(int status, int data1, int data2, MidiDueTime due = {});
// The Program Change to the chosen instrument on the chosen channel; with voices by vertex, one
// to each vertex's voice on its channel, all before any note, so that a synthesizer has every
// instrument of the sweep ready when it starts.
void SendProgramChange();

// A Note On on `channel` (1..16). With a length, its Note Off falls due `length` steps after
// `step`; a key that still sounds on that channel is ended first, so every Note On gets one Note Off.
void StartNote(int channel, int key, int velocity, int length, std::int64_t step, MidiDueTime due);
// The Note Offs due at or before `step`.
void EndNotesDue(std::int64_t step, MidiDueTime due);
// Every Note Off still due, at once.
void EndSoundingNotes();
bool NotesSounding();

// At exit: ends the notes still sounding, and to a system MIDI port sends All Notes Off on every
// channel that played, so that a synthesizer holding a note is never left sounding.
void CloseMidiOutput();

// The state at program start, before the output is opened: nothing open, the buffer zeroed, no
// note due, no channel played, device 0.
void RestoreMidiOutputStartState();
