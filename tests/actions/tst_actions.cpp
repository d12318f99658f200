// Thousands of random user actions on the window, many of them done from inside playing sweeps,
// with the program's invariants checked after each one. The seed is printed at the start; a
// failure replays with
//   ZENTROVE_ACTIONS_SEED=<seed> [ZENTROVE_ACTIONS_COUNT=<actions>] tst_actions
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build is about three times slower.
constexpr int DefaultActions = 3000;
#else
constexpr int DefaultActions = 4000;
#endif
constexpr unsigned DefaultSeed = 20240611;
// Sweeps inside sweeps inside sweeps, and no deeper.
constexpr int MaxSweepDepth = 3;
// Nested actions a sweep at depth 1, 2, 3 may do from inside it.
constexpr int MaxNested[MaxSweepDepth + 1] = {0, 4, 2, 1};
// No action comes near this, sweeps in sweeps included: past it the program hangs.
constexpr auto HangLimit = std::chrono::seconds(30);
constexpr std::size_t LogLength = 20;

using Clock = std::chrono::steady_clock;
using Rng = std::mt19937;

template <typename... Parts>
std::string Str(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

std::string At(QPoint p)
{
    return Str("(", p.x(), ", ", p.y(), ")");
}

const char* Name(Qt::MouseButton button)
{
    return button == Qt::LeftButton ? "left" : button == Qt::RightButton ? "right" : "middle";
}

int Pick(Rng& rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

bool Chance(Rng& rng, int percent)
{
    return Pick(rng, 1, 100) <= percent;
}

// The index of one of the weights, drawn in proportion to it.
int Choose(Rng& rng, std::initializer_list<int> weights)
{
    int total = 0;
    for (const int w : weights)
        total += w;
    int draw = Pick(rng, 0, total - 1);
    int index = 0;
    for (const int w : weights) {
        if (draw < w)
            return index;
        draw -= w;
        ++index;
    }
    return index - 1;
}

unsigned FromEnvironment(const char* name, unsigned fallback)
{
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

bool InGrid(int i)
{
    return i >= 0 && i < GridSize;
}

bool InArea(QPoint p)
{
    return InGrid(p.x()) && InGrid(p.y());
}

// QTest warns about every event beyond the window's size; presses out there are meant.
QtMessageHandler PreviousHandler = nullptr;

void QuietAboutOutsideEvents(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("occurs outside target window")))
        return;
    if (PreviousHandler != nullptr)
        PreviousHandler(type, context, message);
}

// Stops the run with its seed when one action takes so long that the program must hang.
class Watchdog {
public:
    explicit Watchdog(std::function<std::string()> report)
        : report_(std::move(report))
        , thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void begin()
    {
        std::lock_guard lock(mutex_);
        since_ = Clock::now();
        active_ = true;
    }
    void end()
    {
        std::lock_guard lock(mutex_);
        active_ = false;
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            if (active_ && Clock::now() - since_ > HangLimit) {
                std::fprintf(stderr, "%s\n", report_().c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::function<std::string()> report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point since_;
    bool active_ = false;
    bool stop_ = false;
    std::thread thread_;
};

using ReopenedWindow = WindowTest;

// The random actions found this: the close that waited for a sweep stayed pending, and the
// window, shown again or new, closed at the end of its next sweep.
TEST_F(ReopenedWindow, ClosesAfterASweepOnlyWhenClosedAgain)
{
    StepDelay = 0;
    click(Qt::LeftButton, 100, 100);
    clickButton(form->ButtonRun);
    QTimer::singleShot(0, form.get(), [this] {
        release(Qt::RightButton, 10, 99);
        form->close();
    });
    press(Qt::RightButton, 10, 99);
    QApplication::processEvents();
    ASSERT_FALSE(form->isVisible());

    for (const bool fresh : {false, true}) {
        if (fresh)
            form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        click(Qt::RightButton, 10, 99);
        QApplication::processEvents();
        EXPECT_TRUE(form->isVisible()) << (fresh ? "a new window" : "the window shown again");
    }
    EXPECT_TRUE(errors->boxes.empty());
}

class RandomActions : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The test closes the window and opens it again.
        QApplication::setQuitOnLastWindowClosed(false);
        PreviousHandler = qInstallMessageHandler(QuietAboutOutsideEvents);
        StepDelay = 0;
        RecordedMidi().clear();   // the window's Program Change
        seed = FromEnvironment("ZENTROVE_ACTIONS_SEED", DefaultSeed);
        count = static_cast<int>(FromEnvironment("ZENTROVE_ACTIONS_COUNT", DefaultActions));
    }

    void TearDown() override
    {
        pending.clear();
        qInstallMessageHandler(PreviousHandler);
        WindowTest::TearDown();
    }

    // What the test knows the program must hold.
    long long runs = 0;          // Runs since the last Reset
    int vertices = 0;
    bool emptySeen = false;      // the grid has been empty during this action: error boxes may come
    bool closeRequested = false; // the window was closed during a sweep and closes when it ends
    bool openingWindow = false;

    // Where the test's own input stands.
    Qt::MouseButtons held;
    int sweepsRunning = 0;       // sweeps the test has started that have not ended yet
    bool busy = false;           // an action and its bookkeeping are under way
    int nesting = 0;
    bool failed = false;

    unsigned seed = DefaultSeed;
    int count = DefaultActions;
    std::atomic<int> index{0};
    std::size_t boxesSeen = 0;
    std::size_t midiSeen = 0;

    struct Totals {
        int nested = 0, sweeps = 0, runs = 0, boxes = 0, notes = 0, closes = 0, freshWindows = 0;
    } totals;

    std::mutex logMutex;
    std::deque<std::string> log;

    // An action waiting to be done from inside a sweep, some passes of the event loop from now.
    struct Pending {
        QTimer timer;
        int ticks = 0;
    };
    std::vector<std::unique_ptr<Pending>> pending;
    QObject context;

    // --- Reporting -------------------------------------------------------------------------

    void note(const std::string& text)
    {
        std::lock_guard lock(logMutex);
        log.push_back(Str("#", index.load(), std::string(2 * nesting + 1, ' '), text));
        if (log.size() > LogLength)
            log.pop_front();
    }

    std::string where()
    {
        std::string text = Str("seed ", seed, ", action ", index.load(), " of ", count, " (replay with ZENTROVE_ACTIONS_SEED=",
                               seed, " ZENTROVE_ACTIONS_COUNT=", index.load() + 1, ")\nlast actions:\n");
        std::lock_guard lock(logMutex);
        for (const std::string& line : log)
            text += line + "\n";
        return text;
    }

    void expect(bool ok, const std::string& what)
    {
        if (ok || failed)
            return;
        failed = true;
        ADD_FAILURE() << what << "\n" << where();
    }

    void expectBoxes(std::size_t before, std::size_t expected, const char* action)
    {
        const std::size_t shown = errors->boxes.size() - before;
        expect(shown == expected, Str(action, " showed ", shown, " error boxes instead of ", expected));
    }

    // --- Invariants ------------------------------------------------------------------------

    void check(const char* when)
    {
        if (failed)
            return;
        const long long sum = gridSum();
        expect(sum == runs * IterationsPerRun, Str(when, ": the grid holds ", sum, " hits after ", runs, " Runs"));
        expect(VertexCount == vertices, Str(when, ": ", VertexCount, " vertices instead of ", vertices));
        expect(VertexCount >= 0 && VertexCount <= MaxVertices, Str(when, ": VertexCount ", VertexCount));
        for (int i = 0; i < MaxVertices; ++i)
            expect(InGrid(VertexX[i]) && InGrid(VertexY[i]),
                   Str(when, ": vertex slot ", i, " holds (", VertexX[i], ", ", VertexY[i], ")"));
        expect(InGrid(PointX) && InGrid(PointY), Str(when, ": the point is at (", PointX, ", ", PointY, ")"));
        expect(InGrid(SweepRow), Str(when, ": SweepRow ", SweepRow));
        expect(!closeRequested || sweepsRunning == 0 || form->isVisible(),
               Str(when, ": the window closed before the sweeps ended"));

        for (; boxesSeen < errors->boxes.size(); ++boxesSeen) {
            const ErrorBox& box = errors->boxes[boxesSeen];
            ++totals.boxes;
            expect(box.text == QLatin1String("Division by zero.") && box.icon == QMessageBox::Critical,
                   Str(when, ": an error box says \"", box.text.toStdString(), "\""));
            expect(emptySeen, Str(when, ": an error box, though the grid has not been empty"));
        }

        const std::vector<MidiEvent>& midi = RecordedMidi();
        for (; midiSeen < midi.size(); ++midiSeen) {
            const platform::MidiWord word = midi[midiSeen].word;
            const unsigned key = word >> 8 & 0xff;
            const bool noteOn = (word & 0xff) == 0x90 && key >= 35 && key <= 127 && word >> 16 == 100;
            const bool program = openingWindow && (word & 0xffff) == 0x0CC0 && word >> 24 == 0;
            expect(noteOn || program, Str(when, ": MIDI word 0x", std::hex, word));
            totals.notes += noteOn;
        }
    }

    bool areaIsBlank() const
    {
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y) {
                const bool frame = x == 0 || y == 0 || x == GridSize - 1 || y == GridSize - 1;
                if (pixel(x, y) != (frame ? Black : Background))
                    return false;
            }
        return true;
    }

    static std::int32_t GridMax()
    {
        std::int32_t max = 0;
        for (const auto& column : HitGrid)
            for (const std::int32_t hits : column)
                max = std::max(max, hits);
        return max;
    }

    // --- Where to press ----------------------------------------------------------------------

    static QPoint AreaPoint(Rng& rng)
    {
        return {Pick(rng, 0, GridSize - 1), Pick(rng, 0, GridSize - 1)};
    }

    // Outside the area, also outside the window. With `missControls` never on a button, the
    // slider or a box: a press there is an action of its own, or opens a context menu.
    QPoint outsidePoint(Rng& rng, bool missControls) const
    {
        const QPoint offset = form->PaintBox1->pos();
        for (;;) {
            const QPoint p(Pick(rng, -40, 690), Pick(rng, -40, 570));
            // QTest sends an event at the window's (0, 0) to its centre, on the area.
            if (InArea(p) || (p + offset).isNull())
                continue;
            bool onControl = false;
            if (missControls) {
                for (QWidget* child : form->findChildren<QWidget*>())
                    if (qobject_cast<QAbstractButton*>(child) != nullptr || qobject_cast<QAbstractSlider*>(child) != nullptr
                        || qobject_cast<QLineEdit*>(child) != nullptr)
                        onControl = onControl || child->geometry().adjusted(-2, -2, 2, 2).contains(p + offset);
            }
            if (!onControl)
                return p;
        }
    }

    // Anywhere, for a press while another button holds the mouse on the area, or for a move.
    QPoint anyPoint(Rng& rng) const
    {
        return Chance(rng, 50) ? AreaPoint(rng) : outsidePoint(rng, false);
    }

    static Qt::MouseButton SweepButton(Rng& rng)
    {
        return Chance(rng, 50) ? Qt::RightButton : Qt::MiddleButton;
    }

    static int SweepDelay(Rng& rng, bool nested)
    {
        // Mostly as fast as the event loop allows, now and then with a wait before each column
        // (half a second or a second a sweep); the slider's 30 ms and up would take far too long.
        if (nested)
            return 0;
        return Choose(rng, {96, 3, 1});
    }

    // --- Input ---------------------------------------------------------------------------

    // Runs `action` with nested actions held back until its bookkeeping is done.
    template <typename Action>
    void whole(Action action)
    {
        const bool was = busy;
        busy = true;
        action();
        busy = was;
    }

    // A press that may start a sweep: nested actions may run while it plays.
    void pressForSweep(Qt::MouseButton button, QPoint at, bool starts)
    {
        held |= button;
        sweepsRunning += starts;
        totals.sweeps += starts;
        press(button, at.x(), at.y());
        sweepsRunning -= starts;
    }

    void releaseButton(Qt::MouseButton button, QPoint at)
    {
        held &= ~button;
        release(button, at.x(), at.y());
    }

    // A release without the pause QTest leaves after one, so that the next press is the second
    // press of a double click. No events are handled in between: an error box open now is still
    // open for the second press.
    void releaseForDoubleClick(Qt::MouseButton button, QPoint at)
    {
        held &= ~button;
        QTestPrivate::qtestMouseButtons.setFlag(button, false);
        const QPoint inWindow = at + form->PaintBox1->pos();
        qt_handleMouseEvent(window(), inWindow, window()->mapToGlobal(inWindow), QTestPrivate::qtestMouseButtons,
                            button, QEvent::MouseButtonRelease, {}, ++QTest::lastMouseTimestamp);
    }

    bool readyForNested() const
    {
        return !failed && !busy && held == Qt::NoButton && sweepsRunning > 0
               && QApplication::activeModalWidget() == nullptr && form->isVisible();
    }

    // `n` actions, each done from inside the sweeps after a random number of passes of the
    // event loop (about one per column), while no button is held and no error box is open.
    void scheduleNested(Rng& rng, int n)
    {
        for (int i = 0; i < n; ++i) {
            Pending& p = *pending.emplace_back(std::make_unique<Pending>());
            p.ticks = Pick(rng, 1, 480);
            const unsigned childSeed = static_cast<unsigned>(rng());
            QObject::connect(&p.timer, &QTimer::timeout, [this, &p, childSeed] {
                if (!readyForNested() || --p.ticks > 0)
                    return;
                p.timer.stop();
                Rng child(childSeed);
                ++totals.nested;
                ++nesting;
                nestedAction(child);
                --nesting;
            });
            p.timer.start(0);
        }
    }

    // --- Actions -----------------------------------------------------------------------------

    void run()
    {
        note("Run");
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            clickButton(form->ButtonRun);
            ++runs;
            ++totals.runs;
            expectBoxes(boxes, 0, "Run");
        });
        check("after Run");
    }

    void reset()
    {
        note("Reset");
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            clickButton(form->ButtonReset);
            runs = 0;
            vertices = 0;
            emptySeen = true;
            expectBoxes(boxes, 0, "Reset");
            expect(areaIsBlank(), "after Reset the area is not the background inside its black frame");
        });
        check("after Reset");
    }

    void render()
    {
        const bool empty = runs == 0;
        note(empty ? "Render, empty grid" : "Render");
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            clickButton(form->ButtonRender);
            expectBoxes(boxes, empty ? 1 : 0, "Render");
            if (!empty)
                expect(MaxHits == GridMax() && form->EditMax->text() == QString::number(MaxHits),
                       Str("after Render MaxHits is ", MaxHits, ", the box shows ", form->EditMax->text().toStdString(),
                           " and the densest cell holds ", GridMax()));
        });
        check("after Render");
    }

    void leftClick(Rng& rng)
    {
        const QPoint at = AreaPoint(rng);
        note(Str("left click ", At(at)));
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            const bool room = vertices < MaxVertices;
            click(Qt::LeftButton, at.x(), at.y());
            vertices += room;
            expectBoxes(boxes, 0, "A left click");
            if (room)
                expect(pixel(at.x(), at.y()) == Black, Str("the vertex at ", At(at), " is not black"));
        });
        check("after a left click");
    }

    void leftDoubleClick(Rng& rng)
    {
        const QPoint at = AreaPoint(rng);
        note(Str("left double click ", At(at)));
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            doubleClick(Qt::LeftButton, at.x(), at.y());
            vertices = std::min(vertices + 2, MaxVertices);
            expectBoxes(boxes, 0, "A left double click");
        });
        check("after a left double click");
    }

    // Outside the area nothing happens, whatever the button.
    void clickOutside(Rng& rng)
    {
        const Qt::MouseButton button = Choose(rng, {1, 1, 1}) == 0 ? Qt::LeftButton : SweepButton(rng);
        const QPoint at = outsidePoint(rng, true);
        note(Str(Name(button), " click outside ", At(at)));
        whole([&] {
            const std::size_t boxes = errors->boxes.size();
            const std::size_t midi = RecordedMidi().size();
            click(button, at.x(), at.y());
            expectBoxes(boxes, 0, "A click outside the area");
            expect(RecordedMidi().size() == midi, "a click outside the area made a sound");
        });
        check("after a click outside the area");
    }

    void move(Rng& rng)
    {
        const QPoint at = anyPoint(rng);
        note(Str("move to ", At(at)));
        whole([&] { moveTo(at.x(), at.y()); });
        check("after a move");
    }

    void moveSlider(Rng& rng)
    {
        QSlider& slider = *form->TrackBarSpeed;
        const int keep = StepDelay;
        whole([&] {
            if (Chance(rng, 50)) {
                static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,  Qt::Key_Down,
                                               Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
                static const char* const names[] = {"Left", "Right", "Up", "Down", "PageUp", "PageDown", "Home", "End"};
                const int k = Pick(rng, 0, 7);
                const int before = slider.value();
                slider.setFocus();
                QTest::keyClick(&slider, keys[k]);
                note(Str("slider key ", names[k], ": ", before, " -> ", slider.value()));
                if (slider.value() != before)
                    expect(StepDelay == slider.value() * DelayPerSliderStep,
                           Str("the slider at ", slider.value(), " set StepDelay ", StepDelay));
            } else {
                const int position = Pick(rng, slider.minimum(), slider.maximum());
                note(Str("slider set to ", position, " and released"));
                slider.setValue(position);
                emit slider.sliderReleased();
                expect(StepDelay == position * DelayPerSliderStep,
                       Str("the slider released at ", position, " set StepDelay ", StepDelay));
            }
            // Sweeps at the slider's 30 ms and up would take far too long.
            StepDelay = keep;
        });
        check("after a slider move");
    }

    // Checks what a press that should have started a sweep left behind.
    void afterSweepPress(bool starts, std::size_t boxesBefore, std::size_t midiBefore, std::size_t failures)
    {
        if (!starts) {
            expectBoxes(boxesBefore, failures, "A sweep of an empty grid");
            expect(RecordedMidi().size() == midiBefore, "a sweep of an empty grid made a sound");
        } else if (runs == 0) {
            expect(errors->boxes.size() > boxesBefore, "a sweep that ended on an empty grid showed no error box");
        }
        check("after a sweep");
    }

    // A quick click of the right or middle button on the area: the button comes up while the
    // sweep plays, and nested actions are done from inside it.
    void sweep(Rng& rng)
    {
        const Qt::MouseButton button = SweepButton(rng);
        const QPoint at = AreaPoint(rng);
        const bool nested = sweepsRunning > 0;
        StepDelay = SweepDelay(rng, nested);
        const bool starts = runs > 0;
        const int inside = starts ? Pick(rng, 0, MaxNested[sweepsRunning + 1]) : 0;
        note(Str(Name(button), " sweep ", At(at), ", ", StepDelay, " ms", starts ? "" : ", empty grid", ", ", inside,
                 " nested"));
        scheduleNested(rng, inside);
        const std::size_t boxes = errors->boxes.size();
        const std::size_t midi = RecordedMidi().size();
        QTimer::singleShot(0, &context, [=, this] { releaseButton(button, at); });
        pressForSweep(button, at, starts);
        note(Str("end of the sweep of row ", at.y()));
        afterSweepPress(starts, boxes, midi, 1);
    }

    // A quick double click of the right or middle button, as a user makes one: the second press
    // comes while the first one's sweep plays and starts a sweep inside it.
    void doubleClickSweep(Rng& rng)
    {
        const Qt::MouseButton button = SweepButton(rng);
        const QPoint at = AreaPoint(rng);
        StepDelay = SweepDelay(rng, sweepsRunning > 0);
        const bool starts = runs > 0;
        const int outer = starts ? Pick(rng, 0, MaxNested[sweepsRunning + 1]) : 0;
        const int inner = starts ? Pick(rng, 0, MaxNested[sweepsRunning + 2]) : 0;
        const unsigned innerSeed = static_cast<unsigned>(rng());
        note(Str(Name(button), " double click sweep ", At(at), ", ", StepDelay, " ms", starts ? "" : ", empty grid", ", ",
                 outer, "+", inner, " nested"));
        scheduleNested(rng, outer);
        const std::size_t boxes = errors->boxes.size();
        const std::size_t midi = RecordedMidi().size();
        QTimer::singleShot(0, &context, [=, this] {
            releaseForDoubleClick(button, at);
            // With an empty grid the first press's error box is open: it takes the second press.
            Rng innerRng(innerSeed);
            scheduleNested(innerRng, inner);
            QTimer::singleShot(0, &context, [=, this] { releaseButton(button, at); });
            pressForSweep(button, at, starts);
        });
        pressForSweep(button, at, starts);
        note(Str("end of the double click sweep of row ", at.y()));
        afterSweepPress(starts, boxes, midi, 1);
    }

    // QTest's double click: each press's sweep plays to its end before the next event comes.
    void doubleClickTwoSweeps(Rng& rng)
    {
        const Qt::MouseButton button = SweepButton(rng);
        const QPoint at = AreaPoint(rng);
        StepDelay = 0;
        const bool starts = runs > 0;
        note(Str(Name(button), " double click, one sweep after the other ", At(at), starts ? "" : ", empty grid"));
        const std::size_t boxes = errors->boxes.size();
        const std::size_t midi = RecordedMidi().size();
        totals.sweeps += starts ? 2 : 0;
        doubleClick(button, at.x(), at.y());
        // On an empty grid the first press's error box is open when the second comes, and takes it.
        afterSweepPress(starts, boxes, midi, 1);
    }

    // A button held down on the area while the others press, the pointer moves, and the button
    // finally comes up, anywhere. Meanwhile the area holds the mouse and gets every press, at a
    // position relative to it, until an error box takes the mouse away.
    void holdAndPress(Rng& rng)
    {
        const Qt::MouseButton first = Choose(rng, {2, 1, 1}) == 0 ? Qt::LeftButton : SweepButton(rng);
        const QPoint at = AreaPoint(rng);
        StepDelay = 0;
        note(Str("hold ", Name(first), " at ", At(at)));
        bool grabbed = true;
        held |= first;
        pressWhileHeld(first, at, grabbed, true);
        const int steps = Pick(rng, 1, 4);
        for (int step = 0; step < steps && !failed; ++step) {
            // Without the hold, a press outside the area goes to what is there.
            const QPoint p = grabbed ? anyPoint(rng) : Chance(rng, 50) ? AreaPoint(rng) : outsidePoint(rng, true);
            if (Chance(rng, 30)) {
                note(Str("  move to ", At(p)));
                moveTo(p.x(), p.y());
                check("after a move with a button held");
                continue;
            }
            Qt::MouseButton other = first;
            while (other == first)
                other = Choose(rng, {1, 1, 1}) == 0 ? Qt::LeftButton : SweepButton(rng);
            note(Str("  ", Name(other), " click at ", At(p), grabbed ? "" : ", the area no longer holds the mouse"));
            pressWhileHeld(other, p, grabbed, false);
        }
        const QPoint end = grabbed ? anyPoint(rng) : outsidePoint(rng, true);
        note(Str("release ", Name(first), " at ", At(end)));
        release(first, end.x(), end.y());
        held &= ~first;
        check("after releasing the held button");
    }

    // A press (`holding`: one that stays down) while a button is held; it reaches the area if the
    // area holds the mouse or it is made over the area.
    void pressWhileHeld(Qt::MouseButton button, QPoint p, bool& grabbed, bool holding)
    {
        const std::size_t boxes = errors->boxes.size();
        const std::size_t midi = RecordedMidi().size();
        const bool toArea = grabbed || InArea(p);
        const bool room = vertices < MaxVertices;
        const bool row = toArea && InGrid(p.y());
        const bool starts = button != Qt::LeftButton && row && runs > 0;
        totals.sweeps += starts;
        holding ? press(button, p.x(), p.y()) : click(button, p.x(), p.y());
        if (button == Qt::LeftButton) {
            // A left press counts only over the area.
            vertices += InArea(p) && room;
            expectBoxes(boxes, 0, "A left press");
            check("after a left press with a button held");
        } else if (!row) {
            // Any row of the grid sweeps, wherever the column; no other row does anything.
            expectBoxes(boxes, 0, "A press outside the rows");
            expect(RecordedMidi().size() == midi, "a press outside the rows made a sound");
            check("after a press outside the rows");
        } else {
            afterSweepPress(starts, boxes, midi, 1);
        }
        // An error box ends the hold: the toolkit forgets where the mouse went down.
        grabbed = grabbed && errors->boxes.size() == boxes;
    }

    // Closes the window as its close button does or as the program's own close does.
    void closeWindow(Rng& rng)
    {
        const bool byWindowSystem = Chance(rng, 50);
        note(byWindowSystem ? "close the window through the window system" : "close the window");
        if (byWindowSystem)
            window()->close();
        else
            form->close();
        ++totals.closes;
    }

    void closeAndReopen(Rng& rng)
    {
        whole([&] {
            closeWindow(rng);
            expect(!form->isVisible(), "closing the window with no sweep playing left it open");
        });
        reopen(rng);
    }

    void closeDuringSweep(Rng& rng)
    {
        whole([&] {
            closeWindow(rng);
            closeRequested = true;
            expect(form->isVisible(), "closing the window during a sweep closed it before the sweep ended");
        });
        check("after closing during a sweep");
    }

    void reopen(Rng& rng)
    {
        if (Chance(rng, 50)) {
            note("show the window again");
            form->show();
        } else {
            note("open a fresh window");
            ++totals.freshWindows;
            openingWindow = true;
            form = std::make_unique<TForm1>();
            form->show();
        }
        expect(QTest::qWaitForWindowExposed(form.get()), "the window did not show again");
        QApplication::processEvents();
        check("after opening the window");
        openingWindow = false;
    }

    void nestedAction(Rng& rng)
    {
        check("before a nested action");
        if (failed)
            return;
        const bool deeper = sweepsRunning < MaxSweepDepth;
        const bool twoDeeper = sweepsRunning + 2 <= MaxSweepDepth;
        switch (Choose(rng, {20, 8, 10, 10, 4, 6, 8, deeper ? 10 : 0, twoDeeper ? 3 : 0, 2})) {
        case 0: run(); break;
        case 1: reset(); break;
        case 2: render(); break;
        case 3: leftClick(rng); break;
        case 4: clickOutside(rng); break;
        case 5: move(rng); break;
        case 6: moveSlider(rng); break;
        case 7: sweep(rng); break;
        case 8: doubleClickSweep(rng); break;
        default: closeDuringSweep(rng); break;
        }
    }

    void topLevelAction(Rng& rng)
    {
        switch (Choose(rng, {14, 3, 6, 5, 5, 12, 4, 6, 5, 12, 3, 1, 1})) {
        case 0: leftClick(rng); break;
        case 1: leftDoubleClick(rng); break;
        case 2: clickOutside(rng); break;
        case 3: holdAndPress(rng); break;
        case 4: move(rng); break;
        case 5: run(); break;
        case 6: reset(); break;
        case 7: render(); break;
        case 8: moveSlider(rng); break;
        case 9: sweep(rng); break;
        case 10: doubleClickSweep(rng); break;
        case 11: doubleClickTwoSweeps(rng); break;
        default: closeAndReopen(rng); break;
        }
    }
};

TEST_F(RandomActions, KeepTheGridTheVerticesAndTheErrorBoxesConsistent)
{
    std::printf("seed %u, %d actions\n", seed, count);
    std::fflush(stdout);
    Watchdog watchdog([this] { return Str("action ", index.load(), " has run for over ", HangLimit.count(), " s\n", where()); });
    const Clock::time_point start = Clock::now();

    for (index = 0; index < count && !failed; ++index) {
        watchdog.begin();
        std::seed_seq actionSeed{seed, static_cast<unsigned>(index.load())};
        Rng rng(actionSeed);
        emptySeen = runs == 0;
        const int notesBefore = totals.notes;
        const int sweepsBefore = totals.sweeps;
        topLevelAction(rng);
        // Let the releases still queued and a close that waited for the sweeps come through.
        QApplication::processEvents();
        pending.clear();
        check("after the action");
        expect(held == Qt::NoButton && QTestPrivate::qtestMouseButtons == Qt::NoButton, "a button is still down");
        expect(sweepsRunning == 0 && nesting == 0 && !busy, "the test's own bookkeeping is off");
        expect(totals.notes == notesBefore || totals.sweeps > sweepsBefore, "a note sounded without a sweep");
        if (closeRequested) {
            expect(!form->isVisible(), "the window closed during a sweep is still open after the sweep");
            closeRequested = false;
            if (!failed)
                reopen(rng);
        } else {
            expect(form->isVisible(), "the window closed though nobody closed it");
        }
        RecordedMidi().clear();
        midiSeen = 0;
        watchdog.end();
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d actions and %d nested ones in %.1f s: %d sweeps, %d Runs, %d notes, %d error boxes, "
                "%d closes, %d fresh windows\n",
                index.load(), totals.nested, seconds, totals.sweeps, totals.runs, totals.notes, totals.boxes,
                totals.closes, totals.freshWindows);
}

} // namespace
