// The sweep in time with a studio, for real: a JACK server of the test's own (dummy driver), a
// timebase master of the test's at 120 and 97.3 BPM, and a listening port that notes the transport
// frame every message lands on. Each Note On is measured against the frame its bar, beat and
// sixteenth fall on, through a relocation, a tempo change and a stop; and the clock sent out.
#include "tests/platform/support/JackTestServer.h"
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StudioSync.h"
#include "visualizer/Visualizer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace {

using jacktest::Bytes;
using jacktest::JackServer;
using jacktest::Listener;
using jacktest::TimebaseMaster;
using namespace std::chrono_literals;

constexpr int Row = 200;

bool IsNoteOn(const Bytes& bytes)
{
    return bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
}

// The transport frames of the messages heard whose first byte is `status` (0x90: sounding Note Ons).
std::vector<std::int64_t> FramesOf(const std::vector<Listener::Heard>& heard, int status)
{
    std::vector<std::int64_t> frames;
    for (const Listener::Heard& h : heard)
        if (status == 0x90 ? IsNoteOn(h.bytes) : h.bytes.size() >= 1 && h.bytes[0] == status)
            frames.push_back(h.transportFrame);
    return frames;
}

// How far, in frames, `frame` lies from the nearest point of a grid of `spacing` quarters on the
// master's tempo map; and that point.
struct GridFit {
    double error;
    double quarter;
};
GridFit FitToGrid(const TimebaseMaster& master, std::int64_t frame, double spacing)
{
    const double quarter = std::round(master.quartersAt(frame) / spacing) * spacing;
    return {std::abs(double(frame) - master.frameAt(quarter)), quarter};
}

// Waits until `count` Note Ons have been heard in all, or patience runs out.
void WaitForNoteOns(Listener& listener, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + jacktest::kPatience;
    while (FramesOf(listener.heardNow(), 0x90).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
}

class StudioSync : public WindowTest {
protected:
    static void SetUpTestSuite()
    {
        server = new JackServer;
        running = server->start(&whyNot);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (!running)
            GTEST_SKIP() << "no JACK server to play to: " << whyNot;
        WindowTest::SetUp();
        listener = std::make_unique<Listener>();
        ASSERT_TRUE(listener->ready()) << "the test's own JACK client did not open";
        QString error;
        const int device = platform::findMidiOutput(QString::fromStdString(listener->clientName() + ":"), &error);
        ASSERT_GE(device, 1) << error.toStdString();
        MidiOutputDevice = unsigned(device);
        MidiOut = platform::openMidiOutput(MidiOutputDevice);
        ASSERT_NE(MidiOut, nullptr);
        for (int x = 0; x < GridSize; ++x)
            HitGrid[x][Row] = 1 + x % 7;
    }

    void TearDown() override
    {
        listener.reset();
        WindowTest::TearDown();
    }

    static void Tempo(int tenths, StepNote note, int noteLength = 0)
    {
        SoundOptions options;
        options.tempoTenths = tenths;
        options.stepNote = note;
        options.noteLength = noteLength;
        ChangeSound(options);
    }

    // The sweep of the row, played on this thread, while `drive` moves the transport on another.
    void SweepWhile(const std::function<void()>& drive)
    {
        std::thread driver(drive);
        SweepRowAt(Row);
        driver.join();
        EXPECT_FALSE(SweepPlaying());
    }

    static inline JackServer* server = nullptr;
    static inline bool running = false;
    static inline std::string whyNot;
    std::unique_ptr<Listener> listener;
};

// 120 BPM, sixteenths: the sweep waits for the roll, starts on the next bar, and every step lands on
// its sixteenth's frame; after a relocation it goes on from the grid's next sixteenth; stopping the
// transport ends it, every note it struck ended.
TEST_F(StudioSync, At120EachNoteLandsOnItsSixteenthThroughARelocationAndAStopEndsTheSweep)
{
    TimebaseMaster master;
    ASSERT_TRUE(master.ready());
    master.tempoFrom(0, 120);
    master.locate(50'000);   // mid-bar: bar 1 beat 3
    ASSERT_TRUE(master.waitFor(JackTransportStopped, 50'000));
    Tempo(1200, StepNote::Sixteenth, 2);
    Studio.sync = TransportSync::JackBar;
    constexpr std::int64_t Relocated = 701'234;   // bar 8, off the grid
    SweepWhile([&] {
        std::this_thread::sleep_for(300ms);   // the sweep waits meanwhile
        EXPECT_TRUE(FramesOf(listener->heardNow(), 0x90).empty()) << "nothing before the roll";
        master.start();
        WaitForNoteOns(*listener, 12);
        master.locate(Relocated);
        WaitForNoteOns(*listener, 24);
        master.stop();
    });
    const std::vector<Listener::Heard> heard = listener->heard(24);
    const std::vector<std::int64_t> ons = FramesOf(heard, 0x90);
    ASSERT_GE(ons.size(), 24u);
    EXPECT_EQ(ons.front(), 96'000) << "bar 2, the next after the roll from frame 50,000";
    double worst = 0;
    std::size_t after = 0;
    for (std::size_t i = 0; i < ons.size(); ++i) {
        const GridFit fit = FitToGrid(master, ons[i], 0.25);
        worst = std::max(worst, fit.error);
        if (ons[i] < Relocated) {
            EXPECT_EQ(ons[i], 96'000 + std::int64_t(i) * 6'000) << "note " << i << ": one sixteenth after another";
        } else {
            if (after > 0) {
                EXPECT_EQ(ons[i] - ons[i - 1], 6'000) << "note " << i << " after the relocation";
            }
            ++after;
        }
    }
    EXPECT_GE(after, 10u);
    EXPECT_LE(worst, 1.0) << "frames from the sixteenth";
    std::printf("[ measured ] 120 BPM through a relocation: %zu Note Ons, worst %.2f frames from their sixteenths\n",
                ons.size(), worst);
    // Every note struck has ended, the last ones when the transport stopped.
    bool sounding[128] = {};
    for (const Listener::Heard& h : heard)
        if (h.bytes.size() == 3 && (h.bytes[0] & 0xE0) == 0x80)
            sounding[h.bytes[1]] = IsNoteOn(h.bytes);
    EXPECT_EQ(std::count(std::begin(sounding), std::end(sounding), true), 0) << "notes left sounding after the stop";
}

// A tempo change from 120 to 97.3 BPM at bar 3: the steps follow from the next one, each on its
// sixteenth of the new tempo. With jack:beat the sweep starts on the next beat instead of the bar.
TEST_F(StudioSync, ATempoChangeTo97Point3IsFollowedFromTheNextStepOnTheBeat)
{
    TimebaseMaster master;
    ASSERT_TRUE(master.ready());
    master.tempoFrom(0, 120);
    master.tempoFrom(192'000, 97.3);   // bar 3
    master.locate(0);
    ASSERT_TRUE(master.waitFor(JackTransportStopped, 0));
    Tempo(1200, StepNote::Sixteenth);
    Studio.sync = TransportSync::JackBeat;
    SweepWhile([&] {
        std::this_thread::sleep_for(100ms);
        master.start();
        // Past bar 4's first beat, at the new tempo.
        const auto deadline = std::chrono::steady_clock::now() + jacktest::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::int64_t> ons = FramesOf(listener->heardNow(), 0x90);
            if (!ons.empty() && ons.back() > 192'000 + 4 * 29'600)
                break;
            std::this_thread::sleep_for(2ms);
        }
        master.stop();
    });
    const std::vector<std::int64_t> ons = FramesOf(listener->heard(1), 0x90);
    ASSERT_GE(ons.size(), 20u);
    EXPECT_EQ(ons.front(), 24'000) << "beat 2 of bar 1, the next after the roll from frame 0";
    double worst = 0;
    double worstAfterChange = 0;
    for (std::size_t i = 0; i < ons.size(); ++i) {
        const GridFit fit = FitToGrid(master, ons[i], 0.25);
        EXPECT_NEAR(fit.quarter, 1.0 + 0.25 * double(i), 1e-9) << "note " << i << " is the next sixteenth";
        (ons[i] >= 192'000 ? worstAfterChange : worst) = std::max(ons[i] >= 192'000 ? worstAfterChange : worst, fit.error);
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_LE(worstAfterChange, 1.0) << "frames from the sixteenth at 97.3 BPM";
    EXPECT_GT(ons.back(), 192'000);
    std::printf("[ measured ] 120 then 97.3 BPM: %zu Note Ons, worst %.2f frames at 120, %.2f at 97.3\n", ons.size(),
                worst, worstAfterChange);
}

// No timebase master: the sweep's own tempo, its bars counted from the frame the transport rolled
// from.
TEST_F(StudioSync, WithoutATimebaseMasterTheSweepsOwnTempoCountsFromTheRollsFrame)
{
    TimebaseMaster transport(nullptr);
    ASSERT_TRUE(transport.ready());
    transport.locate(10'000);
    ASSERT_TRUE(transport.waitFor(JackTransportStopped, 10'000));
    Tempo(1200, StepNote::Eighth);
    Studio.sync = TransportSync::JackBar;
    SweepWhile([&] {
        std::this_thread::sleep_for(100ms);
        transport.start();
        WaitForNoteOns(*listener, 8);
        transport.stop();
    });
    const std::vector<std::int64_t> ons = FramesOf(listener->heard(8), 0x90);
    ASSERT_GE(ons.size(), 8u);
    for (std::size_t i = 0; i < ons.size(); ++i)
        EXPECT_EQ(ons[i], 10'000 + 96'000 + std::int64_t(i) * 12'000) << "note " << i << ": bar 2 of the roll, then eighths";
}

// Clock out on the transport: Song Position Pointer and Start on the first step's frame, a Timing
// Clock every 1/24 quarter (1,000 frames at 120 BPM), each on its frame, and Stop when the
// transport stops.
TEST_F(StudioSync, TheClockSentGoesOutOnItsFramesFromStartToStop)
{
    TimebaseMaster master;
    ASSERT_TRUE(master.ready());
    master.tempoFrom(0, 120);
    master.locate(0);
    ASSERT_TRUE(master.waitFor(JackTransportStopped, 0));
    Tempo(1200, StepNote::Sixteenth);
    Studio.sync = TransportSync::JackBar;
    Studio.clockOut = true;
    SweepWhile([&] {
        std::this_thread::sleep_for(100ms);
        master.start();
        WaitForNoteOns(*listener, 16);
        master.stop();
    });
    const std::vector<Listener::Heard> heard = listener->heard(1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].bytes, (Bytes{0xF2, 16, 0})) << "Song Position Pointer: bar 2, 16 sixteenths in";
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[1].bytes, Bytes{0xFA});
    EXPECT_EQ(heard[1].transportFrame, 96'000);
    const std::vector<std::int64_t> pulses = FramesOf(heard, 0xF8);
    ASSERT_GE(pulses.size(), 15u * 6) << "six a sixteenth, the last step's cut short by the stop";
    double worst = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i)
        worst = std::max(worst, std::abs(double(pulses[i] - (96'000 + std::int64_t(i) * 1'000))));
    EXPECT_LE(worst, 1.0);
    EXPECT_EQ(heard.back().bytes, Bytes{0xFC}) << "Stop last";
    std::printf("[ measured ] clock out at 120 BPM: %zu pulses, worst %.2f frames from their frames\n", pulses.size(),
                worst);
}

} // namespace
