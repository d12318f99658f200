/*
 * Holds a step's length as a fraction and works out each due time afresh from an origin and a step
 * count, not from the previous due time.
 */
#include "sonifier/StepLength.h"

#include <cmath>

StepLength StepLengthOf(int stepDelay, const SoundOptions& options)
{
    if (options.tempoTenths == 0)
        return {std::int64_t{stepDelay} * 1'000'000, 1};
    // A quarter lasts 60 s / BPM = 600 s / tenths; a step is 1 / StepsPerQuarter of that.
    return {600'000'000'000, std::int64_t{options.tempoTenths} * StepsPerQuarter(options.stepNote)};
}

std::uint32_t MicrosecondsPerQuarter(const SoundOptions& options)
{
    if (options.tempoTenths == 0)
        return 0;
    // Adding half the divisor rounds to nearest: 973 tenths gives 616650, where plain division
    // gives 616649.
    return static_cast<std::uint32_t>((600'000'000LL + options.tempoTenths / 2) / options.tempoTenths);
}

StepClock::Clock::time_point StepClock::advance(const StepLength& length, Clock::time_point now)
{
    // Steps already counted must not be multiplied by the new length, which would shift times
    // already given out.
    if (length != length_) {
        origin_ = due_;
        steps_ = 0;
        length_ = length;
    }
    ++steps_;
    const std::int64_t before = length.nanosecondsAfter(steps_ - 1);
    const std::int64_t after = length.nanosecondsAfter(steps_);
    due_ = origin_ + std::chrono::nanoseconds(after);
    // Exactly one length late still keeps the grid.
    if (now - due_ > std::chrono::nanoseconds(after - before)) {
        origin_ = now;
        steps_ = 0;
        due_ = now;
    }
    return due_;
}
