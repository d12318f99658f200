// A system MIDI port for real: the test runs a JACK server of its own with the dummy driver,
// listens on a MIDI input port of its own client and plays to it through the MIDI service.
#include "platform/ports/MidiService.h"
#include "tests/platform/support/JackTestServer.h"
#include "tests/platform/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using namespace std::chrono_literals;
using jacktest::Bytes;
using jacktest::JackServer;
using jacktest::kPatience;
using jacktest::Listener;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Sends `word` until standard error mentions `what`, or patience runs out.
void sendUntilSaid(MidiOutHandle port, MidiWord word, const StderrCapture& err, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (err.text().find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        sendMidiMessage(port, word);
        std::this_thread::sleep_for(5ms);
    }
}

// One server for all the tests of the process: the service stays away from JACK for good once
// a server has stopped under it, so the test that stops it comes last.
class JackMidiOutput : public ::testing::Test {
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
        listener = std::make_unique<Listener>();
        ASSERT_TRUE(listener->ready()) << "the test's own JACK client did not open";
    }

    // Opens the service's output to the listener, chosen by a unique part of its name.
    MidiOutHandle openListenerPort()
    {
        QString error;
        const int device = findMidiOutput(QString::fromStdString(listener->clientName() + ":"), &error);
        EXPECT_GE(device, 1) << error.toStdString();
        if (device < 1)
            return nullptr;
        EXPECT_TRUE(midiOutputDevices().value(device).endsWith(QString::fromStdString(listener->portName())));
        return openMidiOutput(unsigned(device));
    }

    static inline JackServer* server = nullptr;
    static inline bool running = false;
    static inline std::string whyNot;
    std::unique_ptr<Listener> listener;
};

// First in the file, so that nothing before it in the process has asked for the system's ports.
// The built-in synthesizer needs no MIDI port: opening it must not join the JACK graph with
// the client that lists and writes ports (its audio may use a JACK client of its own).
TEST_F(JackMidiOutput, TheSynthesizerAloneOpensNoPortClient)
{
    const MidiOutHandle synth = openMidiOutput(0);
    if (synth)
        waitForMidiOutput(synth);
    const std::string ours = "Zentrove-" + std::to_string(::getpid());
    char* uuid = jack_get_uuid_for_client_name(listener->client(), ours.c_str());
    EXPECT_EQ(uuid, nullptr) << ours << " joined the JACK graph";
    if (uuid)
        jack_free(uuid);
    // Asking for the ports is what opens it.
    midiOutputDevices();
    uuid = jack_get_uuid_for_client_name(listener->client(), ours.c_str());
    EXPECT_NE(uuid, nullptr);
    if (uuid)
        jack_free(uuid);
}

TEST_F(JackMidiOutput, DeliversEachMessageWithTheLengthItsStatusGives)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);

    struct Sent {
        MidiWord word;
        Bytes bytes;   // nothing for what is not a short message
    };
    const std::vector<Sent> table{
        {0x00000CC0, {0xC0, 0x0C}},          // program change: marimba
        {0x00643C90, {0x90, 0x3C, 0x64}},    // note on
        {0x00004090, {0x90, 0x40, 0x00}},    // note on, velocity 0 still has three bytes
        {0x00403C83, {0x83, 0x3C, 0x40}},    // note off, channel 4
        {0x00207BB0, {0xB0, 0x7B, 0x20}},    // control change
        {0x00003CAF, {0xAF, 0x3C, 0x00}},    // poly pressure
        {0x00004DD2, {0xD2, 0x4D}},          // channel pressure
        {0x00400BE1, {0xE1, 0x0B, 0x40}},    // pitch bend
        {0x00002AF3, {0xF3, 0x2A}},          // song select
        {0x00102AF2, {0xF2, 0x2A, 0x10}},    // song position
        {0x000000F8, {0xF8}},                // timing clock
        {0x000000FF, {0xFF}},                // reset
        {0x00000045, {}},                    // a data byte alone
        {0x000000F0, {}},                    // SysEx does not fit in a word
        {0x000000F9, {}},                    // undefined
        {0x00FFFF91, {0x91, 0x7F, 0x7F}},    // data bytes keep to seven bits
        {0x00000CC0, {0xC0, 0x0C}},
    };
    std::vector<Bytes> expected;
    for (const Sent& sent : table) {
        sendMidiMessage(port, sent.word);
        if (!sent.bytes.empty())
            expected.push_back(sent.bytes);
    }
    EXPECT_EQ(listener->events(expected.size()), expected);
}

TEST_F(JackMidiOutput, PortClosedByItsOwnerIsToldOnceAndThenLeftAlone)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);
    const std::string portName = listener->portName();
    listener.reset();   // the other program quits; the server goes on

    StderrCapture err;
    sendUntilSaid(port, 0x00643C90, err, portName);
    for (int i = 0; i < 3000; ++i)
        sendMidiMessage(port, 0x00643C90);
    const std::string said = err.text();

    EXPECT_EQ(occurrences(said, portName), 1u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(midiOutputDevices().filter(QString::fromStdString(portName)).isEmpty());
}

TEST_F(JackMidiOutput, FrozenServerDoesNotBlockTheSender)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);

    server->freeze();
    StderrCapture err;
    // Far more than RtMidi's queue for JACK holds; nothing empties it while the server is frozen.
    for (int i = 0; i < 5000; ++i)
        sendMidiMessage(port, 0x00643C90);
    server->thaw();
    // No lost port; what did not fit in the queue is dropped, and said once.
    const std::string said = err.text();
    EXPECT_EQ(said.find("gone"), std::string::npos) << "a frozen server is no lost port: " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("messages are being dropped"), std::string::npos) << said;
    EXPECT_EQ(droppedMidiMessages(port).queueFull, 5000u - 4096u);

    // Afterwards the port plays on, and what was sent last arrives last. Unless JACK itself has
    // not got over the freeze, which happens on a loaded machine: then the listener hears
    // nothing either, and that is not ours to test.
    const std::uint64_t thawedAt = listener->cycles();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (listener->cycles() < thawedAt + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (listener->cycles() < thawedAt + 10)
        GTEST_SKIP() << "the JACK server runs no cycles since it was frozen";
    std::vector<Bytes> heard;
    while (std::chrono::steady_clock::now() < deadline
           && (heard.empty() || heard.back() != Bytes{0xB0, 0x7B, 0x00})) {
        sendMidiMessage(port, 0x00007BB0);
        heard = listener->events(1);
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (Bytes{0xB0, 0x7B, 0x00}));
}

// Voices by vertex as the sonifier sends them: a Program Change on each vertex's channel (1 to 16
// without 10) at once, then the sweep's timed notes, each on its vertex's channel. All reach the
// port's reader as sent, every Program Change before the first note.
TEST_F(JackMidiOutput, CarriesEveryVertexsChannelWithItsProgramFirst)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);
    constexpr unsigned char kVoices[] = {12, 13, 11, 9, 8, 108, 114, 14, 10, 15, 46, 45, 107, 24, 112};
    std::vector<Bytes> expected;
    std::vector<unsigned char> channels;
    for (unsigned voice = 0; voice < std::size(kVoices); ++voice) {
        const unsigned char channel = static_cast<unsigned char>(voice < 9 ? voice : voice + 1);
        channels.push_back(channel);
        sendMidiMessage(port, MidiWord{0xC0u | channel} | MidiWord{kVoices[voice]} << 8);
        expected.push_back({static_cast<unsigned char>(0xC0 | channel), kVoices[voice]});
    }
    const auto start = MidiClock::now() + 100ms;
    for (unsigned n = 0; n < 30; ++n) {
        const unsigned char channel = channels[(n * 7) % channels.size()];
        const unsigned char key = static_cast<unsigned char>(40 + n);
        sendMidiMessage(port, MidiWord{0x90u | channel} | MidiWord{key} << 8 | MidiWord{100} << 16, start + n * 5ms);
        expected.push_back({static_cast<unsigned char>(0x90 | channel), key, 100});
    }
    EXPECT_EQ(listener->events(expected.size()), expected);
}

// Each Note On of a 10 ms pulse lands at the frame its due time gives, one constant latency
// later, to the frame: not at the start of the next JACK cycle. The notes are all sent ahead, so
// that how late a loaded machine lets the test send them does not count. Where the server says
// it skipped cycles (an xrun: under ThreadSanitizer the first cycle that carries a message takes
// long enough to make one), its frames start anew against the clock, so a pulse it hits is
// played again.
TEST_F(JackMidiOutput, NotesLandAtTheFramesOfTheirDueTimes)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);
    sendMidiMessage(port, 0x00000CC0);
    ASSERT_EQ(listener->events(1).size(), 1u);

    const int notes = 60;
    const auto step = 10ms;
    const int tries = 5;
    std::vector<MidiClock::time_point> dues;
    std::vector<Listener::Heard> pulse;
    for (int attempt = 1;; ++attempt) {
        // The port learns where the frames fall from a couple of seconds of cycles, anew after
        // an xrun.
        listener->waitForCyclesWithoutXruns(100);
        const unsigned xruns = listener->xruns();
        const std::size_t before = listener->heard(0).size();
        const auto start = MidiClock::now() + 100ms;
        dues.clear();
        for (int n = 0; n < notes; ++n) {
            dues.push_back(start + n * step);
            sendMidiMessage(port, 0x00643C90, dues.back());
        }
        const std::vector<Listener::Heard> heard = listener->heard(before + std::size_t(notes));
        ASSERT_EQ(heard.size(), before + std::size_t(notes));
        // Word of an xrun among the notes comes on a thread of its own: a few cycles more.
        const std::uint64_t cycles = listener->cycles();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (listener->cycles() < cycles + 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (listener->xruns() == xruns) {
            pulse.assign(heard.begin() + std::ptrdiff_t(before), heard.end());
            break;
        }
        ASSERT_LT(attempt, tries) << "the test server skipped cycles during each of " << tries << " pulses";
        std::printf("the test server skipped cycles during pulse %d: it is played again\n", attempt);
    }

    // Frames against due times; and how long after its due time each note was heard, in ms.
    const double rate = listener->sampleRate();
    const double periodMs = 1000.0 * listener->bufferSize() / rate;
    std::vector<double> late, offFrames;
    for (int n = 0; n < notes; ++n) {
        const Listener::Heard& note = pulse[std::size_t(n)];
        late.push_back(std::chrono::duration<double, std::milli>(note.at - dues[std::size_t(n)]).count());
        const auto dueFrames = std::llround(rate * std::chrono::duration<double>(dues[std::size_t(n)] - dues[0]).count());
        offFrames.push_back(double(std::int64_t{jack_nframes_t(note.frame - pulse[0].frame)} - dueFrames));
    }
    std::vector<double> sorted = offFrames;
    std::nth_element(sorted.begin(), sorted.begin() + notes / 2, sorted.end());
    const double median = sorted[std::size_t(notes / 2)];
    double worstFrames = 0;
    for (const double f : offFrames)
        worstFrames = std::max(worstFrames, std::abs(f - median));
    std::sort(late.begin(), late.end());
    const double latency = late[late.size() / 2];
    std::printf("worst deviation %.0f frames (%.3f ms), latency %.2f ms (period %.2f ms), %u xruns before\n",
                worstFrames, 1000.0 * worstFrames / rate, latency, periodMs, listener->xruns());
    // The dummy server's frames keep to the clock exactly, so the frame a due time gives is exact
    // too: a frame's rounding is all there is room for. (The benchmark measures the goal of a tenth
    // of a millisecond; notes put at the start of their cycle would be off by up to a period.)
    EXPECT_LE(worstFrames, 1.0);
    EXPECT_GE(late.front(), 0.0) << "a note was heard before it was due";
    EXPECT_LE(latency, 2 * periodMs + 1.0);
    // Not all in the first frame of their cycles.
    std::size_t atCycleStart = 0;
    for (const Listener::Heard& note : pulse)
        atCycleStart += note.offset == 0;
    EXPECT_LT(atCycleStart, std::size_t(notes / 4));
}

TEST_F(JackMidiOutput, ServerStoppingWhilePlayingNeitherCrashesNorBlocks)
{
    const MidiOutHandle port = openListenerPort();
    ASSERT_NE(port, nullptr);
    sendMidiMessage(port, 0x00643C90);
    ASSERT_EQ(listener->events(1).size(), 1u);
    const std::string portName = listener->portName();

    server->stop();
    running = false;
    StderrCapture err;
    // More than RtMidi's queue for JACK holds, which nothing empties any more.
    for (int i = 0; i < 5000; ++i)
        sendMidiMessage(port, 0x00643C90);
    // The news of the stop comes on a JACK thread of its own.
    sendUntilSaid(port, 0x00003C80, err, portName);
    for (int i = 0; i < 10; ++i)
        sendMidiMessage(port, 0x00003C80);
    const std::string said = err.text();

    EXPECT_EQ(occurrences(said, portName), 1u) << "the port's loss should be told once:\n" << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(midiOutputDevices().filter(QString::fromStdString(portName)).isEmpty());
    // The listener, a client of the stopped server as well, is closed after this. libjack
    // crashes doing that once anyone has tried to open a client since, which the service
    // must not have done.
}

} // namespace
