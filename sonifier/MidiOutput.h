#pragma once
// The MIDI output: opened once when the window is created, set to the marimba, and handed
// short messages from one persistent 4-byte buffer.
#include "platform/MidiService.h"
#include <chrono>
#include <cstdint>

// When a message is due on the program's monotonic clock; the default means "now".
using MidiDueTime = std::chrono::steady_clock::time_point;

extern platform::MidiOutHandle MidiOut;
// Sent as one little-endian word: status, data 1, data 2, 0. A byte that a message does not
// set keeps the value it had.
extern std::uint8_t MidiMessage[4];
// The device opened at start: 0, the built-in synthesizer, unless the command line names another.
extern unsigned MidiOutputDevice;

void OpenMidiOutput();
// The output plays the message at `due` plus its constant latency, keeping the sweep's time in
// the sound itself; without `due` it plays as soon as it can, in order with the timed ones.
void SendShortMessage(int status, int data1, int data2, MidiDueTime due = {});
