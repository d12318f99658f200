#pragma once
// A MIDI clock's tempo and beat, followed as sound servers keep a stream's clock: each Timing
// Clock's time updates a delay-locked loop's estimate of the pulse's time and of the time between
// pulses, so that a clock sent with a millisecond of jitter gives steps that keep their length,
// while a change of tempo is followed within a beat.
#include "platform/midi/MidiWord.h"

#include <cstdint>

class ClockFollower {
public:
    static constexpr int PulsesPerQuarter = platform::midi::ClockPulsesPerQuarter;

    // Forgets the phase (a Start or Continue: the next pulse is the first of a run); the tempo
    // learnt is kept, as a clock that stopped goes on at the tempo it had.
    void restart();
    // A Timing Clock that came at `ns` on our clock. Returns the time the loop gives that pulse.
    std::int64_t pulse(std::int64_t ns);
    // Pulses since the restart, counted from 0 for the first.
    std::int64_t pulses() const { return pulses_; }
    bool knowsTempo() const { return nsPerPulse_ > 0; }
    double quartersPerMinute() const { return knowsTempo() ? 60e9 / (PulsesPerQuarter * nsPerPulse_) : 0; }
    double nsPerPulse() const { return nsPerPulse_; }
    // When the loop expects the next pulse: a step due on it can be sent ahead of it.
    std::int64_t nextPulseNs() const { return static_cast<std::int64_t>(nextNs_); }

private:
    double nsPerPulse_ = 0;   // the loop's period; 0 until two pulses have come
    double nextNs_ = 0;       // when the loop expects the next pulse
    double lastNs_ = 0;       // the last pulse, as measured
    std::int64_t pulses_ = -1;
    int learning_ = 0;        // pulses into a run whose tempo is still being learnt from their average
};
