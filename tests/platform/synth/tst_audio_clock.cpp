// The clock that places timed messages in the built-in synthesizer's audio stream, fed offline
// with reports of where frames sound that are off the way an output's are: given in bursts at
// a server's pace (set by the client with the shortest latency), a little off each, from a card
// whose clock runs fast or slow against the system's, and once across a stall after which the
// server played silence. Where the clock says a frame sounds must stay one constant away from
// where it really does, and follow the stall at once.
#include "platform/synth/AudioClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using platform::detail::AudioClock;

constexpr double kRate = 48000;
constexpr std::uint64_t kChunk = 256;        // frames the writer renders at a time
constexpr double kBufferFrames = 1440;       // the 30 ms the server holds

struct Pattern {
    const char* name;
    double serverPeriodMs;   // how often the server wakes and takes a block of this length
    double wakeLateMs;       // up to this late, at random
    double cardPpm;          // the card's clock against the system's
    double reportOffMs;      // a report's error, up to this either way
    bool stall;              // the writer stops for 120 ms once, at 5 s
};

struct Drift {
    double worstMs = 0;      // after one constant offset
    double rateErrorPpm = 0; // of a line fitted through the errors, as a listener hears it
};

// How far the clock's errors (ms, at times in s) stray from one constant, and their trend.
Drift measure(const std::vector<double>& timesS, const std::vector<double>& errorsMs)
{
    Drift drift;
    if (errorsMs.size() < 2)
        return drift;
    const auto [low, high] = std::minmax_element(errorsMs.begin(), errorsMs.end());
    drift.worstMs = (*high - *low) / 2;
    double st = 0, se = 0, stt = 0, ste = 0;
    for (std::size_t i = 0; i < errorsMs.size(); ++i) {
        st += timesS[i];
        se += errorsMs[i];
        stt += timesS[i] * timesS[i];
        ste += timesS[i] * errorsMs[i];
    }
    const double n = double(errorsMs.size());
    drift.rateErrorPpm = (n * ste - st * se) / (n * stt - st * st) * 1e3;   // ms a second
    return drift;
}

// Runs the server for 25 s and holds the clock against the truth from 1.5 s on.
Drift run(const Pattern& p)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    AudioClock clock(kRate);
    const double cardFps = kRate * (1 + p.cardPpm * 1e-6);
    double silenceNs = 0;   // inserted by the server when the writer fell behind
    const auto heardNs = [&](double frame) { return 50e6 + silenceNs + frame / cardFps * 1e9; };
    std::uint64_t written = 0;
    std::vector<double> errorsMs, timesS;
    bool stalled = false;
    for (double wakeMs = 0; wakeMs < 25000;) {
        wakeMs += p.serverPeriodMs;
        const double nowMs = wakeMs + p.wakeLateMs * unit(random);
        if (p.stall && !stalled && nowMs > 5000) {
            stalled = true;
            wakeMs += 120;
            // The server played silence for what the writer did not deliver.
            const double due = heardNs(double(written)) * 1e-6;
            const double backMs = wakeMs + p.serverPeriodMs;
            if (backMs > due)
                silenceNs += (backMs - due) * 1e6;
            continue;
        }
        // The server has taken everything up to the end of its next block; the writer fills
        // the buffer back up, one chunk after the other, reporting before each.
        const double takenFrames = (nowMs + p.serverPeriodMs) * 1e-3 * cardFps - silenceNs * 1e-9 * cardFps
            - 50e-3 * cardFps;
        int chunk = 0;
        while (double(written + kChunk) - takenFrames <= kBufferFrames) {
            const double reportNs = heardNs(double(written)) + p.reportOffMs * 1e6 * (2 * unit(random) - 1);
            clock.report(written, static_cast<std::int64_t>(reportNs));
            if (nowMs > 1500) {
                // Where the clock puts this frame, against where it sounds.
                const double frame = clock.frameAt(static_cast<std::int64_t>(heardNs(double(written))));
                errorsMs.push_back((frame - double(written)) / kRate * 1e3);
                timesS.push_back(nowMs * 1e-3);
            }
            written += kChunk;
            if (++chunk > 64)
                break;
        }
    }
    // The stall moves the stream once; the clock follows within a few pieces, not seconds.
    std::vector<double> keptTimes, keptErrors;
    for (std::size_t i = 0; i < errorsMs.size(); ++i)
        if (!p.stall || timesS[i] < 5 || timesS[i] > 5.25) {
            keptTimes.push_back(timesS[i]);
            keptErrors.push_back(errorsMs[i]);
        }
    return measure(keptTimes, keptErrors);
}

class ServerPatterns : public ::testing::TestWithParam<Pattern> {};

TEST_P(ServerPatterns, FramesSoundWhereTheClockSaysUpToOneConstant)
{
    const Drift drift = run(GetParam());
    // Half a millisecond leaves room for FluidSynth's 1.3 ms blocks within the 1.5 ms a note may stray.
    EXPECT_LE(drift.worstMs, 0.5);
    EXPECT_LE(std::abs(drift.rateErrorPpm), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerPatterns,
    ::testing::Values(Pattern{"Alone", 30, 0.5, 0, 0.2, false},
                      Pattern{"BesideA10MsClient", 10, 0.5, 0, 0.2, false},
                      Pattern{"BesideAClientNearlyInStepWithTheWriter", 5.336, 0.3, 0, 0.2, false},
                      Pattern{"BurstsAndLateWakeUps", 30, 8, 0, 1.0, false},
                      Pattern{"FastCard", 10, 0.5, 200, 0.5, false},
                      Pattern{"SlowCard", 30, 2, -200, 0.5, false},
                      Pattern{"StallThatDropsSound", 10, 0.5, 100, 0.5, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A driver that calls at a steady pace, late now and then (JACK, ALSA): the call's time is the
// report, and a late call must not pull the clock.
TEST(AudioClock, LateCallsOfASteadyDriverAverageOut)
{
    AudioClock clock(kRate);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> lateMs(0, 3);
    const std::uint64_t period = 1024;
    std::vector<double> timesS, errorsMs;
    for (std::uint64_t n = 0; n < 2000; ++n) {
        const double onTimeNs = double(n * period) / kRate * 1e9;
        const double late = n % 50 == 7 ? 12 : (n % 3 == 0 ? lateMs(random) : 0);
        clock.report(n * period, static_cast<std::int64_t>(onTimeNs + late * 1e6));
        if (n > 100) {
            timesS.push_back(onTimeNs * 1e-9);
            errorsMs.push_back((clock.frameAt(static_cast<std::int64_t>(onTimeNs)) - double(n * period)) / kRate * 1e3);
        }
    }
    // The mean lateness is one constant; what is left stays well within a block.
    const Drift drift = measure(timesS, errorsMs);
    EXPECT_LE(drift.worstMs, 0.3);
    EXPECT_LE(std::abs(drift.rateErrorPpm), 20.0);
}

// A sound server's own account of the stream: every 20 ms, which frame is heard when, off by
// tens of microseconds and now and then by half a millisecond. The sink's rate changes when its
// clients change (a null sink rounds each block it plays to a microsecond, so its pace follows
// the blocks its clients ask for), and once the stream underruns and is heard 7 ms later from
// then on. The clock must follow both: the rate within a second, the step within a few reports.
TEST(AudioClock, FollowsAServersAccountThroughARateChangeAndAnUnderrun)
{
    AudioClock clock(kRate, AudioClock::kServerAccountBandwidthHz);
    std::mt19937 random(3);
    std::normal_distribution<double> noiseMs(0, 0.03);
    double frame = 0, heardMs = 40;
    std::vector<double> timesS, errorsMs;
    for (int n = 0; n < 1500; ++n) {
        const double fastPpm = heardMs < 12000 ? 230 : 60;
        heardMs += 20;
        frame += 0.020 * kRate * (1 + fastPpm * 1e-6);
        if (n == 400)
            heardMs += 7;   // the underrun, at 8 s
        const double offMs = n % 97 == 50 ? 0.6 : noiseMs(random);
        clock.report(std::uint64_t(frame), static_cast<std::int64_t>((heardMs + offMs) * 1e6));
        const bool settling = heardMs < 1000 || (n >= 400 && n < 405);
        if (!settling) {
            timesS.push_back(heardMs * 1e-3);
            errorsMs.push_back((clock.frameAt(static_cast<std::int64_t>(heardMs * 1e6)) - std::floor(frame)) / kRate * 1e3);
        }
    }
    const auto [low, high] = std::minmax_element(errorsMs.begin(), errorsMs.end());
    EXPECT_LE(std::max(-*low, *high), 0.25);
    EXPECT_LE(std::abs(measure(timesS, errorsMs).rateErrorPpm), 20.0);
}

} // namespace
