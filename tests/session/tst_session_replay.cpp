// Random use of the window, then save and reopen: the reopened session must give the same grid,
// pixels, slider and sound options, however the actions interleaved with sweeps and their tails.
#include "tests/support/Fixture.h"

#include "app/SoundDialog.h"
#include "chaos/Chaos.h"
#include "session/Session.h"
#include "sonifier/Sonifier.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>

namespace {

// Sweeps step every 3 ms, which leaves the waits a moment for events; a tail waited for steps
// every 10 ms.
constexpr int FastStep = 3;
constexpr int TailStep = 10;

class SessionReplayTest : public WindowTest {
public:
    using WindowTest::clickButton;
    using WindowTest::press;
    using WindowTest::release;
    using WindowTest::click;
};

// A user who does random things at random moments. Each action schedules the next before it
// runs, so that the next one lands inside whatever this one starts: a sweep, its tail, an error
// box. Some pauses wait for the tail of the sweep playing.
class RandomUser : public QObject {
public:
    RandomUser(SessionReplayTest& test, quint32 seed, int actions)
        : test_(test)
        , random_(seed)
        , left_(actions)
    {
    }

    void start()
    {
        // Notes of some length from the start, so that the first sweeps have tails.
        const int length = random_.bounded(MaxNoteLength + 1);
        log << "note-length " << length << "; ";
        SoundDialog()->SpinNoteLength->setValue(length);
        QTimer::singleShot(0, this, [this] { step(); });
    }
    bool finished() const { return left_ == 0 && !SweepPlaying(); }

    std::set<int> sweptRows;
    std::ostringstream log;   // what was done, for a failure's message

private:
    enum Kind { Vertex, Run, Reset, Render, Sweep, Slider, NoteLength, OtherOption, KindCount };

    void step(bool inTail = false)
    {
        if (left_ == 0)
            return;
        --left_;
        // Runs and sweeps often, Resets seldom, so that most sweeps find something to play; in a
        // tail, what changes the area.
        static constexpr int Weights[KindCount] = {3, 3, 1, 1, 3, 1, 1, 1};
        static constexpr int TailWeights[KindCount] = {1, 1, 1, 1, 1, 0, 0, 0};
        const int* weights = inTail ? TailWeights : Weights;
        int pick = random_.bounded(std::accumulate(weights, weights + KindCount, 0));
        int chosen = 0;
        while (pick >= weights[chosen])
            pick -= weights[chosen++];
        const auto kind = static_cast<Kind>(chosen);
        int x = random_.bounded(500);
        int y = random_.bounded(500);
        // Corners half the time: they fill the square, so rows sound to their end and have tails.
        if (kind == Vertex && random_.bounded(2) == 0) {
            x = random_.bounded(2) * 499;
            y = random_.bounded(2) * 499;
        }
        // Mostly a row that sounds near its end, as a user clicks on the figure.
        if (kind == Sweep && random_.bounded(3) != 0) {
            std::vector<int> rows;
            for (int row = 0; row < GridSize; ++row)
                for (int column = GridSize - MaxNoteLength; column < GridSize; ++column)
                    if (HitGrid[column][row] != 0) {
                        rows.push_back(row);
                        break;
                    }
            if (!rows.empty())
                y = rows[static_cast<std::size_t>(random_.bounded(static_cast<int>(rows.size())))];
        }
        const Qt::MouseButton button = random_.bounded(2) == 0 ? Qt::RightButton : Qt::MiddleButton;
        // Whether the press of a sweep has returned; nothing to wait for otherwise.
        const auto pressed = std::make_shared<bool>(kind != Sweep);
        if (kind == Sweep) {
            tailFrom_ = SweepStep + SweepColumns;
            // Let go first: while the button is held, every press goes to the area.
            QTimer::singleShot(0, this, [this, button, x, y] { test_.release(button, x, y); });
        }
        scheduleNext(kind == Sweep, pressed);
        switch (kind) {
        case Vertex:
            log << "vertex " << x << ' ' << y << "; ";
            test_.click(Qt::LeftButton, x, y);
            break;
        case Run:
            log << "run; ";
            test_.clickButton(Form1->ButtonRun);
            break;
        case Reset:
            log << "reset; ";
            test_.clickButton(Form1->ButtonReset);
            break;
        case Render:
            log << "render; ";
            test_.clickButton(Form1->ButtonRender);
            break;
        case Sweep: {
            log << "sweep " << y << " {; ";
            sweptRows.insert(y);
            test_.press(button, x, y);
            *pressed = true;
            log << "}; ";
            break;
        }
        case Slider: {
            const int position = 2 + random_.bounded(9);
            log << "slider " << position << "; ";
            Form1->TrackBarSpeed->setValue(position);
            StepDelay = FastStep;
            break;
        }
        case NoteLength: {
            const int length = random_.bounded(3) == 0 ? 0 : 1 + random_.bounded(MaxNoteLength);
            log << "note-length " << length << "; ";
            SoundDialog()->SpinNoteLength->setValue(length);
            break;
        }
        case OtherOption: {
            const int scale = random_.bounded(SoundDialog()->ComboScale->count());
            const int low = random_.bounded(128);
            log << "scale " << scale << " low key " << low << "; ";
            SoundDialog()->ComboScale->setCurrentIndex(scale);
            SoundDialog()->SpinLowKey->setValue(low);
            break;
        }
        case KindCount: break;
        }
    }

    void scheduleNext(bool sweepStarts, const std::shared_ptr<bool>& pressed)
    {
        static constexpr int Pauses[] = {0, 2, 10, 40, 200, 800};
        // After a sweep's start, often until its tail.
        const int choice = sweepStarts && random_.bounded(2) == 0
                               ? static_cast<int>(std::size(Pauses))
                               : random_.bounded(static_cast<int>(std::size(Pauses)) + 1);
        if (choice < static_cast<int>(std::size(Pauses))) {
            QTimer::singleShot(Pauses[choice], this, [this] { step(); });
            return;
        }
        // Until the tail of the sweep started last, or until its press returns.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll, pressed, from = tailFrom_] {
            if (SweepPlaying() ? SweepStep <= from : !*pressed) {
                // The last column: longer steps, so that the tail handles events however busy
                // the machine is.
                if (SweepStep == from)
                    StepDelay = TailStep;
                return;
            }
            StepDelay = FastStep;
            poll->stop();
            poll->deleteLater();
            const bool inTail = SweepPlaying() && SweepStep <= from + MaxNoteLength + 1;
            log << (!SweepPlaying() ? "(after it) " : inTail ? "(in its tail) " : "(later) ");
            step(inTail);
        });
        poll->start(0);
    }

    SessionReplayTest& test_;
    QRandomGenerator random_;
    int left_;
    std::int64_t tailFrom_ = 0;
};

struct Seen {
    std::vector<std::int32_t> grid;
    int pointX, pointY, vertexCount;
    QImage pixels;
    int slider;
    SoundOptions sound;
};

Seen Look()
{
    return {std::vector<std::int32_t>(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize),
            PointX,
            PointY,
            VertexCount,
            Form1->PaintBox1->image().copy(),
            Form1->TrackBarSpeed->value(),
            Sound};
}

TEST_F(SessionReplayTest, RandomUseSavedAndReopenedLooksTheSame)
{
    const quint32 firstSeed = qEnvironmentVariableIsSet("ZENTROVE_REPLAY_SEED") ? qEnvironmentVariableIntValue("ZENTROVE_REPLAY_SEED") : 16u;
    const int seeds = qEnvironmentVariableIsSet("ZENTROVE_REPLAY_COUNT") ? qEnvironmentVariableIntValue("ZENTROVE_REPLAY_COUNT") : 3;
    std::cout << "seeds " << firstSeed << ".." << firstSeed + seeds - 1 << " (ZENTROVE_REPLAY_SEED, ZENTROVE_REPLAY_COUNT)\n";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (quint32 seed = firstSeed; seed < firstSeed + static_cast<quint32>(seeds); ++seed) {
        if (seed != firstSeed) {
            TearDown();
            SetUp();
        }
        ShowSoundDialog();
        StepDelay = FastStep;
        RandomUser user(*this, seed, 50);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        user.start();
        QTRY_VERIFY_WITH_TIMEOUT(user.finished(), 120000);
        std::cout << "seed " << seed << ": " << user.log.str() << '\n';
        SCOPED_TRACE(user.log.str());

        const Seen before = Look();
        const QString file = folder.filePath(QStringLiteral("%1.zentrove").arg(seed));
        ASSERT_NO_THROW(SaveSession(file));
        // Other work in between, which the opened session replaces.
        clickButton(Form1->ButtonRun);
        ChangeSound(SoundOptions{});
        ASSERT_NO_THROW(OpenSession(file));
        const Seen after = Look();

        EXPECT_TRUE(after.grid == before.grid);
        EXPECT_EQ(after.pointX, before.pointX);
        EXPECT_EQ(after.pointY, before.pointY);
        EXPECT_EQ(after.vertexCount, before.vertexCount);
        EXPECT_EQ(after.slider, before.slider);
        EXPECT_TRUE(after.sound == before.sound);
        // The play head's trace, which a sweep stopped by an error leaves, is not kept.
        int differ = 0;
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y)
                if (after.pixels.pixel(x, y) != before.pixels.pixel(x, y)
                    && !(before.pixels.pixel(x, y) == White && user.sweptRows.count(y) != 0))
                    ++differ;
        EXPECT_EQ(differ, 0) << "pixels differ";
    }
}

} // namespace
