// The built-in synthesizer heard for real: a PulseAudio server of the test's own with a null
// sink, the synthesizer playing into it through its real audio output, and a recording of it.
// A 30 ms pulse of notes, each sent at its due time as the sweep sends them, must come out as
// one distinct onset per note on the same grid, not on the grid of the audio buffers.
#include "platform/ports/MidiService.h"
#include "tests/platform/support/Onsets.h"
#include "tests/platform/support/PulseCapture.h"
#include "tests/platform/support/StderrCapture.h"
#include "tests/support/Pitch.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace platform;

constexpr MidiWord kWoodblock = 0x000073C0;   // program 115 on channel 1: a sharp strike
constexpr MidiWord kNote = 0x00644C90;        // key 76, velocity 100

double ms(MidiClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

bool waitUntilSaid(const StderrCapture& err, const std::string& what, std::chrono::seconds patience)
{
    const auto deadline = MidiClock::now() + patience;
    while (err.text().find(what) == std::string::npos) {
        if (MidiClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Sends notes until the recorder hears one (a null sink takes up to two seconds to start
// playing a new stream).
bool heardOnceStarted(MidiOutHandle synth, pulsecapture::Recorder& recorder)
{
    const auto patience = MidiClock::now() + 10s;
    while (!recorder.heardAnything() && MidiClock::now() < patience) {
        sendMidiMessage(synth, kNote);
        std::this_thread::sleep_for(100ms);
    }
    return recorder.heardAnything();
}

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
            GTEST_SKIP() << "no General MIDI SoundFont; install the package fluid-soundfont-gm";
        if (pulsecapture::findProgram("pulseaudio").empty())
            GTEST_SKIP() << "pulseaudio is not installed (package pulseaudio)";
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }

    pulsecapture::Server server;
};

struct Grid {
    const char* name;
    int otherClients;   // playing silence at 10 ms latency to the same sink
};

struct GridHeard {
    onsets::Match heard;
    std::size_t dropouts = 0;
    std::uint64_t late = 0;
};

// Plays 300 notes on a 30 ms grid (9 s, long enough to see a drift) through device 0 and holds
// their onsets in the recording against the grid.
GridHeard playGrid(MidiOutHandle synth, pulsecapture::Recorder& recorder)
{
    recorder.restart();
    const std::uint64_t lateBefore = lateMidiMessages(synth);
    // Each note is sent a little before it is due, so that a test thread held up on a loaded
    // machine does not count against the output.
    const int notes = 300;
    const auto start = MidiClock::now() + 50ms;
    std::vector<double> dueMs;
    for (int n = 0; n < notes; ++n) {
        const auto due = start + n * 30ms;
        std::this_thread::sleep_until(due - 10ms);
        sendMidiMessage(synth, kNote, due);
        dueMs.push_back(ms(due - start));
    }
    std::this_thread::sleep_for(500ms);
    const std::vector<float> sound = recorder.samples();

    GridHeard result;
    std::vector<double> onsetMs;
    const std::vector<double> found = onsets::find(sound, pulsecapture::kRate);
    for (const double sample : found)
        onsetMs.push_back(recorder.msAfter(start, sample));
    result.heard = onsets::match(onsetMs, dueMs, 30);
    if (!found.empty())
        result.dropouts = onsets::dropouts(sound, std::size_t(found.front()), std::size_t(found.back()));
    result.late = lateMidiMessages(synth) - lateBefore;
    return result;
}

class SoundServerGrid : public SoundServer, public ::testing::WithParamInterface<Grid> {};

// Also in the sanitizer builds: the audio thread's own work is FluidSynth's, which they leave
// at its speed.
TEST_P(SoundServerGrid, NotesSentOnA30MsGridSoundOnIt)
{
    std::string why;
    std::vector<std::unique_ptr<pulsecapture::OtherClient>> others;
    for (int n = 0; n < GetParam().otherClients; ++n) {
        others.push_back(std::make_unique<pulsecapture::OtherClient>());
        ASSERT_TRUE(others.back()->start(&why)) << why;
    }
    const MidiOutHandle synth = openMidiOutput(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(waitForMidiOutput(synth)) << "the synthesizer found no audio output";
    pulsecapture::Recorder recorder;
    ASSERT_TRUE(recorder.start(&why)) << why;
    sendMidiMessage(synth, kWoodblock);
    ASSERT_TRUE(heardOnceStarted(synth, recorder)) << "the synthesizer's sound never reached the recording";
    std::this_thread::sleep_for(1500ms);   // the synthesizer learns the stream's clock afresh

    // A dropout is the machine starving the sound server, the recorder or the synthesizer, and it
    // moves the notes around it; a shared machine does that now and then even when idle. Up to
    // three sweeps are played and the first without a dropout is judged in full; only a machine
    // that starves every one of them leaves the timing unjudged.
    constexpr int attempts = 3;
    GridHeard result = playGrid(synth, recorder);
    for (int attempt = 1; attempt < attempts && result.dropouts > 0; ++attempt) {
        std::printf("%zu dropouts: the machine starved the sound server or the synthesizer; once more\n",
                    result.dropouts);
        result = playGrid(synth, recorder);
    }
    recorder.stop();
    if (result.dropouts > 0)
        GTEST_SKIP() << "the machine starved the sound server in all " << attempts << " sweeps (" << result.dropouts
                     << " dropouts in the last), so their timing says nothing";
    const onsets::Match& heard = result.heard;
    EXPECT_EQ(heard.matched, heard.notes) << "notes lost or run together";
    EXPECT_EQ(heard.extra, 0u);
    std::string offGrid;
    for (std::size_t n = 0; n < heard.deviationsMs.size(); ++n)
        if (std::abs(heard.deviationsMs[n]) > 3.0)
            offGrid += " note " + std::to_string(n) + ": " + std::to_string(heard.deviationsMs[n]) + " ms;";
    EXPECT_LE(heard.maxAbsMs, 3.0) << "std dev " << heard.stdDevMs << " ms; off the grid:" << offGrid;
    // A clock that slides shows as a rate long before it leaves the grid (0.05 % is 4.5 ms here);
    // FluidSynth's 64-frame blocks sliding under the grid and a loaded machine bend a 9 s fit
    // by a few thousandths of a percent.
    EXPECT_LE(std::abs(heard.rateErrorPpm), 150.0);
    RecordProperty("latency_ms", std::to_string(heard.offsetMs));
    RecordProperty("max_deviation_ms", std::to_string(heard.maxAbsMs));
    std::printf("latency %.1f ms, worst deviation %.2f ms, rate error %+.1f ppm, std dev %.2f ms, late messages %llu\n",
                heard.offsetMs, heard.maxAbsMs, heard.rateErrorPpm, heard.stdDevMs,
                static_cast<unsigned long long>(result.late));
}

INSTANTIATE_TEST_SUITE_P(Sink, SoundServerGrid, ::testing::Values(Grid{"Alone", 0}, Grid{"BesideA10MsClient", 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// The notes sent while no server plays are stale when it is back: dropped, not played at once
// in a cluster, and said once (unless said before in this process).
TEST_F(SoundServer, AServerThatStopsIsToldOnceAndTheSoundComesBackWithIt)
{
    const MidiOutHandle synth = openMidiOutput(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(waitForMidiOutput(synth));
    sendMidiMessage(synth, kWoodblock);
    const std::uint64_t droppedBefore = droppedMidiMessages(synth).tooLate;

    StderrCapture err;
    server.stop();
    for (int i = 0; i < 20; ++i) {   // sending goes on meanwhile, and never blocks
        sendMidiMessage(synth, kNote);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(waitUntilSaid(err, "has stopped", 10s)) << err.text();
    std::this_thread::sleep_for(1500ms);   // a few attempts to reopen, while no server answers
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    ASSERT_TRUE(waitUntilSaid(err, "plays again", 10s)) << err.text();

    pulsecapture::Recorder recorder;
    ASSERT_TRUE(recorder.start(&why)) << why;
    EXPECT_TRUE(heardOnceStarted(synth, recorder)) << "no sound from the reopened output";
    EXPECT_GE(droppedMidiMessages(synth).tooLate - droppedBefore, 20u);
    std::this_thread::sleep_for(300ms);   // the keeper's next look at what was dropped
    const std::string said = err.text();
    EXPECT_EQ(occurrences(said, "has stopped"), 1u) << said;
    EXPECT_EQ(occurrences(said, "plays again"), 1u) << said;
    const std::size_t toldDrops = occurrences(said, "dropped notes");
    EXPECT_LE(toldDrops, 1u) << said;
    EXPECT_EQ(occurrences(said, "\n"), 2u + toldDrops) << said;
}

TEST_F(SoundServer, AnInstrumentTheSoundFontLacksIsToldOnce)
{
    const MidiOutHandle synth = openMidiOutput(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(waitForMidiOutput(synth));
    StderrCapture err;
    sendMidiMessage(synth, 0x00000CC0);   // the marimba: there
    sendMidiMessage(synth, 0x000000C9);   // channel 10, drum kit 0: there
    EXPECT_EQ(err.text(), "");
    sendMidiMessage(synth, 0x000014C9);   // channel 10, drum kit 20: not in this SoundFont
    sendMidiMessage(synth, 0x000014C9);
    const std::string said = err.text();
    EXPECT_EQ(occurrences(said, "\n"), 1u) << said;
    EXPECT_NE(said.find("program 20 in bank 128"), std::string::npos) << said;
    EXPECT_NE(said.find("channel 10"), std::string::npos) << said;
    EXPECT_NE(said.find("--soundfont"), std::string::npos) << said;
}

class SoundServerPitch : public SoundServer, public ::testing::WithParamInterface<Grid> {};

TEST_P(SoundServerPitch, MarimbaKeysSoundAtTheirPitchInTheRecording)
{
    std::string why;
    std::vector<std::unique_ptr<pulsecapture::OtherClient>> others;
    for (int n = 0; n < GetParam().otherClients; ++n) {
        others.push_back(std::make_unique<pulsecapture::OtherClient>());
        ASSERT_TRUE(others.back()->start(&why)) << why;
    }
    const MidiOutHandle synth = openMidiOutput(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(waitForMidiOutput(synth)) << "the synthesizer found no audio output";
    pulsecapture::Recorder recorder;
    ASSERT_TRUE(recorder.start(&why)) << why;
    sendMidiMessage(synth, kWoodblock);
    ASSERT_TRUE(heardOnceStarted(synth, recorder)) << "the synthesizer's sound never reached the recording";
    sendMidiMessage(synth, 0x00000CC0);   // the marimba, as the program chooses it
    std::this_thread::sleep_for(1500ms);
    recorder.restart();

    // The lowest, a middle and the highest key a sweep plays by default, each left to ring alone.
    const std::vector<int> keys = {35, 60, 82};
    const auto start = MidiClock::now() + 50ms;
    for (std::size_t n = 0; n < keys.size(); ++n)
        sendMidiMessage(synth, static_cast<MidiWord>(0x90 | keys[n] << 8 | 100 << 16), start + n * 700ms);
    std::this_thread::sleep_until(start + keys.size() * 700ms);
    recorder.stop();
    const std::vector<float> sound = recorder.samples();

    for (std::size_t n = 0; n < keys.size(); ++n) {
        SCOPED_TRACE(keys[n]);
        // Where the note sounds: its due time plus the latency, which the grid test measures at
        // about 40 ms; the strike is over 50 ms later.
        double from = 0;
        const double dueMs = 700.0 * static_cast<double>(n);
        for (const double sample : onsets::find(sound, pulsecapture::kRate))
            if (recorder.msAfter(start, sample) > dueMs && recorder.msAfter(start, sample) < dueMs + 200) {
                from = sample;
                break;
            }
        ASSERT_GT(from, 0) << "no onset within 200 ms of the note's due time";
        const auto first = static_cast<std::size_t>(from);
        if (onsets::dropouts(sound, first, std::min(sound.size(), first + pulsecapture::kRate / 4)) > 0)
            GTEST_SKIP() << "the loaded machine starved the sound server or the synthesizer";
        const double hertz = EstimatePitch(sound, first + pulsecapture::kRate / 20, pulsecapture::kRate);
        const double expected = 440.0 * std::pow(2.0, (keys[n] - 69) / 12.0);
        std::printf("key %d: %.1f Hz (expected %.1f Hz)\n", keys[n], hertz, expected);
        EXPECT_NEAR(12.0 * std::log2(hertz / expected), 0.0, 0.5) << hertz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Sink, SoundServerPitch, ::testing::Values(Grid{"Alone", 0}, Grid{"BesideA10MsClient", 1}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
