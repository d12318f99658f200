// The built-in synthesizer's instruments: which ones its SoundFonts have, and loading one for
// good while the audio thread plays, which the loader does only while the audio thread holds
// its messages back (the other half of the exclusion is in SoftSynthTimedRender.cpp).
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoftSynthState.h"
#include "platform/text/OutsideText.h"

#include <QFile>
#include <thread>

namespace platform {

using namespace std::chrono_literals;

namespace {

// General MIDI's names of the programs in bank 0, for naming one that a SoundFont lacks.
constexpr const char* GeneralMidiPrograms[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

} // namespace

bool SoftSynth::hasProgram(int bank, int program) const
{
    if (program < 0 || program > 127 || (bank != 0 && bank != 128))
        return false;
    return (bank == 0 ? d->bank0 : d->bank128).test(std::size_t(program));
}

QString SoftSynth::missingProgram(int bank, int program) const
{
    if (hasProgram(bank, program))
        return {};
    if (d->soundFontFiles.empty())
        return QStringLiteral("no SoundFont is loaded");
    // One arg() for all, so that a "%2" in the file's name stays as it is.
    const QString soundFont = Escaped(QFile::decodeName(d->soundFontFiles.front()));
    if (bank == 128)
        return QStringLiteral("the SoundFont %1 has no drum kit for program %2 in bank 128")
            .arg(soundFont, QString::number(program));
    const bool named = bank == 0 && program >= 0 && program < 128;
    return QStringLiteral("the SoundFont %1 has no instrument for program %2%3 in bank %4")
        .arg(soundFont, QString::number(program),
             named ? QStringLiteral(" (%1)").arg(QLatin1String(GeneralMidiPrograms[program])) : QString(),
             QString::number(bank));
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
