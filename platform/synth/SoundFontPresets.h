#pragma once
// The presets a SoundFont offers, by bank, program and name, read without loading its samples.
#include <QString>
#include <vector>

namespace platform {

struct SoundFontPreset {
    int bank = 0;
    int program = 0;
    QString name;
};

// The presets of the SoundFont at `path` (FluidSynth's default one when empty), in the file's
// order. Empty, with the reason in `error`, when there is no such SoundFont or it cannot be read.
std::vector<SoundFontPreset> soundFontPresets(const QString& path, QString* error = nullptr);

} // namespace platform
