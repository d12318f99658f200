#pragma once
// The built-in synthesizer's private header, included by its own files alone: the state behind
// SoftSynth's pointer, and the calls between its parts. It is shared by the FluidSynth wrapper
// (SoftSynth.cpp), loading instruments while the audio plays (SoftSynthInstruments.cpp), the
// messages (SoftSynthDispatch.cpp), the timed playing (SoftSynthTimedRender.cpp), the PulseAudio
// output (PulseOutput.cpp), and the choice of an output, the fallback from one to the next and
// the restart (AudioOutput.cpp).
#include "platform/synth/AudioClock.h"
#include "platform/midi/MidiSchedule.h"
#include "platform/synth/SoftSynth.h"

#include <fluidsynth.h>

#include <QByteArray>

#include <array>
#include <atomic>
#include <bitset>
#include <limits>
#include <thread>
#include <utility>
#include <vector>


namespace platform {

namespace detail {
struct PulseStream;   // PulseOutput.cpp
}

// Handed to FluidSynth's JACK and ALSA drivers: a driver given up on as dead keeps its
// generation, so that it renders nothing should it ever call again.
struct DriverCallback {
    SoftSynth* owner;
    detail::SoftSynthState* state;
    unsigned generation;
};

namespace detail {

// All that a SoftSynth keeps.
struct SoftSynthState {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int sampleRate = 48000;
    std::bitset<128> bank0, bank128;   // the instruments the SoundFonts have
    std::bitset<128> ready0, ready128; // those whose samples are loaded for good (loader's)
    std::vector<QByteArray> soundFontFiles;
    // The loader's own synthesizer, which never plays: it reads an instrument's samples into
    // FluidSynth's process-wide sample cache, so that loading them into the playing one, while
    // its audio thread holds its messages back, is a look-up instead of reading a file.
    fluid_synth_t* warmer = nullptr;

    // The audio output: our own PulseAudio stream, or FluidSynth's driver for JACK or ALSA.
    QString driverName;
    detail::PulseStream* pulse = nullptr;
    std::thread pulseThread;
    std::atomic<bool> pulseStop{false};
    std::atomic<bool> pulseFailed{false};
    fluid_audio_driver_t* driver = nullptr;
    DriverCallback* driverCallback = nullptr;
    // JACK drivers whose server stopped under them: libjack may crash closing them, so they
    // are left as they are, one for each time a server stopped.
    std::vector<std::pair<fluid_audio_driver_t*, DriverCallback*>> abandoned;
    std::atomic<unsigned> generation{0};
    std::atomic<std::int64_t> lastCallbackNs{0};
    std::atomic<int> renderRate{48000};
    bool audioWanted = false;   // started once: an output that is gone is missed

    // Timed playing, touched by the audio thread alone once it runs.
    detail::MidiSchedule schedule;
    detail::AudioClock clock;
    std::uint64_t framesDone = 0;
    std::atomic<bool> freshStream{true};   // set by whoever opens an output, taken by the audio thread
    // Once the output tells when its frames are heard, the clock follows that alone, less a
    // constant: how far ahead of the moment it is rendered a frame is heard, nearly the most
    // that the first few words said, so that a message on time still finds its frame unrendered.
    int heardWords = 0;
    std::array<std::int64_t, 8> heardAhead{};
    std::int64_t heardAheadNs = 0;
    std::atomic<std::uint64_t> late{0}, tooLate{0};

    // Who calls FluidSynth's API (messages, loading an instrument): the audio thread, or the
    // loader while the audio thread keeps rendering (FluidSynth renders beside its API, but its
    // API takes one caller at a time). Both flags sequentially consistent: Dekker's exclusion,
    // in which the audio thread never waits but holds its messages back.
    std::atomic<bool> loaderWantsApi{false};
    std::atomic<bool> audioInApi{false};
    // Until when (MidiClock ns) the audio thread has no message to play: the loader's moment.
    std::atomic<std::int64_t> quietUntilNs{std::numeric_limits<std::int64_t>::max()};
};

// AudioOutput.cpp: false when the output had to be left running (a JACK server that stopped).
bool stopAudio(SoftSynthState& d);
// PulseOutput.cpp: opens the stream on a thread of its own that renders into it.
bool openPulse(SoftSynth* owner, SoftSynthState& d, QString* why);
void closePulse(SoftSynthState& d);
} // namespace detail

} // namespace platform
