#pragma once
// What every MIDI output backend is to the service: one opened output that takes short
// messages. Each backend lives in a file of its own (MidiSynthPort, MidiAlsaPort, MidiJackPort,
// MidiSinkPort) and the service in MidiService.cpp numbers, finds and opens them. What the
// backends share sits in MidiPort.cpp, below both.
#include "platform/ports/MidiService.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MidiPort {
    explicit MidiPort(QString portName) : name(std::move(portName)) {}
    virtual ~MidiPort() = default;
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    // One message, to be played at `due` (plus the backend's constant latency), or as soon as
    // possible and in order with the timed ones when `due` is the epoch. Never blocks for long.
    virtual void send(MidiWord word, MidiClock::time_point due) = 0;
    // One message due on JACK transport frame `frame`; outputs that know no transport play it at `due`.
    virtual void sendOnFrame(MidiWord word, std::int64_t /*frame*/, MidiClock::time_point due) { send(word, due); }
    // Waits until the output is ready; false when it will never play.
    virtual bool waitUntilReady() { return true; }
    // How many timed messages came too late for their due time and played at once.
    virtual std::uint64_t lateMessages() const { return 0; }
    // What it dropped, by cause.
    virtual MidiDrops droppedMessages() const { return {}; }
    // At exit: stop playing and let go of what the backend holds (where that is safe).
    virtual void close() {}

    const QString name;
};

namespace detail {

// A system port as a listing found it.
struct SystemPortEntry {
    enum Kind { Alsa, Jack } kind;
    std::string target;   // the port's name as its MIDI system spells it
    QString name;         // as the user sees it
};

// Says that an output has gone (`why`) and that the program goes on without it (MidiPort.cpp).
void tellOutputGone(const QString& name, const char* why);

// ALSA sequencer ports (MidiAlsaPort.cpp).
std::vector<SystemPortEntry> listAlsaPorts();
MidiPort* openAlsaPort(const SystemPortEntry& port, std::string* why);
void closeAlsa();
// ALSA's MIDI sources, and the clock from one of them, read on a thread of its own.
std::vector<SystemPortEntry> listAlsaSources();
bool followAlsaClock(const SystemPortEntry& source, std::string* why);
bool takeAlsaClockMessage(ClockMessage* message);

// JACK MIDI ports (MidiJackPort.cpp).
std::vector<SystemPortEntry> listJackPorts();
MidiPort* openJackPort(const SystemPortEntry& port, std::string* why);
void closeJack();
std::optional<TransportPosition> queryJackTransport();
// JACK's MIDI sources, and the clock from one of them, read in the JACK cycle.
std::vector<SystemPortEntry> listJackSources();
bool followJackClock(const SystemPortEntry& source, std::string* why);
bool takeJackClockMessage(ClockMessage* message);

// The built-in synthesizer (MidiSynthPort.cpp): `soundFont` is a file that exists;
// `otherOutputs` makes the line that names the alternatives, should it fail.
MidiPort* openSynthPort(const QString& name, const QString& soundFont, std::function<std::string()> otherOutputs);

// A device that hands every message to a function (MidiSinkPort.cpp).
MidiPort* makeSinkPort(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink);

} // namespace detail
} // namespace platform
