#include "platform/SoftSynth.h"
#include "platform/AudioLibs.h"

#include <fluidsynth.h>

#include <QFileInfo>
#include <algorithm>

namespace platform {

struct SoftSynth::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    QString driverName;
    int sampleRate = 48000;
};

SoftSynth::SoftSynth(int sampleRate) : d(std::make_unique<Impl>())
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
    d->synth = new_fluid_synth(d->settings);
}

SoftSynth::~SoftSynth()
{
    // The driver's thread renders from the synth, so it goes first.
    if (d->driver)
        delete_fluid_audio_driver(d->driver);
    if (d->synth)
        delete_fluid_synth(d->synth);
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
        return fail(QStringLiteral("the SoundFont %1 is missing").arg(found));
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("the SoundFont %1 cannot be read").arg(found));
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
    if (fluid_synth_sfload(d->synth, QFile::encodeName(file).constData(), 0) == FLUID_FAILED) {
        const std::string why = detail::lastFluidSynthError();
        return fail(QStringLiteral("the SoundFont %1 could not be loaded%2")
                        .arg(file, why.empty() ? QString()
                                               : QStringLiteral(" (%1)").arg(QString::fromStdString(why))));
    }
    return true;
}

void SoftSynth::send(MidiWord word)
{
    if (!d->synth)
        return;
    const int status = static_cast<int>(word & 0xFF);
    const int data1 = static_cast<int>((word >> 8) & 0x7F);
    const int data2 = static_cast<int>((word >> 16) & 0x7F);
    const int channel = status & 0x0F;
    fluid_synth_t* s = d->synth;

    switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(s, channel, data1); break;
    case 0x90:
        if (data2 == 0)
            fluid_synth_noteoff(s, channel, data1);
        else
            fluid_synth_noteon(s, channel, data1, data2);
        break;
    case 0xA0: fluid_synth_key_pressure(s, channel, data1, data2); break;
    case 0xB0: fluid_synth_cc(s, channel, data1, data2); break;
    case 0xC0: fluid_synth_program_change(s, channel, data1); break;
    case 0xD0: fluid_synth_channel_pressure(s, channel, data1); break;
    case 0xE0: fluid_synth_pitch_bend(s, channel, data1 | (data2 << 7)); break;
    case 0xF0:
        // Of the system messages only Reset means anything to a synthesizer; clocks, song
        // position and the like are for sequencers. Data bytes without a status are dropped.
        if (status == 0xFF)
            fluid_synth_system_reset(s);
        break;
    default: break;
    }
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

bool SoftSynth::startAudio(QString* driverName, QString* error)
{
    if (d->driver) {
        if (driverName)
            *driverName = d->driverName;
        return true;
    }
    if (!d->synth) {
        if (error)
            *error = QStringLiteral("FluidSynth could not create a synthesizer");
        return false;
    }

    // Buffers. PulseAudio: FluidSynth asks the server for a target buffer of one period, and the
    // default 64 frames (1.3 ms) underruns. 1024 frames at 48 kHz buffer 21 ms; a message waits
    // at most one more period to be rendered, so it reaches the sound server 21-43 ms later,
    // which nobody hears as late for a marimba. ALSA: 4 periods of 256 frames, 21-27 ms.
    // JACK: the server's period decides; the figures given here go unused.
    struct Driver {
        const char* id;
        const char* label;
        int periodSize;
        int periods;
    };
    static constexpr Driver drivers[] = {
        {"pulseaudio", "PulseAudio", 1024, 2},
        {"jack", "JACK", 1024, 2},
        {"alsa", "ALSA", 256, 4},
    };
    fluid_settings_setint(d->settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(d->settings, "audio.jack.id", detail::jackClientName("synth").c_str());

    QStringList failures;
    for (const Driver& driver : drivers) {
        if (fluid_settings_setstr(d->settings, "audio.driver", driver.id) != FLUID_OK) {
            failures << QStringLiteral("%1: not built into FluidSynth").arg(driver.label);
            continue;
        }
        fluid_settings_setint(d->settings, "audio.period-size", driver.periodSize);
        fluid_settings_setint(d->settings, "audio.periods", driver.periods);
        detail::clearFluidSynthError();
        d->driver = new_fluid_audio_driver(d->settings, d->synth);
        if (d->driver) {
            d->driverName = QString::fromLatin1(driver.label);
            if (driverName)
                *driverName = d->driverName;
            return true;
        }
        const std::string why = detail::lastFluidSynthError();
        failures << QStringLiteral("%1: %2").arg(driver.label,
                                                 why.empty() ? QStringLiteral("failed")
                                                             : QString::fromStdString(why));
    }
    if (error)
        *error = failures.join(QStringLiteral("; "));
    return false;
}

} // namespace platform
