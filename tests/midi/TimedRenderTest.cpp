// The built-in synthesizer's timed playing, driven offline as an audio output drives it: buffers
// rendered at callback times that come late by a few milliseconds now and then, messages sent a
// little after they were due. What is heard must keep the messages' time, not the buffers'.
#include "platform/SoftSynth.h"
#include "tests/midi/Onsets.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MidiClock;
using platform::MidiWord;
using platform::SoftSynth;

const QString kSoundFont = QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2");
constexpr int kRate = 48000;
// A woodblock at one pitch: a sharp strike that dies away quickly, found to the sample.
constexpr unsigned kWoodblock = 115, kKey = 76;

constexpr MidiWord message(unsigned status, unsigned data1 = 0, unsigned data2 = 0)
{
    return status | data1 << 8 | data2 << 16;
}

double msOf(MidiClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Output {
    const char* name;
    int frames;          // per callback
    bool timed;          // false: every message starts with the next buffer, as a plain driver does
};

struct Heard {
    onsets::Match match;
    std::uint64_t late = 0;
};

// Plays `notes` notes, one every `stepMs`, through buffers of `output.frames`, and listens.
Heard play(const Output& output, int notes, double stepMs)
{
    SoftSynth synth(kRate);
    EXPECT_TRUE(synth.loadSoundFont(kSoundFont));
    synth.send(message(0xC0, kWoodblock));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> callbackLateMs(0, 4), sendLateMs(0, 5);

    const MidiClock::time_point start{std::chrono::seconds(1000)};
    const auto at = [&](double ms) {
        return start + std::chrono::duration_cast<MidiClock::duration>(std::chrono::duration<double, std::milli>(ms));
    };
    std::vector<double> dueMs, sentMs;
    for (int n = 0; n < notes; ++n) {
        dueMs.push_back(100 + n * stepMs);
        sentMs.push_back(dueMs.back() + sendLateMs(random));
    }
    const double bufferMs = 1000.0 * output.frames / kRate;
    const int buffers = static_cast<int>((dueMs.back() + 400) / bufferMs);
    std::vector<float> left(std::size_t(output.frames)), right(left.size()), heard;
    std::size_t next = 0;
    for (int b = 0; b < buffers; ++b) {
        // The output fills a 30 ms buffer in a burst at its start, then keeps pace, late at times.
        const double callbackMs = std::max(0.0, b * bufferMs - 30) + (b % 3 == 0 ? callbackLateMs(random) : 0);
        for (; next < dueMs.size() && sentMs[next] <= callbackMs; ++next) {
            const MidiWord note = message(0x90, kKey, 100);
            if (output.timed)
                synth.schedule(note, at(dueMs[next]));
            else
                synth.send(note);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (output.timed)
            synth.renderTimed(left.data(), right.data(), output.frames, at(callbackMs));
        else
            synth.render(left.data(), right.data(), output.frames);
        for (int i = 0; i < output.frames; ++i)
            heard.push_back(0.5f * (left[std::size_t(i)] + right[std::size_t(i)]));
    }
    std::vector<double> onsetMs;
    for (const double sample : onsets::find(heard, kRate))
        onsetMs.push_back(1000.0 * sample / kRate);
    return {onsets::match(onsetMs, dueMs, stepMs), synth.lateMessages()};
}

class TimedRendering : public ::testing::TestWithParam<Output> {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kSoundFont))
            GTEST_SKIP() << kSoundFont.toStdString() << " is missing; install the package fluid-soundfont-gm";
    }
};

TEST_P(TimedRendering, EveryNoteStartsOnTheGridWhateverTheBuffers)
{
    const Heard heard = play(GetParam(), 60, 30);
    EXPECT_EQ(heard.match.matched, 60u);
    EXPECT_EQ(heard.match.extra, 0u);
    EXPECT_EQ(heard.late, 0u);
    // FluidSynth starts a note at its next 64-frame block: 1.33 ms.
    EXPECT_LE(heard.match.maxAbsMs, 1.5) << "std dev " << heard.match.stdDevMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Buffers, TimedRendering,
                         ::testing::Values(Output{"PulseAudioPieces", 256, true}, Output{"LargeBuffers", 1024, true},
                                           Output{"SmallBuffers", 64, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The measurement above must see the fault it guards against: notes that wait for the next
// buffer land on the buffers' grid.
TEST(TimedRenderingCheck, NotesStartedWithTheNextBufferAreSeenOffTheGrid)
{
    if (!QFileInfo::exists(kSoundFont))
        GTEST_SKIP() << kSoundFont.toStdString() << " is missing; install the package fluid-soundfont-gm";
    const Heard heard = play({"Untimed", 1024, false}, 60, 30);
    EXPECT_EQ(heard.match.matched, 60u);
    EXPECT_GT(heard.match.maxAbsMs, 5.0);
}

TEST(TimedRenderingLate, AMessageLaterThanItsLatencyPlaysAtOnceAndIsCounted)
{
    if (!QFileInfo::exists(kSoundFont))
        GTEST_SKIP() << kSoundFont.toStdString() << " is missing; install the package fluid-soundfont-gm";
    SoftSynth synth(kRate);
    ASSERT_TRUE(synth.loadSoundFont(kSoundFont));
    synth.send(message(0xC0, kWoodblock));
    const int frames = 256;
    std::vector<float> left(frames), right(frames), heard;
    const MidiClock::time_point start{std::chrono::seconds(1000)};
    const auto bufferTime = std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 / kRate);
    for (int b = 0; b < 80; ++b) {
        const auto now = start + b * bufferTime;
        if (b == 20) {
            synth.schedule(message(0x90, kKey, 100), now - 200ms);   // far too late
            synth.schedule(message(0x90, kKey, 100), now + 100ms);   // on time, for later
        }
        synth.renderTimed(left.data(), right.data(), frames, now);
        heard.insert(heard.end(), left.begin(), left.end());
    }
    const std::vector<double> found = onsets::find(heard, kRate);
    ASSERT_GE(found.size(), 1u);
    // The late note sounds at the start of the buffer it reached (the onset finder adds a few
    // milliseconds of its own), not 200 ms back nor a latency later; the timed one keeps its
    // time from there.
    EXPECT_GE(found.front(), 20.0 * frames);
    EXPECT_LT(found.front(), 20.0 * frames + 0.004 * kRate);
    EXPECT_EQ(synth.lateMessages(), 1u);
    const double latencyMs = msOf(SoftSynth::latency(frames, kRate));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(1000.0 * (found[1] - found[0]) / kRate, 100 + latencyMs, 1.5);
}

} // namespace
