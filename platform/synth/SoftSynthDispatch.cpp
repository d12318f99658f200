// The built-in synthesizer's messages: a MIDI short message as FluidSynth's call for it.
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoftSynthState.h"

namespace platform {

void SoftSynth::send(MidiWord word)
{
    if (!d->synth)
        return;
    const int data1 = midi::data1Of(word);
    const int data2 = midi::data2Of(word);
    const int channel = midi::channelIndexOf(word);
    fluid_synth_t* s = d->synth;

    switch (midi::kindOf(word)) {
    case midi::NoteOff: fluid_synth_noteoff(s, channel, data1); break;
    case midi::NoteOn:
        if (data2 == 0)
            fluid_synth_noteoff(s, channel, data1);
        else
            fluid_synth_noteon(s, channel, data1, data2);
        break;
    case midi::KeyPressure: fluid_synth_key_pressure(s, channel, data1, data2); break;
    case midi::ControlChange: fluid_synth_cc(s, channel, data1, data2); break;
    case midi::ProgramChange: fluid_synth_program_change(s, channel, data1); break;
    case midi::ChannelPressure: fluid_synth_channel_pressure(s, channel, data1); break;
    case midi::PitchBend: fluid_synth_pitch_bend(s, channel, data1 | (data2 << 7)); break;
    case midi::SystemMessage:
        // Of the system messages only Reset means anything to a synthesizer; clocks, song
        // position and the like are for sequencers. Data bytes without a status are dropped.
        if (midi::statusOf(word) == midi::SystemReset)
            fluid_synth_system_reset(s);
        break;
    default: break;
    }
}

} // namespace platform
