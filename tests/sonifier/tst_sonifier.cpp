// The MIDI messages and the row sweep, heard through a recording MIDI device.
#include "tests/support/Fixture.h"
#include "tests/support/Whenever.h"

#include "chaos/Chaos.h"
#include "platform/sound/SoundLoader.h"
#include "sonifier/ClockFollower.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/StepLength.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>

namespace {

std::vector<platform::MidiWord> Words()
{
    std::vector<platform::MidiWord> words;
    for (const MidiEvent& event : RecordedMidi())
        words.push_back(event.word);
    return words;
}

// The keys of the Note Ons sent, in order.
std::vector<int> Keys()
{
    std::vector<int> keys;
    for (const MidiEvent& event : RecordedMidi()) {
        if ((event.word & 0xff) == 0x90) {
            EXPECT_EQ(event.word >> 16, 100u) << "velocity";
            keys.push_back(static_cast<int>(event.word >> 8 & 0xff));
        }
    }
    return keys;
}

// The keys a sweep of `row` plays over the columns [from, to).
std::vector<int> KeysOfRow(int row, int from = 0, int to = SweepColumns)
{
    std::vector<int> keys;
    for (int x = from; x < to; ++x)
        if (HitGrid[x][row] != 0)
            keys.push_back(NoteForCount(HitGrid[x][row], MaxHits));
    return keys;
}

TEST(NoteForCount, RisesFromKey35To82OverTheDensityRange)
{
    struct Case {
        std::int32_t count, max;
        int key;
    };
    const std::vector<Case> cases = {
        {0, 10, 35},        {1, 1, 82},         {1, 100000, 35},     {1, 47, 36},
        {50, 100, 58},      {99, 100, 81},      {100, 100, 82},      {2000000000, 2000000000, 82},
        // A Run during a sweep can push a count past the maximum: the key stays a MIDI key.
        {200, 100, 127},    {2000000000, 1, 127}, {-100, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteForCount(c.count, c.max), c.key) << c.count << "/" << c.max;
    EXPECT_THROW(NoteForCount(5, 0), std::domain_error);
}

using MidiBytes = WindowTest;

// A tempo's steps, driven by a clock of the test's: each due exactly where its whole number of steps
// ends (nothing rounded to a millisecond, no drift over a 75 s sweep); a new length counts from the
// last step due; a stall goes on from now. The slider's steps stay whole milliseconds.
TEST(StepClock, ATemposStepsFallExactlyOnTheirBeatsAndFollowAChangeFromTheNextStep)
{
    using namespace std::chrono;
    using Clock = StepClock::Clock;
    const auto tempo = [](int tenths, StepNote note) {
        SoundOptions options;
        options.tempoTenths = tenths;
        options.stepNote = note;
        return options;
    };
    EXPECT_EQ(StepLengthOf(60, SoundOptions{}).nanosecondsAfter(500), 30'000'000'000);
    EXPECT_EQ(StepLengthOf(60, tempo(1200, StepNote::Sixteenth)).nanosecondsAfter(1), 125'000'000);
    EXPECT_EQ(StepLengthOf(60, tempo(1200, StepNote::EighthTriplet)).nanosecondsAfter(3), 500'000'000);
    EXPECT_EQ(StepLengthOf(60, tempo(200, StepNote::Quarter)).nanosecondsAfter(1), 3'000'000'000);
    EXPECT_EQ(StepLengthOf(60, tempo(3000, StepNote::ThirtySecond)).nanosecondsAfter(8), 200'000'000);
    EXPECT_EQ(MicrosecondsPerQuarter(tempo(973, StepNote::Sixteenth)), 616650u);   // 616,649.5...

    // 97.3 beats a minute in sixteenths: 500 steps last 77.08 s; each step on its own nanosecond.
    const StepLength sixteenths = StepLengthOf(60, tempo(973, StepNote::Sixteenth));
    const Clock::time_point start{seconds(1000)};
    StepClock clock(start);
    Clock::time_point due;
    for (std::int64_t step = 1; step <= 500; ++step) {
        due = clock.advance(sixteenths, due == Clock::time_point{} ? start : due);
        const std::int64_t exact = step * 600'000'000'000 / (973 * 4);
        ASSERT_EQ(duration_cast<nanoseconds>(due - start).count(), exact) << "step " << step;
    }
    EXPECT_EQ(duration_cast<nanoseconds>(due - start).count(), 77'081'192'189);

    // From 97.3 to 140 at the next step: one 140's sixteenth after the last step due.
    const StepLength faster = StepLengthOf(60, tempo(1400, StepNote::Sixteenth));
    const Clock::time_point last = due;
    due = clock.advance(faster, last);
    EXPECT_EQ(duration_cast<nanoseconds>(due - last).count(), 107'142'857);
    due = clock.advance(faster, due);
    EXPECT_EQ(duration_cast<nanoseconds>(due - last).count(), 214'285'714);

    // Asked a second late, the clock goes on from then.
    const Clock::time_point late = due + seconds(1);
    EXPECT_EQ(clock.advance(faster, late), late);
    EXPECT_EQ(duration_cast<nanoseconds>(clock.advance(faster, late) - late).count(), 107'142'857);

    // The slider's 60 ms, as ever.
    StepClock slider(start);
    EXPECT_EQ(slider.advance(StepLengthOf(60, SoundOptions{}), start) - start, milliseconds(60));
    EXPECT_EQ(slider.advance(StepLengthOf(90, SoundOptions{}), start) - start, milliseconds(150));
}

// A clock sent with a millisecond of jitter (uniform, 1 ms wide) at 120 BPM, then 140: the steps
// (six pulses, a sixteenth) keep their length to well under a millisecond, the tempo is estimated
// to a fraction of a beat a minute, and within a beat of the change both follow the new tempo.
TEST(ClockFollower, AJitteryClockGivesSteadyStepsAndANewTempoIsFollowedWithinABeat)
{
    std::mt19937 random(27);
    std::uniform_real_distribution<double> jitter(-0.5e6, 0.5e6);
    ClockFollower follower;
    follower.restart();
    constexpr int Before = 24 * 40;   // 40 beats at 120, then 40 at 140
    std::vector<double> filtered, truth, tempo;
    double t = 5e9;
    for (int i = 0; i < 2 * Before; ++i) {
        truth.push_back(t);
        filtered.push_back(double(follower.pulse(std::llround(t + jitter(random)))));
        tempo.push_back(follower.quartersPerMinute());
        t += 60e9 / (24 * (i < Before ? 120.0 : 140.0));
    }
    // Settled from the second beat of a run on: the steps' spread, and the tempo's error.
    const auto spread = [&](int from, int to) {
        double low = 1e18, high = -1e18;
        for (int k = from; k + 6 < to; k += 6) {
            low = std::min(low, filtered[std::size_t(k) + 6] - filtered[std::size_t(k)]);
            high = std::max(high, filtered[std::size_t(k) + 6] - filtered[std::size_t(k)]);
        }
        return (high - low) / 1e6;
    };
    const auto tempoError = [&](int from, int to, double bpm) {
        double worst = 0;
        for (int k = from; k < to; ++k)
            worst = std::max(worst, std::abs(tempo[std::size_t(k)] - bpm));
        return worst;
    };
    const double spread120 = spread(48, Before), spread140 = spread(Before + 24, 2 * Before);
    EXPECT_LT(spread120, 1.0) << "ms between the longest and shortest step at 120";
    EXPECT_LT(spread140, 1.0) << "ms at 140";
    const double error120 = tempoError(48, Before, 120), error140 = tempoError(Before + 24, 2 * Before, 140);
    EXPECT_LT(error120, 0.5) << "BPM";
    EXPECT_LT(error140, 1.0) << "BPM, from a beat after the change";
    // How soon after the change the tempo holds within 1 BPM and every step within 1 ms.
    int settled = -1;
    for (int k = Before; k < 2 * Before && settled < 0; ++k) {
        bool holds = true;
        for (int j = k; j < 2 * Before && holds; ++j) {
            holds = std::abs(tempo[std::size_t(j)] - 140) < 1.0;
            if (j + 6 < 2 * Before)
                holds = holds && std::abs((filtered[std::size_t(j) + 6] - filtered[std::size_t(j)])
                                          - (truth[std::size_t(j) + 6] - truth[std::size_t(j)])) < 1e6;
        }
        if (holds)
            settled = k - Before;
    }
    EXPECT_GE(settled, 0);
    EXPECT_LE(settled, 24) << "pulses after the change";
    std::printf("[ measured ] clock in, 1 ms of jitter: steps spread %.3f ms at 120, %.3f ms at 140; tempo error "
                "%.3f BPM at 120, %.3f at 140; settled %d pulses after 120 -> 140\n",
                spread120, spread140, error120, error140, settled);
}

TEST_F(MidiBytes, TheWindowOpensTheOutputWithTheMarimbaAndNotesGoOutAsWords)
{
    // The window was created by the fixture: its first message is the Program Change.
    ASSERT_EQ(Words(), std::vector<platform::MidiWord>{0x00000CC0});
    SendShortMessage(0x90, 60, 100);
    EXPECT_EQ(Words().back(), 0x00643C90u);   // bytes 90 3C 64 00
    EXPECT_EQ(MidiMessage[0], 0x90);
    EXPECT_EQ(MidiMessage[1], 0x3C);
    EXPECT_EQ(MidiMessage[2], 0x64);
    EXPECT_EQ(MidiMessage[3], 0x00);
    SendShortMessage(0x90, 60 + 256, 100);    // only the low 8 bits of the key
    EXPECT_EQ(Words().back(), 0x00643C90u);

    // A byte the Program Change does not set keeps the value it had.
    OpenMidiOutput();
    EXPECT_EQ(Words().back(), 0x00640CC0u);
}

TEST(MidiOutputDevices, ASilentOutputSwallowsEverything)
{
    MidiOutputDevice = platform::NoMidiOutput;
    OpenMidiOutput();
    EXPECT_EQ(MidiOut, nullptr);
    SendShortMessage(0x90, 60, 100);
}

// The window opens its output as it is built and the device once it has painted; a note asked
// for sooner sounds, after what was sent before it, and the device opens once.
TEST(DeferredMidiOutput, ANoteBeforeTheOpeningSoundsAfterTheProgramChangeAndTheDeviceOpensOnce)
{
    ResetProgramState();
    platform::deferMidiOutputOpening();
    OpenMidiOutput();
    ASSERT_NE(MidiOut, nullptr);
    StartNote(1, 60, 0, 0, 1, {});   // velocity 0: a Note Off, which strikes nothing
    EXPECT_TRUE(Words().empty()) << "the Program Change and the Note Off wait for the device";

    StartNote(1, 64, 100, 2, 1, {});
    const std::vector<platform::MidiWord> atTheNote{0x00000CC0, 0x00003C90, 0x00644090};
    EXPECT_EQ(Words(), atTheNote);
    platform::openDeferredMidiOutputs();   // the window's opening after its first paint
    EXPECT_EQ(Words(), atTheNote) << "nothing is sent twice";
    EndNotesDue(3, {});
    EXPECT_EQ(Words().back(), 0x00004080u);
    EXPECT_TRUE(platform::waitForMidiOutput(MidiOut));

    // Opened later, the output is an ordinary one.
    OpenMidiOutput();
    EXPECT_EQ(Words().back(), 0x00000CC0u);
}

TEST(DeferredMidiOutput, WithoutANoteTheDeviceOpensAfterThePaintAndAFailureIsSaidOnce)
{
    ResetProgramState();
    platform::deferMidiOutputOpening();
    OpenMidiOutput();
    EXPECT_TRUE(Words().empty());
    platform::openDeferredMidiOutputs();
    EXPECT_EQ(Words(), std::vector<platform::MidiWord>{0x00000CC0});

    // A device that cannot be opened says so when it is tried, once, and plays nothing.
    MidiOutputDevice = 1000;
    platform::deferMidiOutputOpening();
    ::testing::internal::CaptureStderr();
    OpenMidiOutput();
    ASSERT_NE(MidiOut, nullptr);
    const std::string beforeOpening = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    StartNote(1, 60, 100, 0, 1, {});
    platform::openDeferredMidiOutputs();
    EXPECT_FALSE(platform::waitForMidiOutput(MidiOut));
    StartNote(1, 62, 100, 0, 1, {});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(beforeOpening, "");
    EXPECT_NE(said.find("there is no MIDI output 1000"), std::string::npos) << said;
    EXPECT_EQ(said.find("there is no MIDI output", said.find("there is no MIDI output") + 1), std::string::npos) << said;
    EXPECT_EQ(Words(), std::vector<platform::MidiWord>{0x00000CC0});
}

class Sweep : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        StepDelay = 1;
        RecordedMidi().clear();
    }

    // A quick click, as a user makes one: the button comes up while the sweep plays.
    // The tests set HitGrid by hand, as no Run would: the largest count is worked out afresh.
    void sweep(Qt::MouseButton button, int x, int y)
    {
        RecountLargestHits();
        QTimer::singleShot(0, form.get(), [=, this] { release(button, x, y); });
        press(button, x, y);
    }

    // Every cell of the row has hits, so every column sounds.
    static void FillRow(int row, int base)
    {
        for (int x = 0; x < GridSize; ++x)
            HitGrid[x][row] = base + x % 7;
        RecountLargestHits();
    }
};

TEST_F(Sweep, OneVertexPlaysItsRestingCellAtTheTopKeyAndAFootstepAtTheBottom)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    RecordedMidi().clear();

    click(Qt::RightButton, 300, 199);
    EXPECT_EQ(Keys(), std::vector<int>{82});
    EXPECT_EQ(HitGrid[99][199], MaxHits);

    RecordedMidi().clear();
    click(Qt::MiddleButton, 10, 198);   // the middle button acts as the right one
    EXPECT_EQ(Keys(), std::vector<int>{35});
    EXPECT_EQ(HitGrid[99][198], 1);
    EXPECT_TRUE(errors->boxes.empty());
}

TEST_F(Sweep, PlaysTheRowLeftToRightWithAWhitePlayHeadAndRendersBeforeAndAfter)
{
    AddVertex(250, 20);
    AddVertex(20, 480);
    AddVertex(480, 480);
    RunIterations();
    RenderDensity();
    const QImage heatMap = form->PaintBox1->image().copy();
    // Paint something that only the opening render would cover.
    for (int x = 0; x < GridSize; ++x)
        form->PaintBox1->setPixel(x, 400, qRgb(1, 2, 3));

    std::vector<QRgb> seenMidway;
    Whenever midway([] { return Keys().size() >= 20; }, [&] {
        for (int x = 0; x < GridSize; ++x)
            seenMidway.push_back(form->PaintBox1->pixel(x, 400));
    });
    click(Qt::RightButton, 250, 400);
    ASSERT_TRUE(midway.done);

    EXPECT_EQ(Keys(), KeysOfRow(400));
    EXPECT_GT(Keys().size(), 20u);
    // Midway: white behind the play head, the heat map ahead of it.
    const auto head = std::find_if(seenMidway.begin(), seenMidway.end(), [](QRgb c) { return c != White; });
    const int played = static_cast<int>(head - seenMidway.begin());
    EXPECT_GT(played, 0);
    EXPECT_LT(played, GridSize);
    for (int x = played; x < GridSize; ++x)
        EXPECT_EQ(seenMidway[x], heatMap.pixel(x, 400)) << x;
    // Afterwards: the heat map again.
    EXPECT_EQ(form->PaintBox1->image(), heatMap);
}

TEST_F(Sweep, ASilentRowStillDrawsItsLineAndRendersTwice)
{
    FillRow(100, 1);
    bool lineSeen = false;
    Whenever nearTheEnd([] { return Form1->PaintBox1->pixel(450, 300) == White; }, [&] {
        lineSeen = Form1->PaintBox1->pixel(0, 300) == White && Form1->PaintBox1->pixel(449, 300) == White;
    });
    click(Qt::RightButton, 5, 300);
    EXPECT_TRUE(lineSeen);
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(pixel(450, 300), Black);   // rendered over at the end
}

TEST_F(Sweep, AnEmptyGridFailsBeforeAnythingIsDrawnOrSounded)
{
    const QImage before = form->PaintBox1->image().copy();
    click(Qt::RightButton, 100, 100);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, "Division by zero.");
    EXPECT_TRUE(RecordedMidi().empty());
    EXPECT_EQ(form->PaintBox1->image(), before);
}

TEST_F(Sweep, ANestedResetSilencesTheRestAndTheClosingRenderFails)
{
    FillRow(250, 1);
    Whenever reset([] { return Keys().size() == 100; }, [this] { clickButton(form->ButtonReset); });
    sweep(Qt::RightButton, 10, 250);
    ASSERT_TRUE(reset.done);
    EXPECT_EQ(Keys().size(), 100u);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, "Division by zero.");
    // The line played since the Reset's repaint stays on the area.
    EXPECT_EQ(pixel(300, 250), White);
    EXPECT_EQ(pixel(499, 250), White);
    EXPECT_EQ(pixel(50, 250), Background);
}

TEST_F(Sweep, ANestedSweepMovesTheOuterSweepToItsRow)
{
    FillRow(100, 1);
    FillRow(300, 20);
    FindMaxHits();
    const std::vector<int> row100 = KeysOfRow(100);
    const std::vector<int> row300 = KeysOfRow(300);
    ASSERT_NE(row100, row300);

    Whenever nested([] { return Keys().size() == 50; }, [this] { sweep(Qt::MiddleButton, 40, 300); });
    sweep(Qt::RightButton, 40, 100);
    ASSERT_TRUE(nested.done);

    // The outer sweep played row 100 up to some column c, the inner one all of row 300, and
    // then the outer one went on with row 300 from column c.
    const std::vector<int> keys = Keys();
    bool matched = false;
    for (int c = 0; c <= SweepColumns && !matched; ++c) {
        std::vector<int> expected = KeysOfRow(100, 0, c);
        expected.insert(expected.end(), row300.begin(), row300.end());
        const std::vector<int> rest = KeysOfRow(300, c);
        expected.insert(expected.end(), rest.begin(), rest.end());
        matched = keys == expected;
    }
    EXPECT_TRUE(matched) << "got " << keys.size() << " notes";
    EXPECT_EQ(SweepRow, 300);
}

TEST_F(Sweep, ASliderChangeTakesEffectAtTheNextColumn)
{
    struct Case {
        int position, delay;
    };
    for (const Case c : std::vector<Case>{{2, 30}, {4, 60}, {7, 105}, {10, 150}}) {
        form->TrackBarSpeed->setValue(c.position);
        form->TrackBarSpeed->sliderReleased();
        EXPECT_EQ(StepDelay, c.delay);
    }
    StepDelay = 1;

    FillRow(200, 1);
    std::chrono::steady_clock::time_point changed;
    Whenever slower([] { return Keys().size() == 490; }, [&] {
        changed = std::chrono::steady_clock::now();
        form->TrackBarSpeed->setValue(2);
    });
    sweep(Qt::RightButton, 10, 200);
    ASSERT_TRUE(slower.done);
    ASSERT_EQ(Keys().size(), 500u);
    // Nine or ten columns were left, each now at least 30 ms after the one before.
    const auto took = RecordedMidi().back().at - changed;
    EXPECT_GE(took, std::chrono::milliseconds(8 * 30));
}

TEST_F(Sweep, APressOutsideTheRowsStartsNoSweep)
{
    // The left button holds the mouse: a right press elsewhere arrives relative to the area.
    press(Qt::LeftButton, 10, 10);
    press(Qt::RightButton, 600, -20);
    release(Qt::RightButton, 600, -20);
    press(Qt::MiddleButton, 40, 500);
    release(Qt::MiddleButton, 40, 500);
    release(Qt::LeftButton, 10, 10);
    // With an empty grid a sweep would have failed with an error box.
    EXPECT_TRUE(errors->boxes.empty());
    EXPECT_TRUE(RecordedMidi().empty());
    EXPECT_EQ(SweepRow, 0);
}

TEST_F(Sweep, ClosingTheWindowWaitsForTheSweepToEnd)
{
    FillRow(150, 1);
    bool stayedOpen = false;
    Whenever closeNow([] { return Keys().size() == 10; }, [&] {
        form->close();
        stayedOpen = form->isVisible();
    });
    sweep(Qt::RightButton, 10, 150);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(Keys().size(), 500u);
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

} // namespace
