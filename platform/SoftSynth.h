#pragma once
// The General MIDI software synthesizer behind MIDI device 0, usable without an audio driver
// so that its output can be rendered offline and measured.
#include "platform/MidiService.h"
#include <QString>
#include <memory>

namespace platform {

class SoftSynth {
public:
    explicit SoftSynth(int sampleRate = 48000);
    ~SoftSynth();
    SoftSynth(const SoftSynth&) = delete;
    SoftSynth& operator=(const SoftSynth&) = delete;

    // The file that `path` names, or FluidSynth's default SoundFont when it is empty; false, with
    // the reason, when there is no such file that can be read.
    static bool findSoundFont(const QString& path, QString* file, QString* error = nullptr);

    // Loads a SoundFont with dynamic sample loading and without assigning presets to channels.
    bool loadSoundFont(const QString& path, QString* error = nullptr);
    void send(MidiWord word);                        // any short message, as MIDI 1.0 defines it
    void render(float* left, float* right, int frames);   // offline rendering, no audio driver
    int sampleRate() const;

    // Starts the desktop's audio (PulseAudio, then JACK, then ALSA); false when none opens.
    bool startAudio(QString* driverName = nullptr, QString* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
