#pragma once
// The door between the program and its sound module (platform/synth and platform/ports built as a
// module of their own, with FluidSynth, JACK, ALSA, PulseAudio and RtMidi behind it), so that
// those libraries load only when sound is first needed. The module hands out one table of our
// own functions; SoundLoader.cpp defines the functions of MidiService.h, SoundFontPresets.h,
// WaveFile.h (libsndfile) and the offline part of SoftSynth.h in the program by calling through it.
//
// A function added to MidiService.h (or to SoftSynth's offline part) reaches the program by a
// row here, the row filled in SoundModule.cpp, and a definition in SoundLoader.cpp that calls it;
// kModuleVersion goes up with every change to the table.
#include "platform/midi/MidiWord.h"
#include "platform/files/WaveFile.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoundFontPresets.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::sound {

constexpr int kModuleVersion = 2;
constexpr const char* kModuleFile = "zentrove-sound.so";
// The module's one exported symbol: a function returning the table.
constexpr const char* kModuleEntry = "zentrove_sound_module";

struct ModuleSynth;   // a SoftSynth inside the module, opaque to the program

struct SoundModule {
    int version;
    std::size_t size;   // sizeof(SoundModule) as the module was built

    // MidiService.h
    void (*setSoundFont)(const QString& path);
    QStringList (*midiOutputDevices)();
    MidiOutHandle (*openMidiOutput)(unsigned device);
    bool (*waitForMidiOutput)(MidiOutHandle port);
    void (*sendMidiMessage)(MidiOutHandle port, MidiWord word, MidiClock::time_point due);
    std::uint64_t (*lateMidiMessages)(MidiOutHandle port);
    MidiDrops (*droppedMidiMessages)(MidiOutHandle port);
    int (*findMidiOutput)(const QString& wanted, QString* error);
    unsigned (*addMidiOutputDevice)(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink);
    // MidiService.h: keeping time with a studio
    std::optional<TransportPosition> (*jackTransport)();
    void (*sendMidiMessageOnFrame)(MidiOutHandle port, MidiWord word, std::int64_t frame, MidiClock::time_point due);
    bool (*followMidiClock)(const QString& wanted, QString* error);
    bool (*takeClockMessage)(ClockMessage* message);

    // SoundFontPresets.h
    std::vector<SoundFontPreset> (*soundFontPresets)(const QString& path, QString* error);

    // WaveFile.h
    bool (*encodeWave16)(const std::vector<float>& interleaved, int channels, int sampleRate, QByteArray* wave,
                         QString* error);

    // SoftSynth.h, what renders offline
    bool (*findSoundFont)(const QString& path, QString* file, QString* error);
    ModuleSynth* (*newSynth)(int sampleRate);
    void (*deleteSynth)(ModuleSynth* synth);
    bool (*loadSoundFont)(ModuleSynth* synth, const QString& path, QString* error);
    void (*send)(ModuleSynth* synth, MidiWord word);
    void (*render)(ModuleSynth* synth, float* left, float* right, int frames);
    int (*sampleRate)(const ModuleSynth* synth);
    bool (*hasProgram)(const ModuleSynth* synth, int bank, int program);
    QString (*missingProgram)(const ModuleSynth* synth, int bank, int program);
};

} // namespace platform::sound
