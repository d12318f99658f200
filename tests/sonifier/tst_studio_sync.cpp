// The sweep in time with a studio, for real: a JACK server of the test's own (dummy driver), a
// timebase master of the test's at 120 and 97.3 BPM, and a listening port that notes the transport
// frame every message lands on. Each Note On is measured against the frame its bar, beat and
// sixteenth fall on, through a relocation, a tempo change and a stop; and the clock sent out.
#include "tests/platform/support/JackTestServer.h"
#include "tests/platform/support/StderrCapture.h"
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
#include <QTest>
#include <QTimer>
#include <thread>

namespace {

using jacktest::Bytes;
using jacktest::ClockSender;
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
        RecountLargestHits();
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
        try {
            SweepRowAt(Row);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the sweep failed: " << error.what();
        }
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
    // Each the next sixteenth (but where the window's thread, on a loaded machine, came too late
    // for one: then the sweep goes on from the next it can reach, and never plays one twice).
    double last = 0.75;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < ons.size(); ++i) {
        const GridFit fit = FitToGrid(master, ons[i], 0.25);
        EXPECT_GT(fit.quarter, last + 0.125) << "note " << i << " comes after the one before";
        skipped += std::size_t(std::llround((fit.quarter - last) / 0.25)) - 1;
        last = fit.quarter;
        double& worstHere = ons[i] >= 192'000 ? worstAfterChange : worst;
        worstHere = std::max(worstHere, fit.error);
    }
    EXPECT_LE(skipped, 2u) << "sixteenths missed";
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
    // Each pulse on its 1/24 quarter, one after another. On a loaded machine (the sanitizers' builds)
    // the window's thread can come too late for a step: then the step is left out whole, its pulses
    // with it, or a pulse sent just too late goes out at once, off its frame rather than lost. Both
    // are counted; on a quiet machine there are none.
    double worst = 0;
    std::size_t skipped = 0, late = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
        const std::int64_t fromStart = pulses[i] - 96'000;
        const double error = std::abs(double(fromStart - (fromStart + 500) / 1'000 * 1'000));
        if (error > 1)
            ++late;
        else
            worst = std::max(worst, error);
        if (i > 0 && pulses[i] - pulses[i - 1] != 1'000 && error <= 1)
            ++skipped;
    }
    EXPECT_LE(worst, 1.0) << "frames, the pulses on time";
    EXPECT_LE(skipped + late, 2u) << skipped << " gaps in the pulses, " << late << " pulses late";
    EXPECT_EQ(heard.back().bytes, Bytes{0xFC}) << "Stop last";
    std::printf("[ measured ] clock out at 120 BPM: %zu pulses, worst %.2f frames from their frames, %zu late\n",
                pulses.size(), worst, late);
}

// Clock in: a clock of the test's with a millisecond of jitter (pulses moved up to half a
// millisecond either way) at 120 BPM for eight beats, then 140 for eight. Its Start plays the armed
// row, a step every six pulses; the steps keep their length to under a millisecond, follow the new
// tempo within a beat, and its Stop ends the sweep.
TEST_F(StudioSync, AJitteryClockInPlaysTheArmedRowInSteadyStepsAndFollowsItsTempo)
{
    constexpr int Before = 8 * 24, After = 8 * 24;
    ClockSender sender(120, 140, Before, After, 24);
    ASSERT_TRUE(sender.ready());
    Studio.clockIn = QString::fromStdString(sender.portName());
    FollowClockIn();
    ASSERT_TRUE(FollowingClock());
    SweepRowAt(Row);   // the clock stands: this arms the row
    EXPECT_FALSE(SweepPlaying());
    QTest::qWait(100);
    EXPECT_TRUE(FramesOf(listener->heardNow(), 0x90).empty()) << "nothing before the clock's Start";

    // The tempo the loop gives, a beat after the change and at each phase's end.
    std::vector<std::pair<std::chrono::steady_clock::time_point, double>> tempo;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { tempo.push_back({std::chrono::steady_clock::now(), ClockTempo()}); });
    sampler.start(5);
    sender.start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool played = false;
    while (std::chrono::steady_clock::now() < deadline && !(sender.done() && played && !SweepPlaying())) {
        QTest::qWait(5);
        played = played || !FramesOf(listener->heardNow(), 0x90).empty();
    }
    sampler.stop();
    ASSERT_TRUE(sender.done());
    EXPECT_FALSE(SweepPlaying()) << "Stop ends the sweep";

    std::vector<std::int64_t> ons;
    std::vector<std::chrono::steady_clock::time_point> heardAt;
    for (const Listener::Heard& h : listener->heard(1))
        if (IsNoteOn(h.bytes)) {
            ons.push_back(h.frame);
            heardAt.push_back(h.at);
        }
    ASSERT_GE(ons.size(), std::size_t(Before + After) / 6 - 1);
    // Step n is due on pulse 6n; its frame less that pulse's exact frame is the output's latency,
    // which is the same for every step.
    const auto interval = [&](std::size_t n) { return double(ons[n + 1] - ons[n]); };
    const auto exactInterval = [&](std::size_t n) {
        return sender.exactFrame(int(6 * (n + 1))) - sender.exactFrame(int(6 * n));
    };
    double low120 = 1e9, high120 = -1e9, low140 = 1e9, high140 = -1e9;
    const std::size_t change = Before / 6;   // the first step at 140
    // At 120 from the third beat on, once the loop has locked to the clock it started with (two
    // beats, as for a sound server's stream); at 140 from a beat after the change.
    for (std::size_t n = 8; n + 1 < change; ++n) {
        low120 = std::min(low120, interval(n));
        high120 = std::max(high120, interval(n));
    }
    int settled = -1;
    for (std::size_t n = change; n + 1 < ons.size() && 6 * (n + 1) < std::size_t(Before + After); ++n) {
        bool holds = true;
        for (std::size_t m = n; m + 1 < ons.size() && 6 * (m + 1) < std::size_t(Before + After); ++m)
            holds = holds && std::abs(interval(m) - exactInterval(m)) < 48;
        if (holds && settled < 0)
            settled = int(n - change);
        if (n >= change + 4) {
            low140 = std::min(low140, interval(n));
            high140 = std::max(high140, interval(n));
        }
    }
    // The tempo estimate: its error over the last beats of each tempo, and how long after the
    // change (counted from the first step at 140 as heard, which the output's two periods of
    // latency put after its pulse) it holds within 1 BPM of 140.
    double error120 = 0, error140 = 0;
    double settledMs = -1;
    for (std::size_t i = 0; i < tempo.size(); ++i) {
        const auto [at, bpm] = tempo[i];
        if (at > heardAt[change / 2] && at < heardAt[change - 1])
            error120 = std::max(error120, std::abs(bpm - 120));
        if (at > heardAt[change + 4] && at < heardAt[ons.size() - 2])
            error140 = std::max(error140, std::abs(bpm - 140));
        if (settledMs < 0 && at > heardAt[change - 1]
            && std::all_of(tempo.begin() + std::ptrdiff_t(i), tempo.end(), [&](const auto& later) {
                   return later.first > heardAt[ons.size() - 2] || std::abs(later.second - 140) < 1;
               }))
            settledMs = std::chrono::duration<double, std::milli>(at - heardAt[change]).count();
    }
    EXPECT_LT(error120, 1.0) << "BPM";
    EXPECT_LT(error140, 1.0) << "BPM";
    std::printf("[ measured ] clock in tempo: error %.3f BPM at 120, %.3f at 140; within 1 BPM of 140 %.0f ms after "
                "the first step at 140 was heard\n",
                error120, error140, settledMs);
    const double ms = 1000.0 / 48000;
    EXPECT_LT((high120 - low120) * ms, 1.0) << "ms between the longest and shortest step at 120";
    EXPECT_LT((high140 - low140) * ms, 1.0) << "ms at 140";
    EXPECT_GE(settled, 0);
    EXPECT_LE(settled, 4) << "steps (of six pulses) after the change until every step is within 1 ms";
    std::printf("[ measured ] clock in over JACK, 1 ms of jitter: steps spread %.3f ms at 120, %.3f ms at 140; "
                "within 1 ms of the new tempo's steps %d steps after 120 -> 140\n",
                (high120 - low120) * ms, (high140 - low140) * ms, settled);
}

// The clock's Stop ends the sweep where it had got to, with its notes off; its Continue resumes the
// sweep from there, the same row, column after column.
TEST_F(StudioSync, AClocksStopEndsTheSweepAndItsContinueResumesItWhereItStopped)
{
    ClockSender sender(120, 120, 96, 0, 0);
    ASSERT_TRUE(sender.ready());
    sender.pauseAfter(48, 24'000);   // eight steps, half a second, and eight more
    for (int x = 0; x < GridSize; ++x)
        HitGrid[x][Row] = 1 + x;   // keys that rise along the row
    RecountLargestHits();
    Studio.clockIn = QString::fromStdString(sender.portName());
    FollowClockIn();
    ASSERT_TRUE(FollowingClock());
    SweepRowAt(Row);
    bool stoppedBetween = false;
    QTimer watcher;
    int sweeps = 0;
    bool wasPlaying = false;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (wasPlaying && !SweepPlaying())
            ++sweeps;
        wasPlaying = SweepPlaying();
        stoppedBetween = stoppedBetween || (sweeps == 1 && !ClockRunning());
    });
    watcher.start(2);
    sender.start();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !(sender.done() && sweeps == 2))
        QTest::qWait(5);
    watcher.stop();
    EXPECT_EQ(sweeps, 2) << "one sweep to the Stop, one from the Continue to the Stop; sender done " << sender.done()
                         << ", playing " << SweepPlaying() << ", running " << ClockRunning() << ", notes "
                         << FramesOf(listener->heardNow(), 0x90).size();
    EXPECT_TRUE(stoppedBetween);
    std::vector<int> keys;
    for (const Listener::Heard& h : listener->heard(1))
        if (IsNoteOn(h.bytes))
            keys.push_back(h.bytes[1]);
    ASSERT_GE(keys.size(), 15u);
    RenderDensity();
    for (std::size_t x = 0; x < keys.size(); ++x)
        EXPECT_EQ(keys[x], NoteForCount(HitGrid[x][Row], MaxHits)) << "column " << x << ", each once, in order";
}

// A clock source that is not there: one message naming the sources there are, and sweeps that
// play on their own at once, no row armed.
TEST_F(StudioSync, AClockSourceThatIsNotThereIsOneMessageAndTheSweepsPlayOnTheirOwn)
{
    ClockSender sender(120, 120, 24, 0, 0);   // a source there is, to be listed
    ASSERT_TRUE(sender.ready());
    Studio.clockIn = QStringLiteral("no-such-clock");
    StderrCapture err;
    FollowClockIn();
    EXPECT_FALSE(FollowingClock());
    EXPECT_TRUE(Studio.clockIn.isEmpty());
    const std::string said = err.text();
    EXPECT_NE(said.find("No MIDI source is called \"no-such-clock\""), std::string::npos) << said;
    EXPECT_NE(said.find(sender.portName()), std::string::npos) << "the sources are listed: " << said;
    EXPECT_NE(said.find("Sweeps play on their own."), std::string::npos) << said;
    StepDelay = 1;
    SweepRowAt(Row);
    EXPECT_EQ(FramesOf(listener->heard(500), 0x90).size(), 500u);
}

} // namespace
