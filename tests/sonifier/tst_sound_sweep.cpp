// The sweep with sound options, heard through the recording MIDI device: Note Offs on the sweep's
// steps and none left sounding however a sweep ends, Program Changes, All Notes Off at exit, the
// Sound dialog, and an instrument change heard in the built-in synthesizer rendered offline.
#include "tests/support/Fixture.h"
#include "tests/support/Whenever.h"
#include "tests/platform/support/StderrCapture.h"

#include "app/SoundDialog.h"
#include "chaos/Chaos.h"
#include "platform/synth/SoftSynth.h"
#include "session/SessionFile.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StudioSync.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace {

using platform::MidiWord;

constexpr MidiWord On(int key, int velocity = 100, int channel = 1)
{
    return static_cast<MidiWord>(0x90 | (channel - 1)) | static_cast<MidiWord>(key) << 8
           | static_cast<MidiWord>(velocity) << 16;
}

constexpr MidiWord Off(int key, int channel = 1)
{
    return static_cast<MidiWord>(0x80 | (channel - 1)) | static_cast<MidiWord>(key) << 8;
}

constexpr MidiWord ProgramChange(int program, int channel, int keptByte = 0)
{
    return static_cast<MidiWord>(0xC0 | (channel - 1)) | static_cast<MidiWord>(program) << 8
           | static_cast<MidiWord>(keptByte) << 16;
}

bool IsNoteOn(MidiWord word)
{
    return (word & 0xf0) == 0x90 && (word >> 16 & 0xff) != 0;
}

bool IsNoteOff(MidiWord word)
{
    return (word & 0xf0) == 0x80 || ((word & 0xf0) == 0x90 && (word >> 16 & 0xff) == 0);
}

std::vector<MidiWord> Words()
{
    std::vector<MidiWord> words;
    for (const MidiEvent& event : RecordedMidi())
        words.push_back(event.word);
    return words;
}

std::size_t NoteOns()
{
    const std::vector<MidiWord> words = Words();
    return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), IsNoteOn));
}

// What is wrong with the notes recorded so far: a Note Off for a key not sounding, a key struck
// while it sounds, or keys still sounding at the end. Empty when every note has ended once.
std::string NotesLeftSounding()
{
    bool sounding[16][128] = {};
    std::ostringstream problems;
    for (const MidiWord word : Words()) {
        const int channel = word & 0x0f;
        const int key = word >> 8 & 0x7f;
        if (IsNoteOn(word)) {
            if (sounding[channel][key])
                problems << "key " << key << " struck again while sounding; ";
            sounding[channel][key] = true;
        } else if (IsNoteOff(word)) {
            if (!sounding[channel][key])
                problems << "Note Off for silent key " << key << "; ";
            sounding[channel][key] = false;
        }
    }
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            if (sounding[channel][key])
                problems << "key " << key << " on channel " << channel + 1 << " left sounding; ";
    return problems.str();
}

class SoundSweep : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        StepDelay = 1;
        RecordedMidi().clear();
    }

    // A quick click, as a user makes one: the button comes up while the sweep plays.
    // The tests set HitGrid by hand, as no Run would: the largest count is worked out afresh.
    void sweep(int y)
    {
        RecountLargestHits();
        QTimer::singleShot(0, form.get(), [=, this] { release(Qt::RightButton, 10, y); });
        press(Qt::RightButton, 10, y);
    }

    // Every cell of the row has hits, so every column sounds; counts 1..7 give seven keys.
    static void FillRow(int row, int base = 1)
    {
        for (int x = 0; x < GridSize; ++x)
            HitGrid[x][row] = base + x % 7;
        RecountLargestHits();
    }

    static void SetNoteLength(int steps)
    {
        SoundOptions options = Sound;
        options.noteLength = steps;
        ChangeSound(options);
    }
};

TEST_F(SoundSweep, EachNoteEndsItsLengthInStepsLaterBeforeThatColumnsNoteOn)
{
    FillRow(200);
    FindMaxHits();
    SetNoteLength(3);
    StepDelay = 5;
    // The last notes keep their length after the play head has left the area: the sweep goes on
    // counting steps, with the window's events handled, until they have ended.
    std::ptrdiff_t offsWhenTheHeadLeft = -1;
    Whenever headLeft([] { return NoteOns() == SweepColumns; }, [&] {
        const std::vector<MidiWord> words = Words();
        offsWhenTheHeadLeft = std::count_if(words.begin(), words.end(), IsNoteOff);
    });
    sweep(200);
    // At the window's first chance after the last Note On (the closing render may take up a step
    // or two of the tail), the last notes were still sounding.
    EXPECT_GE(offsWhenTheHeadLeft, SweepColumns - 3);
    EXPECT_LT(offsWhenTheHeadLeft, SweepColumns);

    std::vector<MidiWord> expected;
    for (int x = 0; x < SweepColumns + 3; ++x) {
        if (x >= 3)
            expected.push_back(Off(NoteForCount(HitGrid[x - 3][200], MaxHits)));
        if (x < SweepColumns)
            expected.push_back(On(NoteForCount(HitGrid[x][200], MaxHits)));
    }
    ASSERT_EQ(Words(), expected);
    EXPECT_TRUE(errors->boxes.empty());

    // On the sweep's clock, three steps of 5 ms after the Note On. The median stands up to a
    // shared machine's stalls.
    std::map<MidiWord, std::chrono::steady_clock::time_point> struck;
    std::vector<std::chrono::steady_clock::duration> lengths;
    for (const MidiEvent& event : RecordedMidi()) {
        const MidiWord key = event.word >> 8 & 0x7f;
        if (IsNoteOn(event.word))
            struck[key] = event.at;
        else
            lengths.push_back(event.at - struck[key]);
    }
    ASSERT_EQ(lengths.size(), static_cast<std::size_t>(SweepColumns));
    std::nth_element(lengths.begin(), lengths.begin() + SweepColumns / 2, lengths.end());
    EXPECT_GE(lengths[SweepColumns / 2], std::chrono::microseconds(12500));
}

TEST_F(SoundSweep, AKeyStruckAgainWhileItSoundsIsEndedFirst)
{
    for (int x = 0; x < GridSize; ++x)
        HitGrid[x][120] = 5;
    SetNoteLength(16);
    sweep(120);
    const std::vector<MidiWord> words = Words();
    ASSERT_EQ(words.size(), 2u * SweepColumns);
    for (std::size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], i % 2 == 0 ? On(82) : Off(82)) << i;
}

TEST_F(SoundSweep, NoNoteIsLeftSoundingHoweverASweepEnds)
{
    struct Case {
        const char* name;
        std::function<void()> interrupt;
        std::size_t errorBoxes;
    };
    const std::vector<Case> cases = {
        {"Reset: the remaining columns are silent and the closing render fails",
         [this] { clickButton(form->ButtonReset); }, 1},
        {"Reset, a failed Render and new landings: the next cell with hits ends the sweep with an error",
         [this] {
             clickButton(form->ButtonReset);
             clickButton(form->ButtonRender);
             FillRow(250, 3);
         },
         2},
        {"an error in a column, with notes sounding", [] { MaxHits = 0; }, 1},
        {"a nested sweep of another row", [this] { sweep(300); }, 0},
        {"closing the window, which waits for the sweep", [this] { form->close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FillRow(250);
        FillRow(300, 2);
        SetNoteLength(16);
        bool endedAtOnce = false;
        Whenever interrupt([] { return NoteOns() == 100; }, [&] {
            c.interrupt();
            endedAtOnce = NotesLeftSounding().empty();
        });
        sweep(250);
        ASSERT_TRUE(interrupt.done);
        QApplication::processEvents();
        EXPECT_EQ(NotesLeftSounding(), "");
        EXPECT_FALSE(NotesSounding());
        EXPECT_EQ(errors->boxes.size(), c.errorBoxes);
        for (const ErrorBox& box : errors->boxes)
            EXPECT_EQ(box.text, "Division by zero.");
        // A Reset ends the sounding notes there and then, not when they fall due.
        EXPECT_EQ(endedAtOnce, std::string_view(c.name).starts_with("Reset"));
    }
    EXPECT_FALSE(form->isVisible()) << "the last case closed the window after its sweep";
}

TEST_F(SoundSweep, AChangeIsHeardFromTheNextColumnAndANewInstrumentOrChannelAtOnce)
{
    FillRow(200);
    FindMaxHits();
    SetNoteLength(2);
    SoundOptions changed = Sound;
    changed.instrument = 40;
    changed.channel = 3;
    changed.lowKey = 60;
    changed.highKey = 60;
    std::size_t wordsBefore = 0;
    Whenever change([] { return NoteOns() == 50; }, [&] {
        wordsBefore = Words().size();
        ChangeSound(changed);
    });
    sweep(200);
    ASSERT_TRUE(change.done);

    const std::vector<MidiWord> words = Words();
    // The Program Change on the new channel at once; data 2 keeps the last Note On's velocity.
    ASSERT_GT(words.size(), wordsBefore);
    EXPECT_EQ(words[wordsBefore], ProgramChange(40, 3, 100));
    // Then the notes of channel 1 still sounding end there, and the next notes play key 60 on channel 3.
    EXPECT_EQ(words[wordsBefore + 1], Off(KeyForCount(HitGrid[48][200], MaxHits, SoundOptions{})));
    EXPECT_EQ(words[wordsBefore + 2], On(60, 100, 3));
    EXPECT_EQ(words[wordsBefore + 3], Off(KeyForCount(HitGrid[49][200], MaxHits, SoundOptions{})));
    EXPECT_EQ(words[wordsBefore + 4], Off(60, 3));   // struck again
    EXPECT_EQ(words[wordsBefore + 5], On(60, 100, 3));
    EXPECT_EQ(NotesLeftSounding(), "");

    // Options that change neither instrument nor channel send nothing.
    RecordedMidi().clear();
    changed.scale = Scale::Blues;
    ChangeSound(changed);
    EXPECT_TRUE(RecordedMidi().empty());
}

TEST_F(SoundSweep, WithTheDefaultsTheBytesAreTheProgramsOwn)
{
    FillRow(200);
    HitGrid[3][200] = 0;
    HitGrid[7][200] = 1000;   // a dense cell: the others play the lowest keys
    ChangeSound(SoundOptions{});
    sweep(200);
    std::vector<MidiWord> expected;
    for (int x = 0; x < SweepColumns; ++x)
        if (HitGrid[x][200] != 0)
            expected.push_back(0x00640090u | static_cast<MidiWord>(NoteForCount(HitGrid[x][200], MaxHits)) << 8);
    EXPECT_EQ(Words(), expected);
    EXPECT_EQ(Words().front(), 0x00642390u);   // bytes 90 23 64 00: key 35
    OpenMidiOutput();
    EXPECT_EQ(Words().back(), 0x00640CC0u);
}

// Clock out on a free sweep: Song Position 0 and Start with the first column, six Timing Clocks a
// step (the slider's step counts as a sixteenth), each due exactly where its sixth of the step
// falls, and Stop where the next step would have been.
TEST_F(SoundSweep, ClockOutSendsSixPulsesAStepOnTheirDueTimesFromStartToStop)
{
    struct Timed {
        MidiWord word;
        std::chrono::steady_clock::time_point due;
    };
    static std::vector<Timed> timed;
    static const unsigned device = platform::addMidiOutputDevice(
        QStringLiteral("Due-time recorder"),
        [](MidiWord word, std::chrono::steady_clock::time_point due) { timed.push_back({word, due}); });
    MidiOutputDevice = device;
    MidiOut = platform::openMidiOutput(device);
    timed.clear();
    FillRow(200);
    Studio.clockOut = true;
    sweep(200);

    std::vector<Timed> pulses;
    std::vector<std::chrono::steady_clock::time_point> steps;
    for (const Timed& t : timed) {
        if (t.word == 0xF8)
            pulses.push_back(t);
        else if (IsNoteOn(t.word))
            steps.push_back(t.due);
    }
    ASSERT_GE(timed.size(), 3u);
    EXPECT_EQ(timed[0].word, 0xF2u) << "Song Position Pointer 0";
    EXPECT_EQ(timed[1].word, 0xFAu) << "Start";
    EXPECT_EQ(timed[1].due, steps.front()) << "with the first column";
    EXPECT_EQ(timed.back().word, 0xFCu) << "Stop last";
    ASSERT_EQ(steps.size(), 500u);
    ASSERT_EQ(pulses.size(), 500u * 6);
    for (std::size_t i = 0; i < pulses.size(); ++i)
        ASSERT_EQ(pulses[i].due - steps[i / 6], std::chrono::nanoseconds(1'000'000 * (i % 6) / 6)) << "pulse " << i;
    EXPECT_EQ(timed.back().due - steps.back(), std::chrono::milliseconds(1));
}

// Following JACK's transport without a JACK server: one message, and the sweep plays on its own.
TEST_F(SoundSweep, WithoutAJackServerASweepToFollowItsTransportPlaysFreeAfterOneMessage)
{
    // A server by a name that cannot be running, whatever else runs on the machine.
    ::setenv("JACK_DEFAULT_SERVER", ("zentrove-none-" + std::to_string(::getpid())).c_str(), 1);
    FillRow(200);
    Studio.sync = TransportSync::JackBar;
    StderrCapture err;
    sweep(200);
    sweep(200);
    EXPECT_EQ(NoteOns(), 1000u);
    const std::string said = err.text();
    EXPECT_NE(said.find("no JACK server is running"), std::string::npos) << said;
    EXPECT_EQ(said.find("no JACK server"), said.rfind("no JACK server")) << "said once: " << said;
}

TEST_F(SoundSweep, AtExitAllNotesOffGoesToEveryChannelThatPlayedOnASystemPort)
{
    FillRow(200);
    sweep(200);   // no Note Offs: the default notes sound on
    SoundOptions options = Sound;
    options.channel = 5;
    options.noteLength = 16;
    ChangeSound(options);
    StartNote(Sound.channel, 70, 90, 16, SweepStep, {});
    RecordedMidi().clear();

    CloseMidiOutput();
    EXPECT_EQ(Words(), (std::vector<MidiWord>{Off(70, 5), 0x00007BB0u, 0x00007BB4u}));

    // The built-in synthesizer stops with the program: nothing more for it.
    RecordedMidi().clear();
    MidiOutputDevice = 0;
    CloseMidiOutput();
    EXPECT_TRUE(RecordedMidi().empty());
}

TEST_F(SoundSweep, TheScoreForExportsIsWhatTheLiveSweepPlays)
{
    FillRow(200);
    for (int x = 0; x < GridSize; x += 3)
        HitGrid[x][200] = x % 2 == 0 ? 0 : 40 + x;
    HitGrid[499][200] = 7;
    HitGrid[498][200] = 6;
    SoundOptions options;
    options.channel = 2;
    options.noteLength = 5;
    options.scale = Scale::MinorPentatonic;
    options.mapping = PitchMapping::Log;
    options.velocityFromDensity = true;
    options.lowKey = 50;
    options.highKey = 70;
    ChangeSound(options);
    RecordedMidi().clear();
    sweep(200);
    const std::vector<ScoreNote> score = SweepScore(200, options);
    ASSERT_FALSE(score.empty());

    for (const MidiWord word : Words())
        ASSERT_EQ(word & 0x0f, 1u) << "channel 2";
    ASSERT_EQ(NotesLeftSounding(), "");

    // The Note Offs that come before each Note On, and after the last, as the score has them.
    using Groups = std::vector<std::vector<MidiWord>>;
    const auto grouped = [](const std::vector<std::pair<int, MidiWord>>& timed) {
        Groups groups(1);
        for (const auto& [step, word] : timed) {
            groups.back().push_back(word);
            if (IsNoteOn(word))
                groups.emplace_back();
        }
        for (auto& group : groups)
            std::sort(group.begin(), group.end() - (group.empty() || !IsNoteOn(group.back()) ? 0 : 1));
        return groups;
    };
    std::vector<std::pair<int, MidiWord>> fromScore;
    for (const ScoreNote& note : score) {
        fromScore.push_back({2 * note.column + 1, On(note.key, note.velocity, 2)});
        if (note.length > 0)
            fromScore.push_back({2 * (note.column + note.length), Off(note.key, 2)});
    }
    std::stable_sort(fromScore.begin(), fromScore.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, MidiWord>> live;
    for (const MidiWord word : Words())
        live.push_back({0, word});
    EXPECT_EQ(grouped(live), grouped(fromScore));
    EXPECT_GT(std::count_if(score.begin(), score.end(), [](const ScoreNote& n) { return n.length < 5; }), 0)
        << "no key was struck again while it sounded";

    EXPECT_EQ(SweepScore(-1, options).size(), 0u);
    std::memset(HitGrid, 0, sizeof HitGrid);
    RecountLargestHits();
    EXPECT_THROW(SweepScore(200, options), std::domain_error);
}

using SoundDialogTest = SoundSweep;

TEST_F(SoundDialogTest, CtrlCommaOpensItAndEachControlChangesTheLiveOptions)
{
    QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
    TSoundDialog* dialog = SoundDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Sound");
    // A system port or the recorder plays: the instrument is a number.
    EXPECT_TRUE(dialog->SpinInstrument->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->ComboInstrument->isVisibleTo(dialog));
    EXPECT_EQ(dialog->SpinInstrument->value(), 12);
    EXPECT_EQ(dialog->SpinLowKey->value(), 35);
    EXPECT_EQ(dialog->SpinHighKey->value(), 82);
    EXPECT_EQ(dialog->LabelKeyNames->text(), "B1 to Bb5");
    EXPECT_FALSE(dialog->ComboRoot->isEnabled());

    RecordedMidi().clear();
    dialog->SpinInstrument->setValue(88);
    EXPECT_EQ(Sound.instrument, 88);
    EXPECT_EQ(Words(), std::vector<MidiWord>{ProgramChange(88, 1)});
    dialog->SpinChannel->setValue(10);
    EXPECT_EQ(Words().back(), ProgramChange(88, 10));

    // Typing into a box, as a user does: the number counts once it is complete.
    dialog->SpinInstrument->setFocus();
    dialog->SpinInstrument->selectAll();
    RecordedMidi().clear();
    QTest::keyClicks(dialog->SpinInstrument, "41");
    EXPECT_TRUE(RecordedMidi().empty());
    QTest::keyClick(dialog->SpinInstrument, Qt::Key_Return);
    // Enter finished the number and pressed no button: no Defaults, and the dialog stays.
    EXPECT_EQ(Words(), std::vector<MidiWord>{ProgramChange(41, 10)});
    EXPECT_TRUE(dialog->isVisible());
    dialog->SpinNoteLength->setFocus();
    dialog->SpinNoteLength->selectAll();
    QTest::keyClicks(dialog->SpinNoteLength, "4");
    QTest::keyClick(dialog->SpinNoteLength, Qt::Key_Up);
    EXPECT_EQ(Sound.noteLength, 5);

    // A range turned upside down takes the other end along.
    dialog->SpinLowKey->setValue(90);
    EXPECT_EQ(Sound.lowKey, 90);
    EXPECT_EQ(Sound.highKey, 90);
    dialog->SpinHighKey->setValue(50);
    EXPECT_EQ(Sound.lowKey, 50);
    EXPECT_EQ(Sound.highKey, 50);
    EXPECT_EQ(dialog->LabelKeyNames->text(), "D3 to D3");

    dialog->ComboScale->setCurrentIndex(static_cast<int>(Scale::Dorian));
    EXPECT_TRUE(dialog->ComboRoot->isEnabled());
    dialog->ComboRoot->setCurrentIndex(7);
    dialog->ComboMapping->setCurrentIndex(1);
    dialog->CheckDensityVelocity->setChecked(true);
    EXPECT_FALSE(dialog->SpinVelocity->isEnabled());
    EXPECT_EQ(SoundOptionLines(Sound), QStringList({"instrument 41", "channel 10", "keys 50 50", "scale dorian G",
                                                    "mapping log", "note-length 5", "velocity density"}));

    // A tempo: off, its boxes rest; on, the step is its note; off again, the slider's.
    EXPECT_FALSE(dialog->SpinTempo->isEnabled());
    dialog->CheckTempo->setChecked(true);
    EXPECT_TRUE(dialog->SpinTempo->isEnabled());
    EXPECT_EQ(Sound.tempoTenths, 1200);
    dialog->SpinTempo->setValue(97.3);
    dialog->ComboStepNote->setCurrentIndex(static_cast<int>(StepNote::EighthTriplet));
    EXPECT_EQ(SoundOptionLines(Sound).back(), "tempo 97.3 1/8t");
    dialog->CheckTempo->setChecked(false);
    EXPECT_EQ(Sound.tempoTenths, 0);
    EXPECT_EQ(Sound.stepNote, StepNote::Sixteenth);
    dialog->CheckTempo->setChecked(true);
    EXPECT_EQ(Sound.tempoTenths, 973) << "the boxes keep what they showed";
    // The studio's sync and clock.
    dialog->ComboSync->setCurrentIndex(2);
    EXPECT_EQ(Studio.sync, TransportSync::JackBeat);
    dialog->CheckClockOut->setChecked(true);
    EXPECT_TRUE(Studio.clockOut);

    // Options changed elsewhere (a session opened) show when it is opened again; still one dialog.
    dialog->close();
    ChangeSound(SoundOptions{});
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(SoundDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->SpinInstrument->value(), 12);
    EXPECT_EQ(dialog->SpinNoteLength->text(), "no Note Off");

    dialog->SpinVelocity->setValue(64);
    dialog->SpinInstrument->setValue(3);
    RecordedMidi().clear();
    QTest::mouseClick(dialog->ButtonDefaults, Qt::LeftButton);
    EXPECT_TRUE(Sound == SoundOptions{});
    EXPECT_TRUE(Studio == StudioOptions{});
    EXPECT_EQ(dialog->ComboSync->currentIndex(), 0);
    EXPECT_FALSE(dialog->CheckTempo->isChecked());
    EXPECT_EQ(dialog->SpinVelocity->value(), 100);
    EXPECT_EQ(Words(), std::vector<MidiWord>{ProgramChange(12, 1)});
    QTest::mouseClick(dialog->ButtonClose, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(SoundDialogTest, AChangeInTheDialogDuringASweepPlaysFromTheNextColumn)
{
    FillRow(200);
    FindMaxHits();
    ShowSoundDialog();
    TSoundDialog* dialog = SoundDialog();
    ASSERT_NE(dialog, nullptr);
    Whenever change([] { return NoteOns() == 30; }, [dialog] {
        dialog->SpinHighKey->setValue(35);   // every key now 35
        dialog->SpinNoteLength->setValue(1);
    });
    sweep(200);
    ASSERT_TRUE(change.done);
    // Thirty notes as the defaults play them, with no Note Off; then key 35, each note one step long.
    const std::vector<MidiWord> words = Words();
    ASSERT_EQ(words.size(), 30u + 2u * (SweepColumns - 30));
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int x = static_cast<int>(i < 30 ? i : 30 + (i - 30) / 2);
        const MidiWord expected = i < 30 ? On(KeyForCount(HitGrid[x][200], MaxHits, SoundOptions{})) : (i - 30) % 2 == 0 ? On(35) : Off(35);
        ASSERT_EQ(words[i], expected) << i;
    }
}

TEST_F(SoundDialogTest, ListsTheSoundFontsInstrumentsWhenTheBuiltInSynthesizerPlays)
{
    if (InstrumentNames().isEmpty())
        GTEST_SKIP() << "no General MIDI SoundFont (package fluid-soundfont-gm)";
    MidiOutputDevice = 0;   // the output stays the recorder, opened by the fixture
    TSoundDialog dialog(form.get());
    EXPECT_TRUE(dialog.ComboInstrument->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.SpinInstrument->isVisibleTo(&dialog));
    ASSERT_EQ(dialog.ComboInstrument->count(), 128);
    EXPECT_EQ(dialog.ComboInstrument->currentIndex(), 12);
    EXPECT_TRUE(dialog.ComboInstrument->currentText().contains("Marimba"));
    RecordedMidi().clear();
    dialog.ComboInstrument->setCurrentIndex(9);
    EXPECT_EQ(Sound.instrument, 9);
    EXPECT_EQ(Words(), std::vector<MidiWord>{ProgramChange(9, 1)});
}

// The spectral centroid, in hertz, of what the built-in synthesizer renders offline from `words`
// (messages before the first Note On are set-up, the Note On starts the sound).
double CentroidOfRendering(const std::vector<MidiWord>& words)
{
    platform::SoftSynth synth(48000);
    if (!synth.loadSoundFont(QString()))
        return -1;
    for (const MidiWord word : words)
        synth.send(word);
    constexpr int Frames = 8192;
    std::vector<float> left(Frames), right(Frames);
    synth.render(left.data(), right.data(), 1200);   // past the attack
    synth.render(left.data(), right.data(), Frames);
    double weighted = 0, total = 0;
    for (int bin = 1; bin < Frames / 4; ++bin) {   // up to 6 kHz
        double re = 0, im = 0;
        for (int n = 0; n < Frames; ++n) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / Frames);
            const double angle = 2 * std::numbers::pi * bin * n / Frames;
            re += left[n] * hann * std::cos(angle);
            im -= left[n] * hann * std::sin(angle);
        }
        const double power = re * re + im * im;
        weighted += power * bin * 48000.0 / Frames;
        total += power;
    }
    // Silence (or all but) has no spectrum to speak of.
    return total > 1.0 ? weighted / total : 0;   // a note sounds in the thousands
}

TEST_F(SoundSweep, ANewInstrumentIsHeardInTheBuiltInSynthesizer)
{
    if (InstrumentNames().isEmpty())
        GTEST_SKIP() << "no General MIDI SoundFont (package fluid-soundfont-gm)";
    HitGrid[5][200] = 1;
    HitGrid[5][100] = 9;
    // What the program sends, from the output's opening on: one note, A4, on each instrument.
    const auto played = [this](int instrument, int channel) {
        SoundOptions options;
        options.lowKey = 69;
        options.highKey = 69;
        options.instrument = instrument;
        options.channel = channel;
        ChangeSound(options);
        RecordedMidi().clear();
        OpenMidiOutput();
        sweep(200);
        return Words();
    };
    const std::vector<MidiWord> marimba = played(12, 1);
    const std::vector<MidiWord> sawtooth = played(81, 3);
    ASSERT_EQ(marimba.back(), On(69));
    ASSERT_EQ(sawtooth.back(), On(69, 100, 3));
    const double marimbaCentroid = CentroidOfRendering(marimba);
    const double sawtoothCentroid = CentroidOfRendering(sawtooth);
    // A channel that was given no program stays silent: the Program Change must reach the note's channel.
    ASSERT_GT(marimbaCentroid, 0) << "silent";
    ASSERT_GT(sawtoothCentroid, 0) << "silent";
    EXPECT_EQ(CentroidOfRendering({On(69, 100, 3)}), 0) << "a channel with no program sounds";
    // Measured: about 450 Hz for the marimba, whose A4 is nearly a pure tone, and 2 kHz for the sawtooth lead.
    EXPECT_GT(sawtoothCentroid, 2 * marimbaCentroid) << marimbaCentroid << " Hz vs " << sawtoothCentroid << " Hz";
}

} // namespace
