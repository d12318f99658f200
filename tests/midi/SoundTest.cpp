// The built-in synthesizer heard for real: a PulseAudio server of the test's own with a null
// sink, the synthesizer playing into it through its real audio output, and a recording of it.
// A 30 ms pulse of notes, each sent at its due time as the sweep sends them, must come out as
// one distinct onset per note on the same grid, not on the grid of the audio buffers.
#include "platform/MidiService.h"
#include "tests/midi/Onsets.h"
#include "tests/midi/PulseCapture.h"

#include <gtest/gtest.h>

#include <QFileInfo>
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

TEST(BuiltInSynthesizerSound, NotesSentOnA30MsGridSoundOnIt)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "no General MIDI SoundFont; install the package fluid-soundfont-gm";
    pulsecapture::Server server;
    std::string why;
    if (pulsecapture::findProgram("pulseaudio").empty())
        GTEST_SKIP() << "pulseaudio is not installed (package pulseaudio)";
    ASSERT_TRUE(server.start(&why)) << why;

    const MidiOutHandle synth = openMidiOutput(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(waitForMidiOutput(synth)) << "the synthesizer found no audio output";
    pulsecapture::Recorder recorder;
    ASSERT_TRUE(recorder.start(&why)) << why;
    sendMidiMessage(synth, kWoodblock);
    // A null sink takes up to two seconds to start playing a new stream: wait for the sound.
    const auto patience = MidiClock::now() + 10s;
    while (!recorder.heardAnything() && MidiClock::now() < patience) {
        sendMidiMessage(synth, kNote);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(recorder.heardAnything()) << "the synthesizer's sound never reached the recording";
    std::this_thread::sleep_for(1500ms);   // the synthesizer learns the stream's clock afresh
    recorder.restart();

    const int notes = 100;
    const auto start = MidiClock::now() + 50ms;
    std::vector<double> dueMs;
    for (int n = 0; n < notes; ++n) {
        const auto due = start + n * 30ms;
        std::this_thread::sleep_until(due);
        sendMidiMessage(synth, kNote, due);
        dueMs.push_back(ms(due - start));
    }
    std::this_thread::sleep_for(500ms);
    recorder.stop();

    std::vector<double> onsetMs;
    for (const double sample : onsets::find(recorder.samples(), pulsecapture::kRate))
        onsetMs.push_back(recorder.msAfter(start, sample));
    const onsets::Match heard = onsets::match(onsetMs, dueMs, 30);
    EXPECT_EQ(heard.matched, std::size_t(notes)) << "notes lost or run together";
    EXPECT_EQ(heard.extra, 0u);
    EXPECT_LE(heard.maxAbsMs, 5.0) << "std dev " << heard.stdDevMs << " ms";
    RecordProperty("latency_ms", std::to_string(heard.offsetMs));
    RecordProperty("max_deviation_ms", std::to_string(heard.maxAbsMs));
    std::printf("latency %.1f ms, worst deviation %.2f ms, std dev %.2f ms, late messages %llu\n", heard.offsetMs,
                heard.maxAbsMs, heard.stdDevMs, static_cast<unsigned long long>(lateMidiMessages(synth)));
}

} // namespace
