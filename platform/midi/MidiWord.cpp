#include "platform/midi/MidiWord.h"

namespace platform::midi {

std::size_t messageLength(unsigned statusByte)
{
    if (statusByte < 0x80)
        return 0;                                   // a data byte: no running status in a word
    if (statusByte < 0xF0)
        return (statusByte & 0xE0) == 0xC0 ? 2 : 3; // program change, channel pressure: 2
    switch (statusByte) {
    case 0xF1: case 0xF3: return 2;                 // time code quarter frame, song select
    case 0xF2: return 3;                            // song position
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
    default: return 0;                              // SysEx and the undefined ones
    }
}

} // namespace platform::midi
