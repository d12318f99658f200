#pragma once
// Our small MIDI output service: list the output devices, open one, send it short messages.
// Device 0 is the built-in General MIDI synthesizer; devices 1 and up are the system's MIDI
// output ports (ALSA sequencer, JACK), followed by any device a test has added.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace platform {

// A MIDI 1.0 short message as one word: status in the low byte, then data 1, then data 2.
using MidiWord = std::uint32_t;

struct MidiPort;
using MidiOutHandle = MidiPort*;   // nullptr when nothing could be opened

// Where the built-in synthesizer finds its SoundFont; empty means FluidSynth's default.
void setSoundFont(const QString& path);
QString soundFont();

// The numbered output devices, by name; the index is the device number.
QStringList midiOutputDevices();

// A device number that opens nothing, quietly: the program plays silently.
constexpr unsigned NoMidiOutput = ~0u;

// Opens device `device`. On failure returns nullptr, having said once on standard error what is
// missing and how to fix it. An opened device stays open until the process ends.
MidiOutHandle openMidiOutput(unsigned device);

// The built-in synthesizer gets ready beside the window's start (reading a SoundFont takes
// longer than showing the window); messages sent meanwhile wait for it. This waits until an
// opened output is ready and tells whether it plays: false for a null handle, or when the
// synthesizer found no audio output, which it has then said on standard error.
bool waitForMidiOutput(MidiOutHandle port);

// Sends one short message; does nothing with a null handle. Never blocks for long.
void sendMidiMessage(MidiOutHandle port, MidiWord word);

// Finds the device a user means by "N" or by a port's full name or a unique part of it.
// Returns -1 and sets `error` (naming the valid choices) when there is no such device.
int findMidiOutput(const QString& wanted, QString* error);

// Adds a device after the system's that hands every message to `sink` (recording devices in
// tests, the benchmark's timer). Returns its device number.
unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord)> sink);

} // namespace platform
