#include "platform/synth/AudioClock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::detail {
namespace {

// A report this far off the estimate is a stall, unless the next ones agree: then the stream
// has really moved (the server played silence for a piece that came late) and the offset is
// taken afresh at once, a step rather than a slide of a few seconds.
constexpr double kStrayNs = 4e6;
constexpr int kStraysToMove = 3;
// A rate learnt over this long from a playing stream still holds after it moved.
constexpr double kSettledSeconds = 5;
// No card runs further off than this; a rate beyond it is noise.
constexpr double kMaxRateError = 1e-3;
// What one report may tell the loop: a report a few milliseconds late (a thread that waited for
// the CPU) would otherwise bend the rate for seconds.
constexpr double kErrorLimitNs = 2e6;

} // namespace

AudioClock::AudioClock(double sampleRate, double bandwidthHz)
{
    reset(sampleRate, bandwidthHz);
}

void AudioClock::reset(double sampleRate, double bandwidthHz)
{
    bandwidthHz_ = bandwidthHz;
    nominalNsPerFrame_ = 1e9 / std::max(sampleRate, 1.0);
    nsPerFrame_ = nominalNsPerFrame_;
    reports_ = 0;
    strayReports_ = 0;
}

void AudioClock::report(std::uint64_t frame, std::int64_t timeNs)
{
    if (reports_ == 0 || frame < baseFrame_) {
        epochNs_ = timeNs;
        baseNs_ = 0;
        baseFrame_ = frame;
        startFrame_ = frame;
        reports_ = 1;
        return;
    }
    const double frames = static_cast<double>(frame - baseFrame_);
    const double predicted = baseNs_ + frames * nsPerFrame_;
    const double error = static_cast<double>(timeNs - epochNs_) - predicted;
    if (std::abs(error) > kStrayNs) {
        if (++strayReports_ < kStraysToMove)
            return;
        // Learnt afresh. The rate too when it had not settled: what the reports said while the
        // stream stood (a server that had not started playing it) was no rate at all.
        if (static_cast<double>(frame - startFrame_) * nominalNsPerFrame_ < kSettledSeconds * 1e9)
            nsPerFrame_ = nominalNsPerFrame_;
        baseNs_ = static_cast<double>(timeNs - epochNs_);
        baseFrame_ = frame;
        startFrame_ = frame;
        reports_ = 1;
        strayReports_ = 0;
        return;
    }
    strayReports_ = 0;
    ++reports_;
    // A second-order loop (b = sqrt 2 w, c = w^2 for w = 2 pi B T, T the time since the last
    // report). Until it has seen enough reports the offset is their plain average at the
    // nominal rate, so that the first second already holds to a fraction of a millisecond;
    // the rate is learnt from then on, from an offset that has settled.
    const double omega = 2 * std::numbers::pi * bandwidthHz_ * frames * nominalNsPerFrame_ * 1e-9;
    const double averaging = 1.0 / static_cast<double>(reports_);
    const double offsetGain = std::max(averaging, std::numbers::sqrt2 * omega);
    const double heeded = std::clamp(error, -kErrorLimitNs, kErrorLimitNs);
    baseNs_ = predicted + offsetGain * heeded;
    baseFrame_ = frame;
    if (frames > 0 && averaging <= std::numbers::sqrt2 * omega) {
        nsPerFrame_ += omega * omega * heeded / frames;
        nsPerFrame_ = std::clamp(nsPerFrame_, nominalNsPerFrame_ * (1 - kMaxRateError),
                                 nominalNsPerFrame_ * (1 + kMaxRateError));
    }
}

double AudioClock::frameAt(std::int64_t timeNs) const
{
    if (reports_ == 0)
        return 0;
    return static_cast<double>(baseFrame_) + (static_cast<double>(timeNs - epochNs_) - baseNs_) / nsPerFrame_;
}

} // namespace platform::detail
