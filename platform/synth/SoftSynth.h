#pragma once
// The General MIDI software synthesizer behind MIDI device 0, usable without an audio driver
// so that its output can be rendered offline and measured.
#include "platform/midi/MidiWord.h"
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

namespace detail {
struct SoftSynthState;   // SoftSynthState.h: seen by the synthesizer's own files alone
}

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

    // Whether the loaded SoundFonts have an instrument for `program` in `bank`.
    bool hasProgram(int bank, int program) const;
    // Empty when they have; else the sentence that names the SoundFont and what it lacks: "the
    // SoundFont F has no instrument for program 12 (Marimba) in bank 0", bank 128's a drum kit.
    QString missingProgram(int bank, int program) const;
    // Loads the samples of `program` in `bank` for good, so that a Program Change to it costs
    // the audio thread nothing. From one thread other than the audio output's (blocks for the
    // reading, and for a moment without messages to play); false when there is no such
    // instrument.
    bool prepareProgram(int bank, int program);
    // What prepareProgram() needs the first time (reading the SoundFont's directory once more),
    // done beforehand on the same thread so that the first instrument change is as quick.
    void prepareInstrumentLoading();
    bool programPrepared(int bank, int program) const;

    // Starts the desktop's audio (PulseAudio, then JACK, then ALSA); false when none opens.
    // From then on the audio output's thread renders, and messages go through schedule().
    bool startAudio(QString* driverName = nullptr, QString* error = nullptr);
    // True once a started audio output has died (its sound server stopped or restarted).
    bool audioStopped() const;
    // Opens the audio output again after it died; false while no sound server answers.
    bool restartAudio(QString* driverName = nullptr, QString* error = nullptr);

    // Timed playing. schedule() takes messages from one sending thread at a time and never
    // blocks; false when the queue is full (the audio output takes nothing) and it was dropped.
    // renderTimed() renders the next `frames` as the audio output does when called at `now`:
    // each message starts at the sample of its due time plus latency(), or at once when it
    // came later than that. A default `due` counts as due when scheduled.
    // An output that knows when its sound is heard (a sound server's own account of the
    // stream) also tells that `frame`, counted from the stream's first, sounds at `timeNs` on
    // MidiClock; from the first such word on, the moments of the calls no longer steer.
    struct Heard {
        std::uint64_t frame;
        std::int64_t timeNs;
    };
    bool schedule(MidiWord word, MidiClock::time_point due);
    void renderTimed(float* left, float* right, int frames, MidiClock::time_point now,
                     const Heard* heard = nullptr);
    // The constant latency when the output renders `frames` at a time: one such buffer, so
    // that a message sent on time is always in before its buffer is rendered, plus 10 ms for
    // the sending thread's usual lateness.
    static std::chrono::nanoseconds latency(int frames, int sampleRate);
    // Timed messages that came too late and played at once.
    std::uint64_t lateMessages() const;
    // A Note On that would sound later than this after its time (after an outage, a stall) is
    // dropped instead: a cluster of old notes is worse than silence. Other messages still apply.
    static constexpr std::chrono::milliseconds kMaxLateness{100};
    // Dropped: Note Ons later than kMaxLateness, and messages schedule() refused.
    std::uint64_t tooLateMessages() const;
    std::uint64_t refusedMessages() const;

private:
    std::unique_ptr<detail::SoftSynthState> d;
};

} // namespace platform
