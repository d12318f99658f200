// The built-in synthesizer's timed playing, driven offline as an audio output drives it: buffers
// rendered at callback times that come late by a few milliseconds now and then, messages sent a
// little after they were due. What is heard must keep the messages' time, not the buffers'.
#include "platform/synth/SoftSynth.h"
#include "tests/platform/support/Onsets.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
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
    // The output also says when a frame it has played is heard, as a sound server's account of
    // the stream does, while its calls come 8 ms later from 0.7 s on (another client that
    // joins the sink reshapes the bursts in which the server wakes it).
    bool serverAccount = false;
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
        // The output fills a 30 ms buffer in a burst at its start, then keeps pace, late at times;
        // it reports where each buffer will sound, less that buffer, a little off at times.
        const double wanderMs = output.serverAccount && b * bufferMs > 700 ? 8 : 0;
        const double lateMs = (b % 3 == 0 ? callbackLateMs(random) : 0) + wanderMs;
        const double callbackMs = std::max(0.0, b * bufferMs - 30) + lateMs;
        const double reportMs = b * bufferMs - 30 + lateMs;
        const std::uint64_t played = static_cast<std::uint64_t>(std::max(0, b * output.frames - 1440));
        const SoftSynth::Heard server{played, (at(1000.0 * double(played) / kRate) - MidiClock::time_point{}).count()};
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
            synth.renderTimed(left.data(), right.data(), output.frames, at(reportMs),
                              output.serverAccount ? &server : nullptr);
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
                                           Output{"SmallBuffers", 64, true},
                                           Output{"ServerAccountWhileCallsWander", 256, true, true}),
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

TEST(TimedRenderingLate, ALateNotePlaysAtOnceAndOneFarTooLateIsDropped)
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
            // As after an outage: one note long overdue, one a little, one on time for later.
            synth.schedule(message(0x90, kKey, 100), now - 200ms);
            synth.schedule(message(0x90, kKey, 100), now - 40ms);
            synth.schedule(message(0x90, kKey, 100), now + 100ms);
        }
        synth.renderTimed(left.data(), right.data(), frames, now);
        heard.insert(heard.end(), left.begin(), left.end());
    }
    const std::vector<double> found = onsets::find(heard, kRate);
    ASSERT_GE(found.size(), 1u);
    // The late note sounds at the start of the buffer it reached (the onset finder adds a few
    // milliseconds of its own), not 40 ms back nor a latency later; the timed one keeps its
    // time from there; the overdue one is not heard.
    EXPECT_GE(found.front(), 20.0 * frames);
    EXPECT_LT(found.front(), 20.0 * frames + 0.004 * kRate);
    EXPECT_EQ(synth.lateMessages(), 1u);
    EXPECT_EQ(synth.tooLateMessages(), 1u);
    const double latencyMs = msOf(SoftSynth::latency(frames, kRate));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(1000.0 * (found[1] - found[0]) / kRate, 100 + latencyMs, 1.5);
}

// Opens of a file, as the kernel reports them.
class FileOpens {
public:
    explicit FileOpens(const QString& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // Opens since the last call.
    int count()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
        return opens;
    }

private:
    int fd_;
};

// Reverb and chorus off on channel 1: their state depends on how long the synthesizer has run.
void dry(SoftSynth& synth)
{
    synth.send(message(0xB0, 91, 0));
    synth.send(message(0xB0, 93, 0));
}

// The first `frames` of a note struck alone at frame 0 on a fresh synthesizer, dry.
std::vector<float> strikeAlone(unsigned program, std::size_t frames)
{
    SoftSynth synth(kRate);
    EXPECT_TRUE(synth.loadSoundFont(kSoundFont));
    dry(synth);
    synth.send(message(0xC0, program));
    synth.send(message(0x90, 60, 100));
    std::vector<float> left(frames), right(frames);
    synth.render(left.data(), right.data(), static_cast<int>(frames));
    return left;
}

double likeness(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// A Program Change in the middle of playing: the loader reads the new instrument beforehand,
// the audio thread then switches without touching the SoundFont file, and the next note
// sounds in the new instrument at its time.
TEST(InstrumentChange, TheAudioThreadSwitchesToSamplesLoadedBeforehand)
{
    if (!QFileInfo::exists(kSoundFont))
        GTEST_SKIP() << kSoundFont.toStdString() << " is missing; install the package fluid-soundfont-gm";
    constexpr unsigned kMarimba = 12, kAgogo = 113;
    // A copy of its own: the watch below sees every process that opens the file, and the tests
    // that run beside this one open the system's.
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("zentrove-soundfont-" + std::to_string(::getpid()) + ".sf2");
    std::filesystem::copy_file(kSoundFont.toStdString(), copy, std::filesystem::copy_options::overwrite_existing);
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removeCopy(
        &copy, [](const std::filesystem::path* path) { std::filesystem::remove(*path); });
    const QString soundFont = QString::fromStdString(copy.string());
    SoftSynth synth(kRate);
    ASSERT_TRUE(synth.loadSoundFont(soundFont));
    ASSERT_TRUE(synth.prepareProgram(0, int(kMarimba)));
    synth.send(message(0xC0, kMarimba));
    dry(synth);

    FileOpens opens(soundFont);
    ASSERT_TRUE(opens.watching());
    ASSERT_TRUE(synth.prepareProgram(0, int(kAgogo)));
    EXPECT_GE(opens.count(), 1) << "the loader did not read the SoundFont";
    EXPECT_TRUE(synth.programPrepared(0, int(kAgogo)));

    const int frames = 256;
    const MidiClock::time_point start{std::chrono::seconds(1000)};
    const auto bufferTime = std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 / kRate);
    const auto due = start + 200ms;
    synth.schedule(message(0xC0, kAgogo), due);
    synth.schedule(message(0x90, 60, 100), due);
    std::vector<float> left(frames), right(frames), heard;
    for (int b = 0; b < 100; ++b) {
        synth.renderTimed(left.data(), right.data(), frames, start + b * bufferTime);
        heard.insert(heard.end(), left.begin(), left.end());
    }
    EXPECT_EQ(opens.count(), 0) << "the audio thread read the SoundFont";

    // In the new instrument, and on time: the recording matches an agogo struck alone, from
    // the note's due time plus the latency on (to FluidSynth's block of 64 frames).
    const auto audible = std::find_if(heard.begin(), heard.end(), [](float x) { return std::abs(x) > 1e-3f; });
    ASSERT_NE(audible, heard.end()) << "the note was not heard";
    const std::size_t length = kRate / 10;
    const std::vector<float> agogo = strikeAlone(kAgogo, length), marimba = strikeAlone(kMarimba, length);
    const auto bestLikeness = [&](const std::vector<float>& reference, std::size_t* at) {
        double best = -1;
        const std::size_t last = std::size_t(audible - heard.begin());
        for (std::size_t from = last > 2048 ? last - 2048 : 0; from <= last && from + length <= heard.size(); ++from) {
            const double like = likeness(std::vector<float>(heard.begin() + std::ptrdiff_t(from),
                                                            heard.begin() + std::ptrdiff_t(from + length)),
                                         reference);
            if (like > best) {
                best = like;
                *at = from;
            }
        }
        return best;
    };
    std::size_t struck = 0, ignored = 0;
    EXPECT_GT(bestLikeness(agogo, &struck), 0.99);
    EXPECT_LT(bestLikeness(marimba, &ignored), 0.5);
    EXPECT_NEAR(1000.0 * double(struck) / kRate, 200 + msOf(SoftSynth::latency(frames, kRate)), 1.4);
}

// Voices by vertex: a Program Change on each of fifteen channels (1 to 16 without the drums'
// 10), to the program's family of voices. The loader reads all of them beforehand; the audio
// thread then plays a note on every channel without opening the SoundFont.
TEST(InstrumentChange, FifteenChannelsSwitchToSamplesLoadedBeforehand)
{
    if (!QFileInfo::exists(kSoundFont))
        GTEST_SKIP() << kSoundFont.toStdString() << " is missing; install the package fluid-soundfont-gm";
    constexpr unsigned kVoices[] = {12, 13, 11, 9, 8, 108, 114, 14, 10, 15, 46, 45, 107, 24, 112};
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("zentrove-voices-" + std::to_string(::getpid()) + ".sf2");
    std::filesystem::copy_file(kSoundFont.toStdString(), copy, std::filesystem::copy_options::overwrite_existing);
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removeCopy(
        &copy, [](const std::filesystem::path* path) { std::filesystem::remove(*path); });
    const QString soundFont = QString::fromStdString(copy.string());
    SoftSynth synth(kRate);
    ASSERT_TRUE(synth.loadSoundFont(soundFont));
    ASSERT_TRUE(synth.prepareProgram(0, int(kVoices[0])));

    FileOpens opens(soundFont);
    ASSERT_TRUE(opens.watching());
    for (const unsigned program : kVoices)
        ASSERT_TRUE(synth.prepareProgram(0, int(program))) << program;
    EXPECT_GE(opens.count(), 1) << "the loader did not read the SoundFont";

    const int frames = 256;
    const MidiClock::time_point start{std::chrono::seconds(1000)};
    const auto bufferTime = std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 / kRate);
    for (unsigned voice = 0; voice < std::size(kVoices); ++voice) {
        const unsigned channel = voice < 9 ? voice : voice + 1;
        synth.schedule(message(0xC0 | channel, kVoices[voice]), start + 100ms);
        synth.schedule(message(0x90 | channel, 60, 100), start + 100ms + voice * 20ms);
    }
    std::vector<float> left(frames), right(frames);
    float loudest = 0;
    for (int b = 0; b < 200; ++b) {
        synth.renderTimed(left.data(), right.data(), frames, start + b * bufferTime);
        for (const float x : left)
            loudest = std::max(loudest, std::abs(x));
    }
    EXPECT_EQ(opens.count(), 0) << "the audio thread read the SoundFont";
    EXPECT_GT(loudest, 1e-2f) << "the notes were not heard";
}

} // namespace
