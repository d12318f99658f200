// One full sweep of a row at 30 ms a column, every column sounding, while the pointer moves over
// the window every 3 ms: how far each Note On lands from its due time.
//
// A column's note is due at t0 + (x + 1) * StepDelay, where t0 is the moment the opening render
// returned. The link wraps RenderDensity so t0 is read off the clock right there; the schedule's
// median start is printed beside it as a cross-check. Options: --row Y, --slider N (StepDelay =
// 15 ms x N), --move-every-ms N (0: a quiet window), --reference 1 (a bare timing thread beside it), --trace-events 1, --dump FILE,
// --dialog NAME (f1, export, save, save-as, open or error: opened at the sweep's first fifth and
// closed at its middle).
#include "bench/BenchWindow.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

std::vector<Clock::time_point> RenderReturns;
std::vector<Clock::time_point> NoteOns;
// How long the GUI thread had waited for a CPU while ready to run, and how long it had run, at
// each Note On: a late note whose wait was spent in neither was held up by the host or by a
// blocking call.
std::vector<double> WaitedForCpuMs;
std::vector<double> RanMs;
std::vector<long> MajorFaults;
// For the reference thread: the GUI thread, and when it last sent a note.
pid_t GuiThread = 0;
std::atomic<Clock::rep> LastNoteAt{0};

long ThreadMajorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_majflt;
}

// What a thread of this process is doing now: its state, the kernel function it sleeps in and
// the system call it is in, as the kernel shows them.
std::string ThreadState(pid_t thread)
{
    std::string state;
    for (const char* item : {"stat", "wchan", "syscall"}) {
        const std::string path = "/proc/self/task/" + std::to_string(thread) + "/" + item;
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            char text[512] = {};
            const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            std::string value(text, got);
            if (std::strcmp(item, "stat") == 0) {
                // The state letter follows the command name in parentheses.
                const std::size_t close = value.rfind(')');
                value = close != std::string::npos && close + 2 < value.size() ? value.substr(close + 2, 1) : "?";
            }
            while (!value.empty() && value.back() == '\n')
                value.pop_back();
            state += std::string(state.empty() ? "" : ", ") + item + " " + value;
        }
    }
    return state;
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double RunQueueWaitMs()
{
    // The second field of schedstat: nanoseconds spent runnable but not running.
    unsigned long long running = 0, waiting = 0;
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(file, "%llu %llu", &running, &waiting) != 2)
            waiting = 0;
        std::fclose(file);
    }
    return static_cast<double>(waiting) / 1e6;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Options {
    int row = 300;
    int sliderPosition = 2;   // 2 x 15 ms = 30 ms a column
    int moveEveryMs = 3;      // 0: a quiet window
    std::string dump;         // a file for every column's time, to look at by hand
    bool reference = false;   // then the same schedule kept by a bare sleep_until loop
    bool traceEvents = false; // then the longest gaps between events the window handled
    std::string dialog;       // a dialog opened and closed during the sweep
};

// Every event the application hands out, when and to whom: a long gap after one says that its
// handling held the sweep up.
class EventTrace : public QObject {
public:
    struct Entry {
        Clock::time_point at;
        double cpuMs;   // the GUI thread's own CPU time by then
        QEvent::Type type;
        const char* receiver;
    };
    std::vector<Entry> entries;
    EventTrace() { entries.reserve(1 << 20); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (entries.size() < entries.capacity())
            entries.push_back({Clock::now(), ThreadCpuMs(), event->type(), watched->metaObject()->className()});
        return false;
    }
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--row")
            options.row = value;
        else if (name == "--slider")
            options.sliderPosition = value;
        else if (name == "--move-every-ms")
            options.moveEveryMs = value;
        else if (name == "--reference")
            options.reference = value != 0;
        else if (name == "--trace-events")
            options.traceEvents = value != 0;
        else if (name == "--dump")
            options.dump = argv[i + 1];
        else if (name == "--dialog")
            options.dialog = argv[i + 1];
    }
    return options;
}

// A triangle run five times, then every empty cell of the row given a few hits of its own, so
// that every column plays and the keys still vary.
void PrepareGrid(int row)
{
    PlaceTriangle();
    for (int run = 0; run < 5; ++run)
        RunIterations();
    for (int x = 0; x < GridSize; ++x)
        if (HitGrid[x][row] == 0)
            HitGrid[x][row] = 1 + x % 7;
    RecountLargestHits();
}

struct Summary {
    double mean = 0, meanAbs = 0, worstAbs = 0, earliest = 0, latest = 0;
    int over1 = 0, over2 = 0;
};

Summary Summarise(const std::vector<double>& deviations)
{
    Summary s;
    s.earliest = *std::min_element(deviations.begin(), deviations.end());
    s.latest = *std::max_element(deviations.begin(), deviations.end());
    for (const double d : deviations) {
        s.mean += d;
        s.meanAbs += std::abs(d);
        s.worstAbs = std::max(s.worstAbs, std::abs(d));
        s.over1 += std::abs(d) > 1.0;
        s.over2 += std::abs(d) > 2.0;
    }
    s.mean /= static_cast<double>(deviations.size());
    s.meanAbs /= static_cast<double>(deviations.size());
    return s;
}

void Print(const char* title, const std::vector<double>& deviations)
{
    const Summary s = Summarise(deviations);
    std::printf("%s\n  mean %+.3f ms, mean |dev| %.3f ms, earliest %+.3f ms, latest %+.3f ms, worst |dev| %.3f ms\n"
                "  notes off by > 1 ms: %d, > 2 ms: %d; drift (last - first) %+.3f ms\n",
                title, s.mean, s.meanAbs, s.earliest, s.latest, s.worstAbs, s.over1, s.over2,
                deviations.back() - deviations.front());
}

// How far each note landed from its due time, three ways.
void ReportNotes(Clock::time_point pressed, Clock::duration step)
{
    const auto t0 = RenderReturns.front();
    std::printf("opening render took %.2f ms after the press\n", Ms(t0 - pressed));

    std::vector<double> fromRender, offsets;
    for (int x = 0; x < SweepColumns; ++x) {
        fromRender.push_back(Ms(NoteOns[x] - (t0 + (x + 1) * step)));
        offsets.push_back(Ms(NoteOns[x] - pressed - (x + 1) * step));
    }
    Print("against t0 = when the opening render returned:", fromRender);

    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double medianStart = sorted[sorted.size() / 2];
    std::vector<double> fromMedian;
    for (const double o : offsets)
        fromMedian.push_back(o - medianStart);
    std::printf("(the median start, note time - (x+1) * StepDelay, is %.3f ms after the render returned)\n",
                medianStart - Ms(t0 - pressed));
    Print("against t0 = that median start:", fromMedian);

    // A column found more than a step late makes the sweep go on from then, and the column before
    // it ended at about the time of its note. Against that schedule what is left is each note's
    // jitter, without the shift that the stalls leave behind.
    std::vector<double> ownSchedule;
    auto due = t0;
    int stalls = 0;
    for (int x = 0; x < SweepColumns; ++x) {
        due += step;
        const auto now = x == 0 ? t0 : NoteOns[x - 1];
        if (now - due > step) {
            due = now;
            ++stalls;
            if (x >= 2)
                std::printf("  stall before column %d: %.1f ms since the note before, of which %.1f ms waiting "
                            "for a CPU and %.1f ms running; %ld major page faults\n",
                            x - 1, Ms(NoteOns[x - 1] - NoteOns[x - 2]), WaitedForCpuMs[x - 1] - WaitedForCpuMs[x - 2],
                            RanMs[x - 1] - RanMs[x - 2], MajorFaults[x - 1] - MajorFaults[x - 2]);
        }
        ownSchedule.push_back(Ms(NoteOns[x] - due));
    }
    std::printf("stalls of more than a step: %d; the GUI thread waited %.1f ms in all for a CPU while ready to run\n",
                stalls, WaitedForCpuMs.back() - WaitedForCpuMs.front());
    Print("against the program's own schedule, which goes on from a stall:", ownSchedule);
}

void DumpColumns(const std::string& path, Clock::duration step)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return;
    std::fprintf(file, "column ms_after_due\n");
    for (int x = 0; x < SweepColumns; ++x)
        std::fprintf(file, "%d %.3f\n", x, Ms(NoteOns[x] - (RenderReturns.front() + (x + 1) * step)));
    std::fclose(file);
}

void ReportTrace(const EventTrace& trace, Clock::time_point pressed, const std::string& dump)
{
    if (!dump.empty()) {
        if (std::FILE* file = std::fopen((dump + ".events").c_str(), "w")) {
            for (const auto& e : trace.entries)
                std::fprintf(file, "%.3f %.3f %d %s\n", Ms(e.at - RenderReturns.front()), e.cpuMs,
                             static_cast<int>(e.type), e.receiver);
            std::fclose(file);
        }
    }
    std::vector<std::pair<double, std::size_t>> gaps;
    for (std::size_t i = 1; i < trace.entries.size(); ++i)
        gaps.push_back({Ms(trace.entries[i].at - trace.entries[i - 1].at), i - 1});
    std::sort(gaps.rbegin(), gaps.rend());
    std::printf("%zu events; the longest gaps after one:\n", trace.entries.size());
    for (std::size_t g = 0; g < std::min<std::size_t>(8, gaps.size()); ++g) {
        const auto& e = trace.entries[gaps[g].second];
        const auto& next = trace.entries[gaps[g].second + 1];
        std::printf("  %.2f ms (%.2f ms of it on the CPU) after event type %d to %s, %.1f ms into the sweep; "
                    "next type %d to %s\n",
                    gaps[g].first, next.cpuMs - e.cpuMs, static_cast<int>(e.type), e.receiver, Ms(e.at - pressed),
                    static_cast<int>(next.type), next.receiver);
    }
}

// What the machine itself allows: a thread beside the sweep that sleeps to the same kind of
// deadlines and does nothing else. Where it is late at the same moment as a note, the machine
// held both up.
class Reference {
public:
    explicit Reference(Clock::duration step)
        : step_(step)
    {
        ticks_.reserve(SweepColumns + 16);
        thread_ = std::thread([this] {
            const auto start = Clock::now();
            for (int x = 0; x < SweepColumns + 10 && !stop_; ++x) {
                const auto due = start + (x + 1) * step_;
                std::this_thread::sleep_until(due);
                const auto now = Clock::now();
                ticks_.push_back({due, now});
                // A note overdue by half a step: look at what the GUI thread is doing.
                const Clock::time_point lastNote{Clock::duration{LastNoteAt.load()}};
                if (lastNote.time_since_epoch().count() != 0 && now - lastNote > step_ + step_ / 2
                    && lastNote != lastSampled_) {
                    lastSampled_ = lastNote;
                    stallStates_.push_back(std::to_string(Ms(now - lastNote)).substr(0, 6) + " ms after a note: "
                                           + ThreadState(GuiThread));
                }
            }
        });
    }
    ~Reference() { join(); }

    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    void report() const
    {
        std::vector<double> lateness;
        for (const auto& [due, at] : ticks_)
            lateness.push_back(Ms(at - due));
        Print("reference: a bare sleep_until thread beside the sweep, on the same step:", lateness);
        for (const std::string& state : stallStates_)
            std::printf("  the GUI thread, %s\n", state.c_str());
    }

    // Whether the thread was more than 1 ms late for a deadline between `from` and `to`.
    bool heldUpBetween(Clock::time_point from, Clock::time_point to) const
    {
        for (const auto& [due, at] : ticks_)
            if (at - due > std::chrono::milliseconds(1) && due < to && at > from)
                return true;
        return false;
    }

private:
    Clock::duration step_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> ticks_;
    std::atomic<bool> stop_{false};
    Clock::time_point lastSampled_;
    std::vector<std::string> stallStates_;
    std::thread thread_;
};

// A note that came more than 2 ms later than a step after the one before was held up afresh.
// Where the GUI thread had waited at least that long for a CPU, other processes had the cores;
// where the reference thread was late at the same moment, the whole machine stopped.
void ExplainDelays(const Reference* reference, Clock::duration step)
{
    int fresh = 0, cpu = 0, machine = 0, neither = 0;
    double worstUnexplained = 0;
    for (int x = 1; x < SweepColumns; ++x) {
        const double delay = Ms(NoteOns[x] - NoteOns[x - 1] - step);
        if (delay <= 2.0)
            continue;
        ++fresh;
        const bool waitedForCpu = WaitedForCpuMs[x] - WaitedForCpuMs[x - 1] >= delay - 0.5;
        const bool machineStopped = reference && reference->heldUpBetween(NoteOns[x - 1] + step, NoteOns[x]);
        cpu += waitedForCpu;
        machine += machineStopped && !waitedForCpu;
        if (!waitedForCpu && !machineStopped) {
            ++neither;
            worstUnexplained = std::max(worstUnexplained, delay);
        }
    }
    std::printf("notes held up afresh by more than 2 ms: %d; the GUI thread had waited as long for a CPU: %d; "
                "the reference thread was held up at the same moment: %d; neither: %d (worst %.2f ms)\n",
                fresh, cpu, machine, neither, worstUnexplained);
}

} // namespace

extern "C" void __real__Z13RenderDensityv();
extern "C" void __wrap__Z13RenderDensityv()
{
    __real__Z13RenderDensityv();
    RenderReturns.push_back(Clock::now());
}

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    const Options options = ParseOptions(argc, argv);
    platform::Application app(argc, argv);
    platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);

    // Room for every note up front: the recorder must not allocate while the sweep plays.
    NoteOns.reserve(4 * SweepColumns);
    WaitedForCpuMs.reserve(4 * SweepColumns);
    RanMs.reserve(4 * SweepColumns);
    MajorFaults.reserve(4 * SweepColumns);
    GuiThread = gettid();
    RenderReturns.reserve(16);
    const unsigned recorder = platform::addMidiOutputDevice(QStringLiteral("Benchmark recorder"), [](platform::MidiWord word) {
        const auto at = Clock::now();
        if ((word & 0xF0) == 0x90 && ((word >> 16) & 0x7F) != 0) {
            NoteOns.push_back(at);
            WaitedForCpuMs.push_back(RunQueueWaitMs());
            RanMs.push_back(ThreadCpuMs());
            MajorFaults.push_back(ThreadMajorFaults());
            LastNoteAt = at.time_since_epoch().count();
        }
    });
    RestoreProgramStartState(recorder);

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    form.TrackBarSpeed->setValue(options.sliderPosition);
    PrepareGrid(options.row);
    QApplication::processEvents();

    QWindow* window = form.windowHandle();
    int movesSent = 0;
    int movesSeen = 0;
    QObject::connect(form.PaintBox1, &platform::PaintBox::mouseMoved, [&movesSeen] { ++movesSeen; });
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        // Back and forth over the area, so the X and Y boxes change every time.
        const int step = movesSent++ % 800;
        const int x = step < 400 ? 50 + step : 850 - step;
        QTest::mouseMove(window, InWindow(x, 100 + x / 4));
    });
    if (options.moveEveryMs > 0)
        mover.start(options.moveEveryMs);

    // The dialog opens by its key (or as an error would) a fifth into the sweep and is closed at
    // the middle, both from inside the sweep's handling of the window's events.
    QTimer dialogs;
    bool dialogOpened = false, dialogClosed = false;
    QObject::connect(&dialogs, &QTimer::timeout, [&] {
        if (!dialogOpened && NoteOns.size() >= SweepColumns / 5) {
            dialogOpened = true;
            const std::string& d = options.dialog;
            if (d == "error")
                platform::Application::showError(QStringLiteral("A test error"));
            else
                QTest::keyClick(&form, d == "f1" ? Qt::Key_F1 : d == "export" ? Qt::Key_E : d == "open" ? Qt::Key_O : Qt::Key_S,
                                d == "f1" ? Qt::KeyboardModifiers() : d == "save-as" ? Qt::ControlModifier | Qt::ShiftModifier
                                                                                      : Qt::KeyboardModifiers(Qt::ControlModifier));
        } else if (dialogOpened && !dialogClosed && NoteOns.size() >= SweepColumns / 2) {
            dialogClosed = true;
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        }
    });
    if (!options.dialog.empty())
        dialogs.start(5);

    EventTrace trace;
    if (options.traceEvents)
        app.installEventFilter(&trace);
    RenderReturns.clear();
    NoteOns.clear();
    WaitedForCpuMs.clear();
    RanMs.clear();
    MajorFaults.clear();
    std::optional<Reference> reference;
    if (options.reference)
        reference.emplace(std::chrono::milliseconds(StepDelay));
    const auto pressed = Clock::now();
    // The sweep runs inside the press, as it does for a user.
    QTest::mousePress(window, Qt::RightButton, {}, InWindow(250, options.row));
    const auto finished = Clock::now();
    if (reference)
        reference->join();
    mover.stop();
    app.removeEventFilter(&trace);
    QTest::mouseRelease(window, Qt::RightButton, {}, InWindow(250, options.row));

    std::printf("sweep of row %d at StepDelay %d ms, pointer moves every %d ms (%d sent, %d reached the area)\n",
                options.row, StepDelay, options.moveEveryMs, movesSent, movesSeen);
    if (!options.dialog.empty())
        std::printf("dialog %s: opened %s, closed %s during the sweep\n", options.dialog.c_str(), dialogOpened ? "yes" : "no",
                    dialogClosed ? "yes" : "no");
    std::printf("press to end of sweep %.1f ms; renders seen %zu; Note Ons %zu\n", Ms(finished - pressed),
                RenderReturns.size(), NoteOns.size());
    if (RenderReturns.empty() || NoteOns.size() != static_cast<std::size_t>(SweepColumns)) {
        std::fprintf(stderr, "expected an opening render and %d notes\n", SweepColumns);
        return 1;
    }
    const auto step = std::chrono::milliseconds(StepDelay);
    ReportNotes(pressed, step);
    if (!options.dump.empty())
        DumpColumns(options.dump, step);
    if (options.traceEvents)
        ReportTrace(trace, pressed, options.dump);
    if (reference)
        reference->report();
    ExplainDelays(reference ? &*reference : nullptr, step);
    return 0;
}
