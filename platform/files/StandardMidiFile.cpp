#include "platform/files/StandardMidiFile.h"

#include <array>
#include <stdexcept>

namespace platform {

namespace {

void appendBigEndian(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// A variable-length quantity: seven bits a byte, most significant first, the high bit set on all
// but the last.
void appendVariableLength(QByteArray& out, std::uint32_t value)
{
    char bytes[5];
    int count = 0;
    do {
        bytes[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.append(static_cast<char>(bytes[--count] | 0x80));
    out.append(bytes[0]);
}

} // namespace

QByteArray standardMidiFile(const QString& trackName, std::uint16_t ticksPerQuarter,
                            std::uint32_t microsecondsPerQuarter, const std::vector<TimedMidiMessage>& messages,
                            std::uint32_t endTick)
{
    QByteArray track;
    // Set Tempo and Track Name at time 0.
    appendVariableLength(track, 0);
    track.append("\xFF\x51\x03", 3);
    appendBigEndian(track, microsecondsPerQuarter & 0xFFFFFF, 3);
    const QByteArray name = trackName.toUtf8();
    appendVariableLength(track, 0);
    track.append("\xFF\x03", 2);
    appendVariableLength(track, static_cast<std::uint32_t>(name.size()));
    track.append(name);

    std::uint32_t now = 0;
    for (const TimedMidiMessage& message : messages) {
        const std::array<std::uint8_t, 3> bytes = midi::bytesOf(message.word);
        // Only channel messages belong in a track as short messages; no running status, which
        // some readers get wrong.
        if (message.tick < now || bytes[0] < midi::NoteOff || bytes[0] >= midi::SystemMessage)
            throw std::invalid_argument("a MIDI file's messages must be channel messages in time order");
        appendVariableLength(track, message.tick - now);
        now = message.tick;
        track.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(midi::messageLength(bytes[0])));
    }
    appendVariableLength(track, endTick > now ? endTick - now : 0);
    track.append("\xFF\x2F\x00", 3);

    QByteArray file("MThd", 4);
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);   // format 0: one track
    appendBigEndian(file, 1, 2);
    appendBigEndian(file, ticksPerQuarter & 0x7FFF, 2);
    file.append("MTrk", 4);
    appendBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.append(track);
    return file;
}

} // namespace platform
