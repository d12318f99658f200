// What a listener hears of a sweep: the built-in synthesizer's real audio output, recorded on a
// PulseAudio server of our own with a null sink, during sweeps of a row in which every column
// sounds, with the pointer moving over the window every 3 ms. Each sweep is played twice in the
// same run: through device 0 as it is ("timed"), and as the synthesizer played before messages
// carried their due time ("reference": FluidSynth's own PulseAudio driver with 1,024-frame
// buffers, every message played the moment it is sent).
//
// The notes are a woodblock at one key, whatever the density asks: a sharp strike at one pitch
// marks every onset to the sample, and the timing does not depend on the key.
//
// Options: --slider N (StepDelay = 15 ms x N; default 2), --sweeps N (each mode; default 1),
// --move-every-ms N (0: a quiet window; default 3), --clients N (other programs playing silence
// at 10 ms latency to the same sink, as browser tabs and notifications do; default 0),
// --instrument-changes N (Program Changes to instruments not loaded yet, on channel 2, evenly
// spread over each timed sweep; up to 4; default 0), --reference 0|1 (play the reference sweeps too; default 1),
// --dump PREFIX (writes each recording as PREFIX-MODE-N.f32, mono 48 kHz float, and the
// deviations as PREFIX-MODE-N.txt).
#include "bench/BenchWindow.h"
#include "tests/platform/support/Onsets.h"
#include "tests/platform/support/PulseCapture.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "sonifier/Sonifier.h"

#include <fluidsynth.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr platform::MidiWord kWoodblock = 0x000073C0;
constexpr unsigned kKey = 76;

struct Options {
    int slider = 2;
    int sweeps = 1;
    int moveEveryMs = 3;
    int clients = 0;
    int instrumentChanges = 0;
    bool reference = true;
    std::string dump;
};

// Instruments not loaded yet, chosen on MIDI channel 2 beside the sweep's woodblock on
// channel 1: loading them costs what any instrument change costs, while every onset stays a
// woodblock's, which the onset finder marks to the sample.
constexpr unsigned kChangeTo[] = {0, 40, 56, 73};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--slider")
            options.slider = std::atoi(argv[i + 1]);
        else if (name == "--sweeps")
            options.sweeps = std::atoi(argv[i + 1]);
        else if (name == "--move-every-ms")
            options.moveEveryMs = std::atoi(argv[i + 1]);
        else if (name == "--clients")
            options.clients = std::atoi(argv[i + 1]);
        else if (name == "--instrument-changes")
            options.instrumentChanges = std::min(std::atoi(argv[i + 1]), 4);
        else if (name == "--reference")
            options.reference = std::atoi(argv[i + 1]) != 0;
        else if (name == "--dump")
            options.dump = argv[i + 1];
    }
    return options;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The synthesizer as it played before: FluidSynth's own driver, 1,024-frame periods, every
// message applied when it is sent, so that it starts with the next buffer rendered.
class ReferenceSynth {
public:
    bool start()
    {
        settings_ = new_fluid_settings();
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        fluid_settings_setnum(settings_, "synth.sample-rate", 48000);
        synth_ = new_fluid_synth(settings_);
        if (fluid_synth_sfload(synth_, "/usr/share/sounds/sf2/default-GM.sf2", 0) == FLUID_FAILED)
            return false;
        fluid_settings_setstr(settings_, "audio.driver", "pulseaudio");
        fluid_settings_setint(settings_, "audio.period-size", 1024);
        fluid_settings_setint(settings_, "audio.periods", 2);
        driver_ = new_fluid_audio_driver(settings_, synth_);
        if (driver_)
            fluid_synth_program_change(synth_, 0, 115);
        return driver_ != nullptr;
    }
    ~ReferenceSynth()
    {
        if (driver_)
            delete_fluid_audio_driver(driver_);
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
    }
    void noteOn() { fluid_synth_noteon(synth_, 0, int(kKey), 100); }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
};

// Where the sweep's notes go: the mode's synthesizer, with each note's due time kept.
std::mutex Lock;
std::vector<Clock::time_point> Dues;
bool Timed = true;
int ChangesLeft = 0, ChangeEvery = 0, NextChange = 0;   // instrument changes in this sweep
std::vector<std::size_t> ChangedAt;                      // the note each change came before
platform::MidiOutHandle Synth = nullptr;
ReferenceSynth* Reference = nullptr;

void Forward(platform::MidiWord word, Clock::time_point due)
{
    if ((word & 0xF0) != 0x90 || ((word >> 16) & 0x7F) == 0)
        return;
    {
        const std::lock_guard lock(Lock);
        if (Timed && ChangesLeft > 0 && Dues.size() == std::size_t(ChangeEvery) * (ChangedAt.size() + 1)) {
            platform::sendMidiMessage(Synth, 0xC1 | kChangeTo[NextChange++ % std::size(kChangeTo)] << 8, due);
            ChangedAt.push_back(Dues.size());
            --ChangesLeft;
        }
        Dues.push_back(due);
    }
    if (Timed)
        platform::sendMidiMessage(Synth, 0x90 | kKey << 8 | 100u << 16, due);
    else if (Reference)
        Reference->noteOn();
}

void PrepareGrid(int row)
{
    // Four corners fill the square evenly; enough Runs leave no column of the row empty.
    AddVertex(0, 0);
    AddVertex(499, 0);
    AddVertex(0, 499);
    AddVertex(499, 499);
    for (int run = 0; run < 30; ++run)
        RunIterations();
    for (int x = 0; x < GridSize; ++x)
        if (HitGrid[x][row] == 0)
            HitGrid[x][row] = 1;
    RecountLargestHits();
}

struct Result {
    onsets::Match match;
    std::size_t dropouts = 0;
    std::uint64_t late = 0;
    platform::MidiDrops dropped;
    std::vector<std::size_t> changedAt;
};

// Plays one sweep of `row` into the recorder and holds the onsets against the due times.
Result Sweep(TForm1& form, pulsecapture::Recorder& recorder, int row, const Options& options, const std::string& dump)
{
    QWindow* window = form.windowHandle();
    int moves = 0;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const int step = moves++ % 800;
        const int x = step < 400 ? 50 + step : 850 - step;
        QTest::mouseMove(window, InWindow(x, 100 + x / 4));
    });
    {
        const std::lock_guard lock(Lock);
        Dues.clear();
        ChangedAt.clear();
        ChangesLeft = Timed ? options.instrumentChanges : 0;
        ChangeEvery = GridSize / (options.instrumentChanges + 1);
    }
    const std::uint64_t lateBefore = platform::lateMidiMessages(Synth);
    const platform::MidiDrops droppedBefore = platform::droppedMidiMessages(Synth);
    recorder.restart();
    std::this_thread::sleep_for(200ms);
    if (options.moveEveryMs > 0)
        mover.start(options.moveEveryMs);
    QTest::mousePress(window, Qt::RightButton, {}, InWindow(250, row));
    mover.stop();
    QTest::mouseRelease(window, Qt::RightButton, {}, InWindow(250, row));
    std::this_thread::sleep_for(600ms);
    QApplication::processEvents();

    const std::vector<float> samples = recorder.samples();
    std::vector<Clock::time_point> dues;
    Result result;
    {
        const std::lock_guard lock(Lock);
        dues = Dues;
        result.changedAt = ChangedAt;
    }
    if (dues.empty())
        return result;
    std::vector<double> dueMs, onsetMs;
    for (const auto due : dues)
        dueMs.push_back(Ms(due - dues.front()));
    const std::vector<double> found = onsets::find(samples, pulsecapture::kRate);
    for (const double sample : found)
        onsetMs.push_back(recorder.msAfter(dues.front(), sample));
    result.match = onsets::match(onsetMs, dueMs, StepDelay);
    if (!found.empty())
        result.dropouts = onsets::dropouts(samples, std::size_t(found.front()), std::size_t(found.back()));
    result.late = platform::lateMidiMessages(Synth) - lateBefore;
    const platform::MidiDrops dropped = platform::droppedMidiMessages(Synth);
    result.dropped = {dropped.tooLate - droppedBefore.tooLate, dropped.queueFull - droppedBefore.queueFull,
                      dropped.whileLoading - droppedBefore.whileLoading};
    if (!dump.empty()) {
        if (std::FILE* file = std::fopen((dump + ".f32").c_str(), "wb")) {
            std::fwrite(samples.data(), sizeof(float), samples.size(), file);
            std::fclose(file);
        }
        if (std::FILE* file = std::fopen((dump + ".txt").c_str(), "w")) {
            std::fprintf(file, "due_ms deviation_ms\n");
            for (std::size_t i = 0; i < result.match.deviationsMs.size() && i < dueMs.size(); ++i)
                std::fprintf(file, "%.3f %.3f\n", dueMs[i], result.match.deviationsMs[i]);
            std::fclose(file);
        }
    }
    return result;
}

void Print(const char* mode, int sweep, const Result& r)
{
    std::printf("%-9s sweep %d: %zu notes, %zu onsets matched, %zu extra; latency %.2f ms; after removing it: "
                "max |deviation| %.2f ms, rate error %+.1f ppm, std dev %.2f ms; dropouts %zu; late messages %llu; "
                "dropped %llu (too late %llu, queue full %llu, while loading %llu)\n",
                mode, sweep, r.match.notes, r.match.matched, r.match.extra, r.match.offsetMs, r.match.maxAbsMs,
                r.match.rateErrorPpm, r.match.stdDevMs, r.dropouts, static_cast<unsigned long long>(r.late),
                static_cast<unsigned long long>(r.dropped.total()), static_cast<unsigned long long>(r.dropped.tooLate),
                static_cast<unsigned long long>(r.dropped.queueFull),
                static_cast<unsigned long long>(r.dropped.whileLoading));
    // The notes around each instrument change: the two before it and the three after.
    for (const std::size_t at : r.changedAt) {
        std::printf("  change before note %zu:", at);
        for (std::size_t i = 0; i < r.match.matchedDueMs.size(); ++i) {
            const double note = r.match.matchedDueMs[i] / StepDelay;
            if (note + 2.5 >= double(at) && note < double(at) + 2.5)
                std::printf(" %+.2f", r.match.deviationsMs[i]);
        }
        std::printf(" ms\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    pulsecapture::Server server;
    std::string why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "no PulseAudio server to play to: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<pulsecapture::OtherClient>> others;
    for (int n = 0; n < options.clients; ++n) {
        others.push_back(std::make_unique<pulsecapture::OtherClient>());
        if (!others.back()->start(&why)) {
            std::fprintf(stderr, "cannot start another client: %s\n", why.c_str());
            return 1;
        }
    }
    UseOffscreenUnlessSet();
    platform::Application app(argc, argv);
    pulsecapture::Recorder recorder;
    if (!recorder.start(&why)) {
        std::fprintf(stderr, "cannot record: %s\n", why.c_str());
        return 1;
    }
    Synth = platform::openMidiOutput(0);
    if (!platform::waitForMidiOutput(Synth)) {
        std::fprintf(stderr, "the built-in synthesizer does not play\n");
        return 1;
    }
    platform::sendMidiMessage(Synth, kWoodblock);
    ReferenceSynth reference;
    if (!reference.start()) {
        std::fprintf(stderr, "the reference synthesizer does not play\n");
        return 1;
    }
    Reference = &reference;
    // A null sink takes up to two seconds to start playing a new stream: wait for both.
    for (const bool timed : {true, false}) {
        recorder.restart();
        const auto patience = Clock::now() + 10s;
        while (!recorder.heardAnything() && Clock::now() < patience) {
            if (timed)
                platform::sendMidiMessage(Synth, 0x90 | kKey << 8 | 100u << 16);
            else
                reference.noteOn();
            std::this_thread::sleep_for(100ms);
        }
    }
    std::this_thread::sleep_for(1s);

    const unsigned forwarder = platform::addMidiOutputDevice(QStringLiteral("Benchmark forwarder"), Forward);
    RestoreProgramStartState(forwarder);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    form.TrackBarSpeed->setValue(options.slider);
    const int row = 250;
    PrepareGrid(row);
    QApplication::processEvents();
    std::printf("sweeps of row %d at %d ms a column, pointer moves every %d ms, through PulseAudio (null sink), "
                "%d other clients at 10 ms, %d instrument changes\n",
                row, StepDelay, options.moveEveryMs, options.clients, options.instrumentChanges);
    for (int sweep = 1; sweep <= options.sweeps; ++sweep) {
        for (const bool timed : {true, false}) {
            if (!timed && !options.reference)
                continue;
            Timed = timed;
            const char* mode = timed ? "timed" : "reference";
            const std::string dump = options.dump.empty()
                ? std::string()
                : options.dump + "-" + mode + "-" + std::to_string(sweep);
            Print(mode, sweep, Sweep(form, recorder, row, options, dump));
        }
    }
    return 0;
}
