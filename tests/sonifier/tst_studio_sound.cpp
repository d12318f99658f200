// The sweep following JACK's transport through device 0, heard for real: a JACK server of the
// test's own (dummy driver) with a timebase master of the test's at 120 BPM, and the built-in
// synthesizer playing into a PulseAudio server of the test's own with a null sink, recorded. Each
// onset in the recording is held against the moment its sixteenth's transport frame falls on, as
// the transport's own frame and cycle times give it.
#include "tests/platform/support/JackTestServer.h"
#include "tests/platform/support/Onsets.h"
#include "tests/platform/support/PulseCapture.h"
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StudioSync.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using jacktest::JackServer;
using jacktest::TimebaseMaster;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Row = 200;
constexpr int Notes = 64;                       // four bars of sixteenths: 8 s
constexpr std::int64_t RollFrom = 50'000;       // bar 1 beat 3: the sweep starts on bar 2
constexpr platform::MidiWord Woodblock = 0x000073C0;   // program 115 on channel 1
constexpr platform::MidiWord Strike = 0x00644C90;      // key 76, velocity 100, to wake the recording

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Where the transport's frames fall on our clock: a line through every reading of the transport's
// frame and the time its cycle began, taken while it rolled.
struct FrameClock {
    double frame0 = 0;
    Clock::time_point at0;
    double nsPerFrame = 0;
    double worstReadingMs = 0;   // the readings' largest distance from the line

    Clock::time_point at(double frame) const
    {
        return at0 + std::chrono::nanoseconds(std::llround((frame - frame0) * nsPerFrame));
    }
};

FrameClock FitFrames(const std::vector<platform::TransportPosition>& readings)
{
    FrameClock fit;
    if (readings.size() < 2)
        return fit;
    fit.frame0 = double(readings.front().frame);
    fit.at0 = readings.front().at;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const platform::TransportPosition& r : readings) {
        const double x = double(r.frame) - fit.frame0;
        const double y = double((r.at - fit.at0).count());
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(readings.size());
    fit.nsPerFrame = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - fit.nsPerFrame * sx) / n;
    fit.at0 += std::chrono::nanoseconds(std::llround(intercept));
    for (const platform::TransportPosition& r : readings)
        fit.worstReadingMs = std::max(fit.worstReadingMs, std::abs(Ms(r.at - fit.at(double(r.frame)))));
    return fit;
}

struct Heard {
    onsets::Match match;
    std::size_t dropouts = 0;
    FrameClock frames;
    std::size_t readings = 0;
};

class StudioSound : public WindowTest {
protected:
    static void SetUpTestSuite()
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
            missing = "no General MIDI SoundFont; install the package fluid-soundfont-gm";
        else if (pulsecapture::findProgram("pulseaudio").empty())
            missing = "pulseaudio is not installed (package pulseaudio)";
        if (!missing.empty())
            return;
        jack = new JackServer;
        pulse = new pulsecapture::Server;
        running = jack->start(&whyNot) && pulse->start(&whyNot);
    }
    static void TearDownTestSuite()
    {
        delete pulse;
        delete jack;
        pulse = nullptr;
        jack = nullptr;
    }

    void SetUp() override
    {
        // A machine without these is told so; CI has them, and a server that does not start fails.
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(running) << whyNot;
        WindowTest::SetUp();
        MidiOutputDevice = 0;
        MidiOut = platform::openMidiOutput(0);
        ASSERT_NE(MidiOut, nullptr);
        ASSERT_TRUE(platform::waitForMidiOutput(MidiOut)) << "the synthesizer found no audio output";
        // One density: one key, and a woodblock, whose strike the onset finder marks to the
        // sample. Only the row's first columns sound, so that the steps the sweep plays before it
        // sees the transport stop are rests: the notes heard are exactly those due.
        for (int x = 0; x < Notes; ++x)
            HitGrid[x][Row] = 5;
        RecountLargestHits();
        SoundOptions options;
        options.instrument = 115;   // the woodblock
        options.tempoTenths = 1200;
        options.stepNote = StepNote::Sixteenth;
        ChangeSound(options);
        Studio.sync = TransportSync::JackBar;
    }

    // One sweep following the transport from its roll at RollFrom, stopped after `Notes` steps,
    // recorded; its onsets against the moments of bar 2's sixteenths and those after it.
    Heard playSweep(TimebaseMaster& master, pulsecapture::Recorder& recorder)
    {
        master.locate(jack_nframes_t(RollFrom));
        EXPECT_TRUE(master.waitFor(JackTransportStopped, RollFrom));
        std::vector<platform::TransportPosition> readings;   // the driver's until it is joined
        const double lastFrame = master.frameAt(4 + (Notes - 1) * 0.25);
        std::thread driver([&] {
            std::this_thread::sleep_for(200ms);
            master.start();
            // The transport's frame and time, every few milliseconds while it rolls, until half a
            // step after the last note's frame.
            const auto deadline = Clock::now() + 30s;
            while (Clock::now() < deadline) {
                const std::optional<platform::TransportPosition> position = platform::jackTransport();
                if (position && position->rolling) {
                    if (readings.empty() || readings.back().frame != position->frame)
                        readings.push_back(*position);
                    if (double(position->frame) > lastFrame + 3'000)
                        break;
                }
                std::this_thread::sleep_for(7ms);
            }
            master.stop();
        });
        recorder.restart();
        const Clock::time_point origin = Clock::now();
        try {
            SweepRowAt(Row);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the sweep failed: " << error.what();
        }
        driver.join();
        EXPECT_FALSE(SweepPlaying());
        std::this_thread::sleep_for(300ms);   // the last strike reaches the recording
        const std::vector<float> sound = recorder.samples();

        Heard heard;
        heard.readings = readings.size();
        heard.frames = FitFrames(readings);
        std::vector<double> dueMs;
        for (int n = 0; n < Notes; ++n)
            dueMs.push_back(Ms(heard.frames.at(master.frameAt(4 + n * 0.25)) - origin));
        std::vector<double> onsetMs;
        const std::vector<double> found = onsets::find(sound, pulsecapture::kRate);
        for (const double sample : found)
            onsetMs.push_back(recorder.msAfter(origin, sample));
        heard.match = onsets::match(onsetMs, dueMs, 125);
        if (!found.empty())
            heard.dropouts = onsets::dropouts(sound, std::size_t(found.front()), std::size_t(found.back()));
        return heard;
    }

    static inline JackServer* jack = nullptr;
    static inline pulsecapture::Server* pulse = nullptr;
    static inline bool running = false;
    static inline std::string whyNot, missing;
};

// Every sixteenth from bar 2 sounds on the transport's grid, one constant latency after its frame's
// moment, as a free sweep's notes sound on theirs.
TEST_F(StudioSound, At120EachNoteSoundsOnItsSixteenthsMomentWithinTheSynthesizersUsualError)
{
    TimebaseMaster master;
    ASSERT_TRUE(master.ready());
    master.tempoFrom(0, 120);
    std::string why;
    pulsecapture::Recorder recorder;
    ASSERT_TRUE(recorder.start(&why)) << why;
    // A null sink takes up to two seconds to play a new stream; then the synthesizer learns the
    // stream's clock afresh.
    const auto patience = Clock::now() + 10s;
    while (!recorder.heardAnything() && Clock::now() < patience) {
        platform::sendMidiMessage(MidiOut, Woodblock);
        platform::sendMidiMessage(MidiOut, Strike);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(recorder.heardAnything()) << "the synthesizer's sound never reached the recording";
    std::this_thread::sleep_for(1500ms);

    // A dropout is the machine starving the sound server, and it moves the notes around it: as
    // for the free sweeps' test, up to three sweeps, the first without one judged.
    constexpr int attempts = 3;
    Heard heard = playSweep(master, recorder);
    for (int attempt = 1; attempt < attempts && heard.dropouts > 0; ++attempt) {
        std::printf("%zu dropouts: the machine starved the sound server or the synthesizer; once more\n",
                    heard.dropouts);
        heard = playSweep(master, recorder);
    }
    recorder.stop();
    if (heard.dropouts > 0)
        GTEST_SKIP() << "the machine starved the sound server in all " << attempts << " sweeps, so their timing says nothing";

    ASSERT_GE(heard.readings, 100u) << "the transport was read too seldom to place its frames";
    // The dummy server's frames keep the steady clock's pace.
    EXPECT_NEAR(heard.frames.nsPerFrame, 1e9 / 48000, 1e9 / 48000 * 1e-3);
    const onsets::Match& m = heard.match;
    EXPECT_EQ(m.matched, m.notes) << "notes lost or run together";
    EXPECT_EQ(m.extra, 0u);
    // The synthesizer's latency, as for the free sweeps: a few tens of milliseconds, never early.
    EXPECT_GT(m.offsetMs, 0.0);
    EXPECT_LT(m.offsetMs, 150.0);
    std::string offGrid;
    for (std::size_t n = 0; n < m.deviationsMs.size(); ++n)
        if (std::abs(m.deviationsMs[n]) > 3.0)
            offGrid += " note " + std::to_string(n) + ": " + std::to_string(m.deviationsMs[n]) + " ms;";
    EXPECT_LE(m.maxAbsMs, 3.0) << "std dev " << m.stdDevMs << " ms; off the grid:" << offGrid;
    EXPECT_LE(std::abs(m.rateErrorPpm), 150.0);
    RecordProperty("latency_ms", std::to_string(m.offsetMs));
    RecordProperty("max_deviation_ms", std::to_string(m.maxAbsMs));
    std::printf("[ measured ] device 0 on the transport at 120 BPM: %zu of %zu sixteenths heard, latency %.1f ms, "
                "worst deviation %.2f ms, std dev %.2f ms, rate error %+.1f ppm; transport readings within %.2f ms "
                "of their line\n",
                m.matched, m.notes, m.offsetMs, m.maxAbsMs, m.stdDevMs, m.rateErrorPpm, heard.frames.worstReadingMs);
}

} // namespace
