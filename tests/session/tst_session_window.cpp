// Sessions through the window on the offscreen platform: what gets recorded, saving and reopening,
// the keys, the dialogs and the drop of a file.
#include "tests/support/Fixture.h"
#include "tests/support/Whenever.h"

#include "app/Keys.h"
#include "app/SoundDialog.h"
#include "chaos/Chaos.h"
#include "session/Session.h"
#include "app/FileDialogs.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// Everything a reopened session must give back.
struct Snapshot {
    std::vector<std::int32_t> grid;
    int pointX, pointY, vertexCount;
    QImage pixels;
    QString max;
    int slider;
    // The comparison covers each field, so a field added here must also be filled in by Take(), or
    // the checks that compare two snapshots say nothing about it.
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take()
{
    Snapshot snapshot;
    // The grid is one block of GridSize * GridSize counts, so it is copied flat from its first
    // cell.
    snapshot.grid.assign(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
    snapshot.pointX = PointX;
    snapshot.pointY = PointY;
    snapshot.vertexCount = VertexCount;
    // copy() gives the snapshot pixels of its own, so drawing done after Take() cannot change a
    // picture kept for comparison.
    snapshot.pixels = Form1->PaintBox1->image().copy();
    snapshot.max = Form1->EditMax->text();
    snapshot.slider = Form1->TrackBarSpeed->value();
    return snapshot;
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it. Where the
// difference matters, a test has to look for the file itself.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT leaves only this helper, not the test that called it. The bytes are on disk once the
// function returns, because the QFile is closed as it goes out of scope.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Answers each file dialog as it appears: types the next name (and picks a filter, when given)
// and accepts; counts the dialogs shown.
class FileDialogAnswerer : public QObject {
public:
    struct Answer {
        QString name;
        // Left empty, the dialog keeps the filter it came up with. Otherwise it is compared with
        // the start of each filter's text, as "MIDI" or "PNG".
        QString filterStartingWith;
    };
    // Works by polling: the timer fires while the test waits in an event loop, as Key() does, and
    // looks for a visible file dialog not yet answered. So the object has to be made before the
    // key that opens the dialog and live until the dialog has closed. Two of them alive at once
    // would compete for the same dialog.
    explicit FileDialogAnswerer(std::vector<Answer> answers)
        : answers_(std::move(answers))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                // The "answered" mark keeps a dialog that is still visible at a later tick from
                // being answered and counted twice.
                if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool())
                    continue;
                // With no answers left the dialog is cancelled, yet still counted. An empty list
                // therefore means "cancel everything", and a dialog the test did not expect shows
                // up in the count instead of blocking the run.
                if (answers_.empty()) {
                    dialog->setProperty("answered", true);
                    ++shown;
                    titles << dialog->windowTitle();
                    QMetaObject::invokeMethod(dialog, "reject", Qt::DirectConnection);
                    continue;
                }
                const Answer answer = answers_.front();
                for (const QString& filter : dialog->nameFilters())
                    if (!answer.filterStartingWith.isEmpty() && filter.startsWith(answer.filterStartingWith)) {
                        dialog->selectNameFilter(filter);
                        // selectNameFilter() does not send the signal that a user's choice in the
                        // list sends, so it is sent by hand for whatever listens to it.
                        emit dialog->filterSelected(filter);
                    }
                // selectFile() leaves the name box alone while it has the focus, which it may or may
                // not have by now: without it, the name is always taken.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->clearFocus();
                dialog->selectFile(answer.name);
                // The mark, the count and the removal of the answer all come before accept(),
                // which runs the work behind the dialog at once. If that work handles events, the
                // timer can fire again inside it, and must then find this dialog done and the next
                // answer in front.
                dialog->setProperty("answered", true);
                ++shown;
                titles << dialog->windowTitle();
                answers_.erase(answers_.begin());
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            }
        });
        timer_.start(5);
    }
    int shown = 0;
    QStringList titles;

private:
    // Used up from the front, one answer for each dialog accepted.
    std::vector<Answer> answers_;
    QTimer timer_;
};

class SessionWindowTest : public WindowTest {
protected:
    // Also called by hand, once for each case of the sweep test. The folder belongs to the test
    // object and not to this set-up, so the files in it outlast such a round.
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    // Three vertices, two Runs and a Render, then a Reset, a vertex and a Run from where the
    // point stood: every kind of action, and state that only a replay from the start gets right.
    void MakeSomething()
    {
        // The tests below spell out what these steps record, down to the closing "vertex 100 400",
        // "run" and "speed 7", so a change here has to be followed there.
        click(Qt::LeftButton, 250, 20);
        click(Qt::LeftButton, 20, 480);
        click(Qt::LeftButton, 480, 480);
        clickButton(form->ButtonRun);
        clickButton(form->ButtonRun);
        clickButton(form->ButtonRender);
        clickButton(form->ButtonReset);
        click(Qt::LeftButton, 100, 400);
        clickButton(form->ButtonRun);
        // Moving the slider adds no action to the recorded list; it reaches the session as its
        // speed.
        form->TrackBarSpeed->setValue(7);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // A dialog that just closed may have left another window active.
        form->activateWindow();
        // On failure this returns from Key() alone and the test goes on without the key having
        // been pressed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), key, modifiers);
        // The dialogs run no loop of their own: the key has done its work once they are answered.
        QElapsedTimer waited;
        waited.start();
        // The waiting is what lets a FileDialogAnswerer's timer run. After five seconds it gives
        // up, so that a dialog nobody answers fails the test's checks rather than hanging it.
        while (QApplication::activeModalWidget() != nullptr && waited.elapsed() < 5000)
            QTest::qWait(5);
    }

    QTemporaryDir folder;
};

// Runs that follow each other are kept as one action with a count: the two before the Render
// become {Run, 2}. The Run after the Reset starts a new count at 1. The row is -1 as long as no
// sweep has been played.
TEST_F(SessionWindowTest, RecordsWhatTheUserDidCompacted)
{
    MakeSomething();
    const std::vector<SessionAction> expected = {
        {SessionStep::Vertex, 250, 20}, {SessionStep::Vertex, 20, 480}, {SessionStep::Vertex, 480, 480},
        {SessionStep::Run, 2},          {SessionStep::Render},          {SessionStep::Reset},
        {SessionStep::Vertex, 100, 400}, {SessionStep::Run, 1},
    };
    EXPECT_EQ(SessionActions, expected);
    EXPECT_EQ(CurrentSession().speed, 7);
    EXPECT_EQ(CurrentSession().row, -1);
}

TEST_F(SessionWindowTest, AFailedRenderAndAnIgnoredVertexAreNotRecorded)
{
    // Nothing has been run yet, so the grid is empty and the Render ends in an error box.
    clickButton(form->ButtonRender);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, QStringLiteral("Division by zero."));
    // Two presses more than there is room for. With 17 vertices the x values go from 10 to 28, and
    // the presses at 27 and 28 are the ones ignored.
    for (int i = 0; i < MaxVertices + 2; ++i)
        click(Qt::LeftButton, 10 + i, 10);
    EXPECT_EQ(SessionActions.size(), std::size_t(MaxVertices)) << "a press once 17 vertices are placed does nothing";
    clickButton(form->ButtonReset);
    clickButton(form->ButtonRender);
    // One box for each of the two failed Renders; the ignored presses raised none. The Reset is
    // still the last action, so the Render after it left no entry.
    EXPECT_EQ(errors->boxes.size(), 2u);
    EXPECT_EQ(SessionActions.back(), SessionAction{SessionStep::Reset});
}

TEST_F(SessionWindowTest, ASavedSessionReopensToTheSameGridPointAndPixels)
{
    MakeSomething();
    const Snapshot made = Take();
    SaveSession(path(QStringLiteral("made.zentrove")));

    // Over other work in the same window...
    clickButton(form->ButtonRun);
    click(Qt::LeftButton, 3, 3);
    OpenSession(path(QStringLiteral("made.zentrove")));
    EXPECT_TRUE(Take() == made);

    // ...and in a program just started.
    form.reset();
    ResetProgramState();
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    OpenSession(path(QStringLiteral("made.zentrove")));
    EXPECT_TRUE(Take() == made);
    // The delay is 15 ms for each slider position, so 7 gives 105 ms. Opening has to set the delay
    // as well as move the slider.
    EXPECT_EQ(StepDelay, 7 * 15);
    EXPECT_TRUE(errors->boxes.empty());

    // Saving again writes the opened session's actions and what followed.
    clickButton(form->ButtonRun);
    SaveSession(path(QStringLiteral("more.zentrove")));
    // The opened list ends with one Run after the vertex at 100, 400. The new Run is added to that
    // count, which makes "run 2" rather than a second line.
    EXPECT_TRUE(Contents(path(QStringLiteral("more.zentrove"))).endsWith("vertex 100 400\nrun 2\nspeed 7\n"));
}

TEST_F(SessionWindowTest, ASweepCountsAsARenderAtItsClosingRenderAndNestedActionsAreRecordedInOrder)
{
    // What happens during a sweep, and during the last notes' tail: notes of 16 steps go on
    // sounding after the play head has left the area, and the window keeps working meanwhile.
    enum class When { Columns, Tail };
    struct Case {
        const char* name;
        When when;
        std::function<void()> nested;
        std::vector<SessionAction> tail;   // after the four vertices, Run, Render and vertex
        // Error boxes expected by the end of the sweep. Any number but 0 also skips the comparison
        // with a reopened session.
        std::size_t boxes;
        // The row the session remembers: that of the sweep started last, so 420 when a sweep of
        // row 420 starts inside the one of row 300.
        int row;
    };
    // The actions reach the window through this when they are called, so each acts on the window
    // of its own case.
    const std::vector<Case> cases = {
        {"a Run during the sweep", When::Columns, [this] { clickButton(form->ButtonRun); },
         {{SessionStep::Run, 1}, {SessionStep::Render}}, 0, 300},
        {"a Reset during the sweep: the closing render fails and is not recorded", When::Columns,
         [this] { clickButton(form->ButtonReset); }, {{SessionStep::Reset}}, 1, 300},
        {"a nested sweep of another row: one render for both", When::Columns,
         [this] { click(Qt::MiddleButton, 10, 420); }, {{SessionStep::Render}}, 0, 420},
        {"nothing during the sweep", When::Columns, [] {}, {{SessionStep::Render}}, 0, 300},
        {"a Reset in the tail comes after the sweep's render", When::Tail,
         [this] { clickButton(form->ButtonReset); }, {{SessionStep::Render}, {SessionStep::Reset}}, 0, 300},
        {"a vertex and a Run in the tail paint over the sweep's heat map", When::Tail,
         [this] {
             click(Qt::LeftButton, 40, 40);
             clickButton(form->ButtonRun);
         },
         {{SessionStep::Render}, {SessionStep::Vertex, 40, 40}, {SessionStep::Run, 1}}, 0, 300},
        {"a Render in the tail is the same picture again", When::Tail, [this] { clickButton(form->ButtonRender); },
         {{SessionStep::Render}}, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already set the fixture up once, so the first round sets up on top of that.
        // From then on each round starts after the TearDown() that closed the one before.
        SetUp();
        // The corners fill the square, so that the row's last columns sound.
        click(Qt::LeftButton, 0, 0);
        click(Qt::LeftButton, 499, 0);
        click(Qt::LeftButton, 0, 499);
        click(Qt::LeftButton, 499, 499);
        clickButton(form->ButtonRun);
        clickButton(form->ButtonRender);
        // This vertex keeps the Render above and the sweep's closing render apart. Renders with
        // nothing between them count as one, as the last case shows, and the sweep's own would
        // then not be seen in the list.
        click(Qt::LeftButton, 250, 250);
        SoundOptions longNotes;
        longNotes.noteLength = MaxNoteLength;
        ChangeSound(longNotes);
        // The tail handles events only while a step's wait is longer than its last 2 ms.
        StepDelay = c.when == When::Tail ? 4 : 1;
        // Read before the press, since the step counter runs on from its present value. The
        // columns take the next SweepColumns steps, and a step beyond this sum belongs to the
        // tail.
        const std::int64_t tailFrom = SweepStep + SweepColumns;
        // The right button is let go first: while it is held, every press goes to the area.
        const Whenever during([&] { return SweepPlaying() && (c.when == When::Columns || SweepStep > tailFrom); },
                              [this, &c] {
                                  release(Qt::RightButton, 10, 300);
                                  c.nested();
                              });
        // The press returns only when the sweep and its tail are over, so the nested action has to
        // run from inside it. The next line checks that it did, as otherwise the case would test
        // nothing.
        press(Qt::RightButton, 10, 300);
        ASSERT_TRUE(during.done);
        EXPECT_FALSE(SweepPlaying());
        std::vector<SessionAction> expected = {
            {SessionStep::Vertex, 0, 0},   {SessionStep::Vertex, 499, 0}, {SessionStep::Vertex, 0, 499},
            {SessionStep::Vertex, 499, 499}, {SessionStep::Run, 1},        {SessionStep::Render},
            {SessionStep::Vertex, 250, 250}};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(SessionActions, expected);
        EXPECT_EQ(errors->boxes.size(), c.boxes);
        EXPECT_EQ(SessionRow, c.row);
        // A sweep stopped by an error leaves the trace of its play head in the picture, which a
        // session does not keep, so the pixels are compared only where no box appeared.
        if (c.boxes == 0) {
            // The reopened session shows what the window shows after the sweep.
            const Snapshot after = Take();
            ASSERT_NO_THROW(SaveSession(path(QStringLiteral("sweep.zentrove"))));
            ASSERT_NO_THROW(OpenSession(path(QStringLiteral("sweep.zentrove"))));
            EXPECT_TRUE(Take().pixels == after.pixels);
            EXPECT_TRUE(Take().grid == after.grid);
        }
        TearDown();
    }
    // gtest calls TearDown() once more after the body, and the last round has already torn its
    // window down. An ASSERT that leaves the loop early skips that round's TearDown(), so the
    // calls match then too.
    SetUp();
}

TEST_F(SessionWindowTest, TheSoundDialogFollowsAnOpenedSessionSoItsNextChangeKeepsTheSessionsOptions)
{
    const QString file = path(QStringLiteral("voice.zentrove"));
    Write(file, "zentrove-session 1\ninstrument 40\nchannel 3\nkeys 40 80\nscale major D\nvelocity density\nrun\n");
    SoundOptions expected;
    expected.instrument = 40;
    expected.channel = 3;
    expected.lowKey = 40;
    expected.highKey = 80;
    expected.scale = Scale::Major;
    // Roots count semitones up from C, so the D in the file is 2.
    expected.root = 2;
    expected.velocityFromDensity = true;
    // Not from the file: this is the one change made in the dialog further down.
    expected.noteLength = 3;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "the dialog open" : "the dialog closed");
        // Back to the defaults in each round, so that the second cannot pass on options left by
        // the first.
        ChangeSound(SoundOptions{});
        ShowSoundDialog();
        TSoundDialog* dialog = SoundDialog();
        ASSERT_NE(dialog, nullptr);
        if (!open)
            dialog->close();
        OpenSession(file);
        // The same dialog object is used after closing and showing it again, so its controls have
        // to be up to date in both rounds.
        if (!open)
            ShowSoundDialog();
        EXPECT_EQ(dialog->SpinLowKey->value(), 40);
        EXPECT_EQ(dialog->ComboScale->currentIndex(), static_cast<int>(Scale::Major));
        EXPECT_TRUE(dialog->CheckDensityVelocity->isChecked());
        // A dialog still holding older values would put them back together with this change, so
        // the comparison covers all the options and not just the note length.
        dialog->SpinNoteLength->setValue(3);
        EXPECT_EQ(SoundOptionLines(Sound), SoundOptionLines(expected));
    }
}

TEST_F(SessionWindowTest, OpeningWhileARowPlaysIsRefusedAndChangesNothing)
{
    Write(path(QStringLiteral("other.zentrove")), "zentrove-session 1\nvertex 1 1\nrun 3\n");
    click(Qt::LeftButton, 250, 20);
    clickButton(form->ButtonRun);
    StepDelay = 1;
    // An answer stands ready although no dialog should come: one that did would be accepted and
    // would open the other session, which the checks would notice.
    const FileDialogAnswerer dialogs({{path(QStringLiteral("other.zentrove")), {}}});
    Snapshot before;
    const Whenever during([] { return SweepPlaying(); }, [&] {
        // Taken inside the sweep, just before the two attempts. Only the grid and the vertex count
        // are compared, because the playing row goes on changing the picture.
        before = Take();
        Key(Qt::Key_O);
        OpenDroppedSession({QUrl::fromLocalFile(path(QStringLiteral("other.zentrove")))});
        // Leaves time for an opening put off to the event loop, so that it would happen before the
        // grid is looked at.
        QTest::qWait(20);
        EXPECT_TRUE(Take().grid == before.grid);
        EXPECT_EQ(VertexCount, before.vertexCount);
    });
    click(Qt::RightButton, 5, 249);
    ASSERT_TRUE(during.done);
    EXPECT_EQ(dialogs.shown, 0) << "no dialog is offered while a row plays";
    // One box for Ctrl+O and one for the dropped file.
    ASSERT_EQ(errors->boxes.size(), 2u);
    for (const ErrorBox& box : errors->boxes)
        EXPECT_EQ(box.text, QStringLiteral("A row is playing: open the session when it has finished."));
    EXPECT_EQ(SessionActions.size(), 3u) << "vertex, run, and the sweep's render";
}

TEST_F(SessionWindowTest, ABadFileIsRefusedWithItsLineAndTheStateStaysAsItWas)
{
    MakeSomething();
    const Snapshot before = Take();
    const std::vector<SessionAction> actions = SessionActions;
    const QString bad = path(QStringLiteral("bad.zentrove"));
    // The first three lines are good. If they were carried out before the fourth was read, the
    // vertex and the two Runs would show in the checks below.
    Write(bad, "zentrove-session 1\nvertex 10 10\nrun 2\njump\n");
    const FileDialogAnswerer dialogs({{bad, {}}});
    Key(Qt::Key_O);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text.toStdString(), (bad + QStringLiteral(", line 4: unknown word \"jump\"")).toStdString());
    EXPECT_EQ(errors->boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(Take() == before);
    EXPECT_EQ(SessionActions, actions);
    // The refused file does not become the session's file, so a later Ctrl+S cannot write over it.
    EXPECT_TRUE(SessionFileName.isEmpty());
}

TEST_F(SessionWindowTest, CtrlSAsksForANameOnceAndCtrlShiftSAsksAgain)
{
    click(Qt::LeftButton, 250, 20);
    clickButton(form->ButtonRun);
    FileDialogAnswerer dialogs({{path(QStringLiteral("mine")), {}}, {path(QStringLiteral("copy.zentrove")), {}}});
    Key(Qt::Key_S);
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(SessionFileName.toStdString(), path(QStringLiteral("mine.zentrove")).toStdString()) << ".zentrove is added to a name without one";
    EXPECT_EQ(Contents(SessionFileName), WriteSession(CurrentSession()));

    clickButton(form->ButtonRun);
    Key(Qt::Key_S);
    EXPECT_EQ(dialogs.shown, 1) << "the second Ctrl+S writes to the same file";
    // The file was written anew with the second Run added to the first, so it now says "run 2".
    EXPECT_TRUE(Contents(path(QStringLiteral("mine.zentrove"))).contains("run 2\n"));

    Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs.shown, 2);
    EXPECT_EQ(SessionFileName, path(QStringLiteral("copy.zentrove")));
    EXPECT_EQ(Contents(SessionFileName), Contents(path(QStringLiteral("mine.zentrove"))));
    EXPECT_TRUE(errors->boxes.empty());
    // Hidden files are listed too, so that a leftover whose name starts with a dot would be
    // counted.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file is left";
}

TEST_F(SessionWindowTest, CancellingADialogDoesNothing)
{
    clickButton(form->ButtonRun);
    const Snapshot before = Take();
    const FileDialogAnswerer dialogs({});
    Key(Qt::Key_S);
    Key(Qt::Key_O);
    Key(Qt::Key_E);
    EXPECT_EQ(dialogs.shown, 3);
    EXPECT_TRUE(SessionFileName.isEmpty());
    EXPECT_TRUE(Take() == before);
    EXPECT_TRUE(errors->boxes.empty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(SessionWindowTest, CtrlOAndADroppedFileOpenASession)
{
    const QString file = path(QStringLiteral("triangle.zentrove"));
    Write(file, "zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 3\nrender\nspeed 2\nrow 300\n");

    const FileDialogAnswerer dialogs({{file, {}}});
    Key(Qt::Key_O);
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(VertexCount, 3);
    // Each of the three Runs adds IterationsPerRun hits to the grid, and the render adds none.
    EXPECT_EQ(gridSum(), 3LL * IterationsPerRun);
    EXPECT_EQ(form->TrackBarSpeed->value(), 2);
    EXPECT_EQ(StepDelay, 30);
    EXPECT_EQ(SessionRow, 300);
    const Snapshot opened = Take();

    // Clears what Ctrl+O brought, so that the comparison after the drop can hold only if the drop
    // opened the file again.
    clickButton(form->ButtonReset);
    QMimeData data;
    // The session file comes second, so the one to open has to be picked out of the list. The test
    // never writes notes.txt: its name alone rules it out.
    data.setUrls({QUrl::fromLocalFile(path(QStringLiteral("notes.txt"))), QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    QTest::qWait(20);
    EXPECT_TRUE(Take() == opened);

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(path(QStringLiteral("picture.png")))});
    QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &refused);
    EXPECT_FALSE(refused.isAccepted()) << "only session files are taken";
    EXPECT_TRUE(errors->boxes.empty());
}

TEST_F(SessionWindowTest, CtrlEExportsByTheChosenTypeOrTheNamesExtension)
{
    click(Qt::LeftButton, 250, 20);
    click(Qt::LeftButton, 20, 480);
    click(Qt::LeftButton, 480, 480);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRender);

    // No row played yet: a sweep cannot be exported, and says how to get one.
    {
        // The block ends this answerer before the next one is made. The name has no extension, so
        // the chosen type supplies it and the message speaks of tune.mid.
        const FileDialogAnswerer first({{path(QStringLiteral("tune")), QStringLiteral("MIDI")}});
        Key(Qt::Key_E);
        ASSERT_EQ(errors->boxes.size(), 1u);
        EXPECT_EQ(errors->boxes[0].text,
                  path(QStringLiteral("tune.mid")) + QStringLiteral(": no row to play: right-click a row of the drawing area first."));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("tune.mid"))));
    }

    StepDelay = 1;
    // Plays row 300, which gives the session the row that the MIDI export needs.
    click(Qt::RightButton, 10, 300);
    FileDialogAnswerer answers({{path(QStringLiteral("tune")), QStringLiteral("MIDI")},
                                {path(QStringLiteral("picture")), QStringLiteral("PNG")},
                                {path(QStringLiteral("named.png")), QStringLiteral("MIDI")}});
    Key(Qt::Key_E);
    Key(Qt::Key_E);
    Key(Qt::Key_E);
    EXPECT_EQ(answers.shown, 3);
    // Still the one box from the first attempt: none of the three exports raised another.
    EXPECT_EQ(errors->boxes.size(), 1u);
    // A standard MIDI file begins with the chunk name "MThd".
    EXPECT_TRUE(Contents(path(QStringLiteral("tune.mid"))).startsWith("MThd"));
    QImage exported(path(QStringLiteral("picture.png")));
    // Images of different formats do not compare as equal, and a PNG may load in another one than
    // the window's, so it is converted first.
    EXPECT_EQ(exported.convertToFormat(QImage::Format_RGB32), form->PaintBox1->image());
    EXPECT_TRUE(Contents(path(QStringLiteral("named.png"))).startsWith("\x89PNG")) << "the name's extension decides";
}

TEST_F(SessionWindowTest, F1ListsEveryKeyOfTheTable)
{
    Key(Qt::Key_F1, Qt::NoModifier);
    ASSERT_EQ(errors->boxes.size(), 1u);
    const QString text = errors->boxes[0].text;
    EXPECT_EQ(errors->boxes[0].icon, QMessageBox::Information);
    for (const KeyBinding& key : KeyTable) {
        EXPECT_TRUE(text.contains(KeyName(key))) << key.does;
        // The box shows HTML, so a description is found there only in its escaped form.
        EXPECT_TRUE(text.contains(QString::fromUtf8(key.does).toHtmlEscaped())) << key.does;
    }
    EXPECT_EQ(form->focusWidget(), form->ButtonRun) << "the keys leave the focus alone";
}

} // namespace

namespace {

TEST_F(SessionWindowTest, TheKeysWorkWhicheverControlHasTheFocus)
{
    for (QWidget* control : std::initializer_list<QWidget*>{form->ButtonRender, form->EditX, form->EditMax, form->TrackBarSpeed}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus();
        // A fresh answerer for each control, so the count and the titles start from nothing. It
        // has no answers, and each dialog is cancelled.
        const FileDialogAnswerer dialogs({});
        Key(Qt::Key_E);
        Key(Qt::Key_O);
        Key(Qt::Key_S);
        EXPECT_EQ(dialogs.shown, 3);
        EXPECT_EQ(dialogs.titles, (QStringList{QStringLiteral("Export"), QStringLiteral("Open a session"),
                                               QStringLiteral("Save the session")}));
        // The slider was never moved, so a key that it had taken for itself would show here as
        // another position.
        EXPECT_EQ(form->TrackBarSpeed->value(), 4);
        EXPECT_TRUE(errors->boxes.empty());
    }
}

} // namespace

namespace {

TEST_F(SessionWindowTest, ASaveThatFailsSaysWhyAndKeepsTheFileItHad)
{
    clickButton(form->ButtonRun);
    SaveSession(path(QStringLiteral("kept.zentrove")));
    const QByteArray kept = Contents(path(QStringLiteral("kept.zentrove")));
    // The folder in this path does not exist, so the file cannot be created there.
    const QString nowhere = path(QStringLiteral("no such folder/x.zentrove"));
    const FileDialogAnswerer dialogs({{nowhere, {}}});
    Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(errors->boxes[0].text.startsWith(nowhere + QStringLiteral(": cannot be written"))) << errors->boxes[0].text.toStdString();
    EXPECT_EQ(SessionFileName, path(QStringLiteral("kept.zentrove"))) << "Ctrl+S still saves where it did";

    // More Runs than a file may ask for: saving refuses rather than write what could not be opened.
    SessionActions.back().first = MaxSessionRuns + 1;
    Key(Qt::Key_S);
    ASSERT_EQ(errors->boxes.size(), 2u);
    EXPECT_EQ(errors->boxes[1].text.toStdString(),
              (path(QStringLiteral("kept.zentrove"))
               + QStringLiteral(": not saved: it holds 20001 Runs, more than the 20000 a session file may ask for."))
                  .toStdString());
    // The refusal comes before the file is touched, so the earlier save is still there byte for
    // byte.
    EXPECT_EQ(Contents(path(QStringLiteral("kept.zentrove"))), kept);
}

} // namespace
