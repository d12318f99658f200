#pragma once
// A Standard MIDI File of one track (format 0) built in memory from timed short messages.
#include "platform/midi/MidiWord.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace platform {

struct TimedMidiMessage {
    std::uint32_t tick;
    MidiWord word;   // status in the low byte, then data 1, then data 2
};

// The file's bytes: a tempo, the track's name, the messages in the order given (their ticks must
// not decrease), and End of Track at `endTick`. With the tempo in microseconds per quarter note
// and `ticksPerQuarter` chosen together, a tick can be any fixed length of time.
QByteArray standardMidiFile(const QString& trackName, std::uint16_t ticksPerQuarter,
                            std::uint32_t microsecondsPerQuarter, const std::vector<TimedMidiMessage>& messages,
                            std::uint32_t endTick);

} // namespace platform
