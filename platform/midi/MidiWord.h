#pragma once
// The MIDI 1.0 vocabulary every part of the program speaks: a short message as one word, the
// clock of due times, the status bytes we send and the length of a message.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

// A MIDI 1.0 short message as one word: status in the low byte, then data 1, then data 2.
using MidiWord = std::uint32_t;
// The clock of due times: the program's monotonic clock.
using MidiClock = std::chrono::steady_clock;

namespace midi {

// Channel messages: the kind in the high nibble, the channel index (0..15) in the low one.
inline constexpr int NoteOff = 0x80;
inline constexpr int NoteOn = 0x90;
inline constexpr int KeyPressure = 0xA0;
inline constexpr int ControlChange = 0xB0;
inline constexpr int ProgramChange = 0xC0;
inline constexpr int ChannelPressure = 0xD0;
inline constexpr int PitchBend = 0xE0;
inline constexpr int SystemMessage = 0xF0;
inline constexpr int SystemReset = 0xFF;
// System messages that keep time: where the song stands (in sixteenths, 14 bits), and the clock,
// 24 Timing Clocks a quarter note between a Start (or a Continue) and a Stop.
inline constexpr int SongPositionPointer = 0xF2;
inline constexpr int TimingClock = 0xF8;
inline constexpr int ClockStart = 0xFA;
inline constexpr int ClockContinue = 0xFB;
inline constexpr int ClockStop = 0xFC;
inline constexpr int ClockPulsesPerQuarter = 24;
constexpr bool isClockMessage(int statusByte)
{
    return statusByte == TimingClock || statusByte == ClockStart || statusByte == ClockContinue || statusByte == ClockStop;
}
// Controller numbers.
inline constexpr int AllNotesOff = 123;
// A Note Off's "no particular release velocity".
inline constexpr int DefaultReleaseVelocity = 64;

// The status byte of `kind` on `channel` (1..16).
constexpr int status(int kind, int channel) { return kind | (channel - 1); }

// The word of a message from its bytes.
constexpr MidiWord word(int statusByte, int data1 = 0, int data2 = 0)
{
    return static_cast<MidiWord>(statusByte | data1 << 8 | data2 << 16);
}

constexpr int statusOf(MidiWord w) { return static_cast<int>(w & 0xFF); }
// The kind of a channel message (NoteOn, ProgramChange, ...), or SystemMessage.
constexpr int kindOf(MidiWord w) { return static_cast<int>(w & 0xF0); }
constexpr int channelIndexOf(MidiWord w) { return static_cast<int>(w & 0x0F); }
constexpr int data1Of(MidiWord w) { return static_cast<int>(w >> 8 & 0x7F); }
constexpr int data2Of(MidiWord w) { return static_cast<int>(w >> 16 & 0x7F); }
// The three bytes of the word, in the order they go out; messageLength() tells how many count.
constexpr std::array<std::uint8_t, 3> bytesOf(MidiWord w)
{
    return {static_cast<std::uint8_t>(statusOf(w)), static_cast<std::uint8_t>(data1Of(w)),
            static_cast<std::uint8_t>(data2Of(w))};
}

// General MIDI's drums play on channel 10, whose Program Changes choose from bank 128.
inline constexpr int DrumChannelIndex = 9;
constexpr bool isProgramChange(MidiWord w) { return kindOf(w) == ProgramChange; }
constexpr int programOf(MidiWord w) { return data1Of(w); }
constexpr int programBankOf(MidiWord w) { return channelIndexOf(w) == DrumChannelIndex ? 128 : 0; }
// A Note On with velocity 0 is a Note Off.
constexpr bool isSoundingNoteOn(MidiWord w) { return kindOf(w) == NoteOn && data2Of(w) != 0; }

// The length MIDI 1.0 gives a message with this status; 0 for what is not a short message.
std::size_t messageLength(unsigned statusByte);

} // namespace midi
} // namespace platform
