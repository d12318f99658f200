#pragma once
// The sweep of a row as it sounds: the built-in synthesizer rendering its notes offline, a piece
// at a time, every note on its very sample, then the decay until it stays below -80 dBFS (10 s at
// most). The WAV export takes it whole; a video takes it as its frames go. The synthesizers it
// takes render side by side on threads of their own.
#include "sonifier/StepLength.h"
#include "sonifier/SweepScore.h"

#include <cstddef>
#include <memory>
#include <vector>

// Everything the rendering needs, taken from the grid and the sound options on the window's
// thread, so that the rendering itself can run on any thread.
struct WaveJob {
    std::vector<ScoreNote> notes;
    StepLength step;
    std::vector<ChannelProgram> programs;   // what each channel of the notes plays
};

// Raises the error a SweepSound with these programs would raise (no SoundFont, or one without an
// instrument), for work that comes before the sound to say it first.
void CheckSweepSound(const std::vector<ChannelProgram>& programs);

class SweepSound {
public:
    static constexpr int Rate = 48000;   // frames a second, stereo

    // Raises an error naming what is missing when there is no SoundFont to play, or it lacks the
    // job's instrument.
    explicit SweepSound(const WaveJob& job);
    ~SweepSound();
    SweepSound(const SweepSound&) = delete;
    SweepSound& operator=(const SweepSound&) = delete;

    // The next frames of the sound, at most `frames` of them, in `left` and `right`; 0 once it
    // has ended. Frame 0 is the sweep's start: a column's note sounds (column + 1) steps after it.
    std::size_t next(std::size_t frames, std::vector<float>& left, std::vector<float>& right);
    // The share of the work done, 0..1.
    double progress() const;
    // The frames the sound has at least: up to its last column or Note Off; its decay comes after.
    std::size_t framesAtLeast() const { return notesEnd_; }

private:
    void renderAhead();

    struct Lanes;
    std::unique_ptr<Lanes> lanes_;
    std::size_t origin_ = 0;     // the next frame handed out
    std::size_t notesEnd_ = 0;   // the frame of the last column or Note Off
    std::size_t decayEnd_ = 0;
    std::size_t end_ = 0;        // where the sound ends, once known; else 0
    // The mix rendered ahead, from mixOrigin_, and the loudest sample of the decay's current block.
    std::vector<float> mixLeft_, mixRight_;
    std::size_t mixOrigin_ = 0;
    float decayPeak_ = 0;
};
