#include "sonifier/ClockFollower.h"

#include <algorithm>
#include <cmath>

namespace {

// The loop's natural frequency, in radians a pulse: fast enough to follow a new tempo within a
// beat (24 pulses), slow enough that a millisecond of jitter moves a step by a fraction of one.
constexpr double Omega = 0.1;
constexpr double OffsetGain = 1.41421356237 * Omega;   // critically damped: b = sqrt 2 w, c = w^2
constexpr double PeriodGain = Omega * Omega;
// A pulse further off the loop than this many periods is a clock that jumped (a new tempo far
// from the old, a pause): the loop starts afresh from it.
constexpr double LostPeriods = 0.5;

} // namespace

void ClockFollower::restart()
{
    pulses_ = -1;
    learning_ = 0;
}

std::int64_t ClockFollower::pulse(std::int64_t ns)
{
    const double at = double(ns);
    ++pulses_;
    if (pulses_ == 0 || nsPerPulse_ <= 0) {
        // The first pulse of a run: its own time; with a second, the period between them.
        if (pulses_ > 0)
            nsPerPulse_ = at - lastNs_;
        lastNs_ = at;
        nextNs_ = at + nsPerPulse_;
        learning_ = 1;
        return ns;
    }
    double error = at - nextNs_;
    if (std::abs(error) > LostPeriods * nsPerPulse_ && learning_ > 4) {
        // Far off: the period is measured afresh from this pulse on.
        nsPerPulse_ = std::max(at - lastNs_, 1.0);
        learning_ = 1;
        error = 0;
        nextNs_ = at;
    }
    lastNs_ = at;
    // While a run is young its pulses are averaged (the gains of the first pulses' mean), then the
    // loop's own gains hold.
    ++learning_;
    const double average = 1.0 / learning_;
    const double offsetGain = std::max(OffsetGain, average);
    const double periodGain = std::max(PeriodGain, average * average);
    const double filtered = nextNs_ + offsetGain * error;
    nsPerPulse_ += periodGain * error;
    nextNs_ = filtered + nsPerPulse_;
    return std::llround(filtered);
}
