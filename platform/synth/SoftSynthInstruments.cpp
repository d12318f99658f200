// The built-in synthesizer's instruments: which ones its SoundFonts have, and loading one for
// good while the audio thread plays, which the loader does only while the audio thread holds
// its messages back (the other half of the exclusion is in SoftSynthTimedRender.cpp).
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoftSynthState.h"

#include <thread>

namespace platform {

using namespace std::chrono_literals;

bool SoftSynth::hasProgram(int bank, int program) const
{
    if (program < 0 || program > 127 || (bank != 0 && bank != 128))
        return false;
    return (bank == 0 ? d->bank0 : d->bank128).test(std::size_t(program));
}

bool SoftSynth::programPrepared(int bank, int program) const
{
    if (!hasProgram(bank, program))
        return false;
    return (bank == 0 ? d->ready0 : d->ready128).test(std::size_t(program));
}

void SoftSynth::prepareInstrumentLoading()
{
    if (d->warmer || !d->settings || !(d->warmer = new_fluid_synth(d->settings)))
        return;
    for (const QByteArray& file : d->soundFontFiles)
        fluid_synth_sfload(d->warmer, file.constData(), 0);
}

bool SoftSynth::prepareProgram(int bank, int program)
{
    if (!d->synth || !hasProgram(bank, program))
        return false;
    if (programPrepared(bank, program))
        return true;
    detail::SoftSynthState& m = *d;
    // Before the audio starts nothing waits for the playing synthesizer: it reads the samples itself.
    const bool playing = m.pulse || m.driver;
    if (playing)
        prepareInstrumentLoading();
    if (playing && m.warmer) {
        for (int i = 0; i < fluid_synth_sfcount(m.warmer); ++i) {
            fluid_sfont_t* font = fluid_synth_get_sfont(m.warmer, i);
            if (font && fluid_sfont_get_preset(font, bank, program)) {
                fluid_synth_pin_preset(m.warmer, fluid_sfont_get_id(font), bank, program);
                break;
            }
        }
    }
    // The audio thread's quietest moment: wait (a little) for a gap between its messages, so
    // that what it holds back while we read is nothing, or close to it.
    const auto deadline = MidiClock::now() + 40ms;
    while (MidiClock::now() < deadline
           && m.quietUntilNs.load() - detail::nanosecondsOf(MidiClock::now()) < std::chrono::nanoseconds(15ms).count())
        std::this_thread::sleep_for(1ms);
    m.loaderWantsApi.store(true);
    while (m.audioInApi.load())
        std::this_thread::yield();   // it leaves within one piece's messages
    // Pinned samples stay loaded whatever the channels select, so that selecting the preset on
    // the audio thread only counts, and leaving it later frees nothing there either.
    bool pinned = false;
    for (int i = 0; i < fluid_synth_sfcount(m.synth); ++i) {
        fluid_sfont_t* font = fluid_synth_get_sfont(m.synth, i);
        if (font && fluid_sfont_get_preset(font, bank, program)
            && fluid_synth_pin_preset(m.synth, fluid_sfont_get_id(font), bank, program) == FLUID_OK) {
            pinned = true;
            break;   // the first SoundFont that has it is the one a Program Change selects
        }
    }
    m.loaderWantsApi.store(false);
    if (pinned)
        (bank == 0 ? m.ready0 : m.ready128).set(std::size_t(program));
    return pinned;
}

} // namespace platform
