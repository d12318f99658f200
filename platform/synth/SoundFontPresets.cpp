/*
 * Loads the SoundFont into a temporary FluidSynth synthesizer and walks its presets into a list.
 * The path is resolved first, then settings, synthesizer and font are set up in that order, each
 * step needing the one before. A failure returns an empty list, and `error` may be null.
 */
#include "platform/synth/SoundFontPresets.h"
#include "platform/synth/AudioLibs.h"
#include "platform/synth/SoftSynth.h"
#include "platform/text/OutsideText.h"

#include <fluidsynth.h>

#include <QFile>

namespace platform {

std::vector<SoundFontPreset> soundFontPresets(const QString& path, QString* error)
{
    std::vector<SoundFontPreset> presets;
    QString file;
    if (!SoftSynth::findSoundFont(path, &file, error))
        return presets;

    detail::prepareAudioLibraries();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) {
        if (error)
            *error = QStringLiteral("FluidSynth could not start");
        return presets;
    }
    // Only the preset headers are read; the samples stay on disk.
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    // Nothing is played here, so a few voices are enough.
    fluid_settings_setint(settings, "synth.polyphony", 16);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth) {
        detail::clearFluidSynthError();
        // The 0 leaves the channels' programs alone; resetting them would select presets of this
        // font and so load their samples.
        const int id = fluid_synth_sfload(synth, QFile::encodeName(file).constData(), 0);
        if (fluid_sfont_t* font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(synth, id)) {
            fluid_sfont_iteration_start(font);
            while (fluid_preset_t* preset = fluid_sfont_iteration_next(font)) {
                // Copied into a QString because the name belongs to the font, which goes with the
                // synthesizer.
                const char* name = fluid_preset_get_name(preset);
                presets.push_back({fluid_preset_get_banknum(preset), fluid_preset_get_num(preset),
                                   QString::fromLatin1(name ? name : "").trimmed()});
            }
        } else if (error) {
            *error = QStringLiteral("the SoundFont %1 could not be read%2").arg(Escaped(file), detail::soundFontLoadReason());
        }
        delete_fluid_synth(synth);
    } else if (error) {
        *error = QStringLiteral("FluidSynth could not create a synthesizer");
    }
    // Only after the synthesizer, which uses these settings while it lives.
    delete_fluid_settings(settings);
    return presets;
}

} // namespace platform
