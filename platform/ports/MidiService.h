#pragma once
// Our small MIDI output service: list the output devices, open one, send it short messages.
// Device 0 is the built-in General MIDI synthesizer; devices 1 and up are the system's MIDI
// output ports (ALSA sequencer, JACK), followed by any device a test has added.
#include "platform/midi/MidiWord.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

struct MidiPort;
using MidiOutHandle = MidiPort*;   // nullptr when nothing could be opened

// Sets the environment the audio libraries read (no JACK server started as a side effect).
// Call first thing in main, before any thread exists.
void prepareAudioEnvironment();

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
// The built-in synthesizer and JACK ports play it at `due` plus one constant latency, at the
// matching sample; a message that comes later than that plays at once. A default `due` means
// as soon as possible, in order with the timed ones. ALSA ports send a message due
// now at once, one due later (a clock's pulse sent ahead) at its time from a thread of their own.
void sendMidiMessage(MidiOutHandle port, MidiWord word, MidiClock::time_point due = {});

// JACK's transport, as a sweep that follows it reads it.
struct TransportPosition {
    bool rolling = false;
    bool starting = false;          // about to roll: after a start or a relocation, while clients get ready
    std::int64_t frame = 0;         // the transport's frame where the server's current cycle began
    MidiClock::time_point at;       // when that cycle began, on our clock
    std::uint32_t rate = 0;         // frames a second
    std::uint32_t period = 0;       // frames a cycle
    // From a timebase master: the position in quarter notes counted from bar 1, how far into
    // its bar that is, and the tempo in quarter notes a minute.
    bool hasBeats = false;
    double quarters = 0;
    double quartersIntoBar = 0;
    double quartersPerMinute = 0;
    double quartersPerBeat = 1;   // 4 / the time signature's lower number
    double quartersPerBar = 4;
};
// Where the transport stands; nullopt when no JACK server runs (or it has stopped under us).
// Joins the JACK graph with the client that the JACK ports use.
std::optional<TransportPosition> jackTransport();

// Sends a message due on transport frame `frame`: a JACK port writes it on that very frame while
// the transport rolls. One whose frame the transport stopped before, jumped past or went back
// beyond is dropped, but for a Note Off, which goes at once: no note is struck off its beat and
// none is left sounding. Other outputs play it at `due`, that frame's time as the caller reckons it.
void sendMidiMessageOnFrame(MidiOutHandle port, MidiWord word, std::int64_t frame, MidiClock::time_point due);

// A MIDI clock followed from a source port: Timing Clock, Start, Continue and Stop (MidiWord.h),
// each with when it came, on our clock.
struct ClockMessage {
    int status = 0;
    MidiClock::time_point at;
};
// Starts following the clock of the JACK or ALSA MIDI source `wanted` names (its full name or a
// unique part of it); the messages queue up for takeClockMessage(). False, with one message in
// `error` naming the sources there are, when there is no such source or it cannot be followed.
bool followMidiClock(const QString& wanted, QString* error);
// The oldest clock message not yet taken; false when there is none.
bool takeClockMessage(ClockMessage* message);

// How many timed messages reached the output later than their due time plus its latency and
// played at once (0 for outputs that keep no time).
std::uint64_t lateMidiMessages(MidiOutHandle port);

// Messages an output dropped instead of playing, by cause; each output says so once on
// standard error when it first drops any.
struct MidiDrops {
    std::uint64_t tooLate = 0;        // a note that would have sounded far too late (after an outage)
    std::uint64_t queueFull = 0;      // the output took nothing for a while and its queue filled
    std::uint64_t whileLoading = 0;   // beyond what the synthesizer keeps while it gets ready
    std::uint64_t total() const { return tooLate + queueFull + whileLoading; }
};
MidiDrops droppedMidiMessages(MidiOutHandle port);

// Finds the device a user means by "N" or by a port's full name or a unique part of it.
// Returns -1 and sets `error` (naming the valid choices) when there is no such device.
int findMidiOutput(const QString& wanted, QString* error);

// Adds a device after the system's that hands every message to `sink` (recording devices in
// tests, the benchmark's timer). Returns its device number.
unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord)> sink);
// The same, for a sink that wants each message's due time too (the epoch when it had none).
unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink);

} // namespace platform
