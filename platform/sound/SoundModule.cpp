// The sound module's entry: the table of SoundModule.h filled with the real functions. Only
// zentrove_sound_module is exported; everything else in the module stays inside it.
#include "platform/sound/SoundModule.h"
#include "platform/files/WaveFile.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoundFontPresets.h"

namespace {

using platform::SoftSynth;
using platform::sound::ModuleSynth;

// The handle is the SoftSynth's own address under another type, so this cast is valid only for
// pointers that came from this table's newSynth row.
SoftSynth* synthOf(ModuleSynth* synth)
{
    return reinterpret_cast<SoftSynth*>(synth);
}

// Keeps the const that sampleRate, hasProgram and missingProgram receive; the overload above would
// not accept their handle.
const SoftSynth* synthOf(const ModuleSynth* synth)
{
    return reinterpret_cast<const SoftSynth*>(synth);
}

// Rows are matched to SoundModule by position, so both must keep one order. The loader compares
// version and size before it calls any row. Swapping two rows leaves the size unchanged, so only
// the version reveals it. The lambdas capture nothing, since only then do they convert to plain
// function pointers.
constexpr platform::sound::SoundModule kTable{
    platform::sound::kModuleVersion,
    sizeof(platform::sound::SoundModule),
    platform::setSoundFont,
    platform::midiOutputDevices,
    platform::openMidiOutput,
    platform::waitForMidiOutput,
    platform::sendMidiMessage,
    platform::lateMidiMessages,
    platform::droppedMidiMessages,
    platform::findMidiOutput,
    [](const QString& name, std::function<void(platform::MidiWord, platform::MidiClock::time_point)> sink) {
        // A sink taking word and time selects the overload that passes on the due time.
        return platform::addMidiOutputDevice(name, std::move(sink));
    },
    platform::jackTransport,
    platform::sendMidiMessageOnFrame,
    platform::followMidiClock,
    platform::takeClockMessage,
    platform::soundFontPresets,
    platform::encodeWave16,
    SoftSynth::findSoundFont,
    [](int sampleRate) { return reinterpret_cast<ModuleSynth*>(new SoftSynth(sampleRate)); },
    [](ModuleSynth* synth) { delete synthOf(synth); },
    [](ModuleSynth* synth, const QString& path, QString* error) { return synthOf(synth)->loadSoundFont(path, error); },
    [](ModuleSynth* synth, platform::MidiWord word) { synthOf(synth)->send(word); },
    [](ModuleSynth* synth, float* left, float* right, int frames) { synthOf(synth)->render(left, right, frames); },
    [](const ModuleSynth* synth) { return synthOf(synth)->sampleRate(); },
    [](const ModuleSynth* synth, int bank, int program) { return synthOf(synth)->hasProgram(bank, program); },
    [](const ModuleSynth* synth, int bank, int program) { return synthOf(synth)->missingProgram(bank, program); },
};

} // namespace

// C linkage keeps the name unmangled, so it must equal kModuleEntry, by which the loader looks it
// up.
extern "C" __attribute__((visibility("default"))) const void* zentrove_sound_module()
{
    // The table is static: callers share it and must not free it.
    return &kTable;
}
