#pragma once
// Where an audio stream's frames sound on MidiClock, learnt from the output's reports as sound
// servers keep a stream's clock: a delay-locked loop that filters the offset and the rate.
// A server wakes its writers in bursts shaped by every client's latency, so single reports are
// off by milliseconds; their average is not. An earliest or latest report of a few recent ones
// follows the bursts' pattern instead of the clock, and drifts with it.
#include <cstdint>

namespace platform::detail {

class AudioClock {
public:
    // Reports that are the moments an output's thread was woken are off by milliseconds and
    // need a slow loop; a server's own account of when the stream is heard is off by tens of
    // microseconds and can be followed closely, as when its rate changes with its clients.
    static constexpr double kWakeUpsBandwidthHz = 0.1;
    static constexpr double kServerAccountBandwidthHz = 0.5;

    explicit AudioClock(double sampleRate = 48000, double bandwidthHz = kWakeUpsBandwidthHz);

    // A new stream at `sampleRate`: everything is learnt anew.
    void reset(double sampleRate, double bandwidthHz = kWakeUpsBandwidthHz);
    // The output says that `frame` sounds at `timeNs` on MidiClock (less a constant of its own).
    void report(std::uint64_t frame, std::int64_t timeNs);
    bool known() const { return reports_ > 0; }
    // The frame, with its fraction, that sounds at `timeNs`.
    double frameAt(std::int64_t timeNs) const;
    // The stream's frames per second of MidiClock, as learnt so far.
    double framesPerSecond() const { return 1e9 / nsPerFrame_; }

private:
    double bandwidthHz_ = kWakeUpsBandwidthHz;
    double nominalNsPerFrame_ = 0;
    double nsPerFrame_ = 0;
    std::int64_t epochNs_ = 0;   // the first report's time: the rest is kept small, as doubles
    double baseNs_ = 0;          // when baseFrame_ sounds, after epochNs_
    std::uint64_t baseFrame_ = 0;
    std::uint64_t startFrame_ = 0;  // where the loop was (re)started
    std::uint64_t reports_ = 0;  // since the loop was (re)started
    int strayReports_ = 0;
};

} // namespace platform::detail
