// The built-in synthesizer's FluidSynth wrapper: the synthesizer and its settings, its
// SoundFont, and its offline rendering. Choosing instruments, sending messages and timed
// playing each have a file of their own beside this one.
#include "platform/synth/SoftSynth.h"
#include "platform/synth/AudioLibs.h"
#include "platform/synth/SoftSynthState.h"
#include "platform/text/OutsideText.h"

#include <QFileInfo>
#include <algorithm>

namespace platform {

SoftSynth::SoftSynth(int sampleRate) : d(std::make_unique<detail::SoftSynthState>())
{
    detail::prepareAudioLibraries();
    // FluidSynth accepts 8 to 96 kHz.
    d->sampleRate = std::clamp(sampleRate, 8000, 96000);
    d->settings = new_fluid_settings();
    if (!d->settings)
        return;
    fluid_settings_setnum(d->settings, "synth.sample-rate", d->sampleRate);
    // Only the samples of the presets that are actually selected are read, so a full General
    // MIDI SoundFont costs a few megabytes instead of its whole size.
    fluid_settings_setint(d->settings, "synth.dynamic-sample-loading", 1);
    // One thread at a time calls its API (the caller, then the audio output's, or the loader
    // while the audio thread leaves it alone), so FluidSynth's own lock stays out of the
    // real-time thread.
    fluid_settings_setint(d->settings, "synth.threadsafe-api", 0);
    d->synth = new_fluid_synth(d->settings);
}

SoftSynth::~SoftSynth()
{
    // The audio thread renders from the synth, so it goes first. A JACK driver whose server
    // stopped is left as it is: libjack may crash closing it.
    if (!detail::stopAudio(*d)) {
        d.release();   // its callback may still name us
        return;
    }
    if (d->synth)
        delete_fluid_synth(d->synth);
    if (d->warmer)
        delete_fluid_synth(d->warmer);
    if (d->settings)
        delete_fluid_settings(d->settings);
}

bool SoftSynth::findSoundFont(const QString& path, QString* file, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString found = path;
    if (found.isEmpty()) {
        fluid_settings_t* settings = new_fluid_settings();
        char* fallback = nullptr;
        if (settings && fluid_settings_dupstr(settings, "synth.default-soundfont", &fallback) == FLUID_OK
            && fallback) {
            found = QString::fromLocal8Bit(fallback);
            fluid_free(fallback);
        }
        if (settings)
            delete_fluid_settings(settings);
    }
    if (found.isEmpty())
        return fail(QStringLiteral("no SoundFont was given and FluidSynth knows no default one"));
    const QFileInfo info(found);
    if (!info.exists())
        return fail(QStringLiteral("the SoundFont %1 is missing").arg(Escaped(found)));
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("the SoundFont %1 cannot be read").arg(Escaped(found)));
    *file = found;
    return true;
}

bool SoftSynth::loadSoundFont(const QString& path, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!d->synth)
        return fail(QStringLiteral("FluidSynth could not create a synthesizer"));
    QString file;
    if (!findSoundFont(path, &file, error))
        return false;

    detail::clearFluidSynthError();
    // reset_presets = 0: channels get their preset (and its samples) from Program Change only.
    if (fluid_synth_sfload(d->synth, QFile::encodeName(file).constData(), 0) == FLUID_FAILED)
        return fail(QStringLiteral("the SoundFont %1 could not be loaded%2").arg(Escaped(file), detail::soundFontLoadReason()));
    d->soundFontFiles.push_back(QFile::encodeName(file));
    // Noted now, while no audio thread plays, for hasProgram() to answer from any thread.
    for (int i = 0; i < fluid_synth_sfcount(d->synth); ++i) {
        fluid_sfont_t* font = fluid_synth_get_sfont(d->synth, i);
        for (int program = 0; program < 128; ++program) {
            if (fluid_sfont_get_preset(font, 0, program))
                d->bank0.set(std::size_t(program));
            if (fluid_sfont_get_preset(font, 128, program))
                d->bank128.set(std::size_t(program));
        }
    }
    return true;
}

void SoftSynth::render(float* left, float* right, int frames)
{
    if (!d->synth || !left || !right || frames <= 0)
        return;
    fluid_synth_write_float(d->synth, frames, left, 0, 1, right, 0, 1);
}

int SoftSynth::sampleRate() const
{
    return d->sampleRate;
}

} // namespace platform
