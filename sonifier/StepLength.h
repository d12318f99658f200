#pragma once
// How long a sweep's steps last, exactly: the slider's whole milliseconds, or a tempo's note, which
// is seldom a whole number of anything (a sixteenth at 97.3 beats a minute is 154.16... ms). Times
// are counted from a sweep's start as a fraction, so that step 500 is due where 500 steps end and no
// rounding adds up along the sweep.
#include "sonifier/SoundOptions.h"

#include <chrono>
#include <cstdint>

struct StepLength {
    // `steps` steps last steps x num / den nanoseconds.
    std::int64_t num = 0;
    std::int64_t den = 1;

    // The nanoseconds from a sweep's start to the end of `steps` steps, rounded down.
    std::int64_t nanosecondsAfter(std::int64_t steps) const { return steps * num / den; }
    // The same at `parts` parts a step (the clock's pulses): part `part` of them.
    std::int64_t nanosecondsAfter(std::int64_t part, int parts) const { return part * num / (den * parts); }
    bool operator==(const StepLength&) const = default;
};

// A step of `stepDelay` whole milliseconds (the slider's), or the options' tempo's note.
StepLength StepLengthOf(int stepDelay, const SoundOptions& options);
// The quarter note's length at the options' tempo, in microseconds rounded (a MIDI file's Set
// Tempo); 0 without a tempo.
std::uint32_t MicrosecondsPerQuarter(const SoundOptions& options);

// Where a sweep's steps fall due on the steady clock: a whole number of steps from an origin, so
// that steps that are no whole number of milliseconds never drift. The length is given at every
// step: a new tempo or slider position counts from the step after the last one due.
class StepClock {
public:
    using Clock = std::chrono::steady_clock;
    explicit StepClock(Clock::time_point start) : origin_(start), due_(start) {}

    // The next step's due time, one `length` after the last. A step already more than its length
    // late when asked for (after a nested sweep or a stall) is due `now`, and the steps go on from
    // there instead of playing the missed notes in a burst.
    Clock::time_point advance(const StepLength& length, Clock::time_point now);
    // Part `part` of `parts` of the step that follows the last one due (a clock's pulses);
    // part `parts` is where the next step is due.
    Clock::time_point partDue(int part, int parts) const
    {
        return origin_ + std::chrono::nanoseconds(length_.nanosecondsAfter(steps_ * parts + part, parts));
    }

private:
    Clock::time_point origin_;
    Clock::time_point due_;
    std::int64_t steps_ = 0;
    StepLength length_{};
};
