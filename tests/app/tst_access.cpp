// The window as a screen reader and the keyboard meet it: every control named, the drawing area
// described as it changes, and the keyboard's play head doing what the mouse does.
#include "tests/support/Fixture.h"
#include "tests/support/Whenever.h"

#include "app/SoundDialog.h"
#include "chaos/Chaos.h"
#include "app/PosterDialog.h"
#include "export/Export.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"
#include "visualizer/Visualizer.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QSpinBox>
#include <QTest>
#include <vector>

QT_BEGIN_NAMESPACE
// Failures show the text a screen reader would read.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QAccessibleInterface* Accessible(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget);
}

// What a screen reader calls a control: its name, or for a list, whose name is its current item on
// this desktop, the label that points at it.
QString Called(QWidget* widget)
{
    QAccessibleInterface* accessible = Accessible(widget);
    if (accessible->role() != QAccessible::ComboBox)
        return accessible->text(QAccessible::Name);
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.front().first->text(QAccessible::Name);
}

QString Description(QWidget* widget)
{
    return Accessible(widget)->text(QAccessible::Description);
}

// Lets the window wait for input once, as it does between a user's actions.
void Idle()
{
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

// The interactive controls under `root` that a screen reader would announce with no name.
QStringList UnnamedControls(QAccessibleInterface* root)
{
    static const std::vector<QAccessible::Role> interactive = {
        QAccessible::PushButton, QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::SpinBox,    QAccessible::Slider,   QAccessible::EditableText, QAccessible::Canvas};
    QStringList unnamed;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child == nullptr || child->state().invisible)
            continue;
        const bool named = child->role() == QAccessible::ComboBox
                               ? !child->relations(QAccessible::Label).isEmpty()
                               : !child->text(QAccessible::Name).trimmed().isEmpty();
        if (std::find(interactive.begin(), interactive.end(), child->role()) != interactive.end() && !named)
            unnamed << QStringLiteral("%1 (role %2)").arg(child->object() ? child->object()->metaObject()->className() : "?")
                           .arg(child->role());
        unnamed << UnnamedControls(child);
    }
    return unnamed;
}

// The events that tell a screen reader of a change are heard through the real bus, in the AT-SPI
// test: on this platform no assistive technology listens, and Qt sends none.
class AccessTest : public WindowTest {
protected:
    void key(int key) { QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key)); }
    void enterArea()
    {
        form->activateWindow();
        QApplication::processEvents();
        key(Qt::Key_F6);
        ASSERT_TRUE(form->PaintBox1->hasFocus());
    }
    // Moves the cursor to (x, y) with the keys only: steps of 50, then single cells.
    void cursorTo(int x, int y)
    {
        const auto walk = [this](int from, int to, int back, int forth, int bigBack, int bigForth) {
            while (to - from >= 50) { key(bigForth); from += 50; }
            while (from - to >= 50) { key(bigBack); from -= 50; }
            while (from < to) { key(forth); ++from; }
            while (from > to) { key(back); --from; }
        };
        const QPoint at = form->PaintBox1->cursorCell();
        walk(at.x(), x, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End);
        walk(at.y(), y, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown);
        ASSERT_EQ(form->PaintBox1->cursorCell(), QPoint(x, y));
    }
    // A fresh program and window, as at start.
    void restart()
    {
        WindowTest::TearDown();
        WindowTest::SetUp();
    }
};

using ScreenReader = AccessTest;

TEST_F(ScreenReader, EveryControlOfTheWindowHasANameARoleAndWhatItShows)
{
    struct Control {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        QString description;
    };
    const std::vector<Control> controls = {
        {form.get(), QAccessible::Window, " Quorv's Zentrove", ""},
        {form->ButtonRun, QAccessible::PushButton, "Run", ""},
        {form->ButtonReset, QAccessible::PushButton, "Reset", ""},
        {form->EditX, QAccessible::EditableText, "X", "column of the pointer or the cursor on the drawing area"},
        {form->EditY, QAccessible::EditableText, "Y", "row of the pointer or the cursor on the drawing area"},
        {form->ButtonRender, QAccessible::PushButton, "Render", ""},
        {form->EditMax, QAccessible::EditableText, "Max", "landings on the densest cell at the last Render"},
        {form->TrackBarSpeed, QAccessible::Slider, "Play head speed", "60 ms a column"},
        {form->PaintBox1, QAccessible::Canvas, "drawing area", "no vertices, nothing run"},
        {form->Label5, QAccessible::StaticText, "Visualizer", ""},
        {form->Label6, QAccessible::StaticText, "Sonifier", ""},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name.toStdString());
        QAccessibleInterface* accessible = Accessible(control.widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), control.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), control.name);
        if (!control.description.isEmpty()) {
            EXPECT_EQ(accessible->text(QAccessible::Description), control.description);
        }
    }
    EXPECT_EQ(UnnamedControls(Accessible(form.get())), QStringList());
    // The slider's value is its position; its description gives the delay it stands for.
    EXPECT_EQ(Accessible(form->TrackBarSpeed)->valueInterface()->currentValue().toInt(), 4);
    form->TrackBarSpeed->setValue(2);
    EXPECT_EQ(Description(form->TrackBarSpeed), "30 ms a column");
    // Tab passes the area by: only F6 reaches it, yet it tells that it can take the focus.
    EXPECT_EQ(form->PaintBox1->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(Accessible(form->PaintBox1)->state().focusable);
}

TEST_F(ScreenReader, EveryControlOfTheDialogsHasAName)
{
    ShowSoundDialog();
    TSoundDialog& sound = *SoundDialog();
    EXPECT_EQ(UnnamedControls(Accessible(&sound)), QStringList());
    struct Control {
        QWidget* widget;
        QString name;
    };
    for (const Control& control : std::vector<Control>{{sound.SpinLowKey, "Lowest key"},
                                                       {sound.SpinHighKey, "Highest key"},
                                                       {sound.ComboScale, "Scale"},
                                                       {sound.ComboRoot, "on"},
                                                       {sound.ComboMapping, "Mapping"},
                                                       {sound.SpinNoteLength, "Note length"},
                                                       {sound.SpinVelocity, "Velocity"},
                                                       {sound.SpinChannel, "Channel"},
                                                       {sound.CheckDensityVelocity, "follows the density"}})
        EXPECT_EQ(Called(control.widget), control.name);
    EXPECT_EQ(Description(sound.ComboRoot), "root of the scale");
    sound.close();

    PosterDialog poster(form.get());
    poster.show();
    EXPECT_EQ(UnnamedControls(Accessible(&poster)), QStringList());

    // The F1 box reads as its keys, the drawing area's among them.
    form->ActionKeysExecute();
    ASSERT_EQ(errors->boxes.size(), 1u);
    const QString keysRead = errors->boxes[0].text;
    EXPECT_TRUE(keysRead.contains("F6")) << keysRead.toStdString();
    EXPECT_TRUE(keysRead.contains("Enter, Space")) << keysRead.toStdString();
}

TEST_F(ScreenReader, TheAreasDescriptionFollowsEveryChangeAndTellsOfIt)
{
    platform::PaintBox* area = form->PaintBox1;
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* description;
    };
    const std::vector<Step> steps = {
        {"a vertex", [&] { click(Qt::LeftButton, 100, 200); }, "1 vertex, nothing run"},
        {"Run", [&] { clickButton(form->ButtonRun); }, "1 vertex, showing the landings"},
        // From (0, 0) toward (100, 200) the point rests on (99, 199) from its 8th step on.
        {"Render", [&] { clickButton(form->ButtonRender); }, "1 vertex, showing the heat map, Max 99993"},
        // The cursor starts where the pointer was last.
        {"F6", [&] { enterArea(); },
         "column 100, row 200: no landings; 1 vertex, showing the heat map, Max 99993"},
        {"to the resting cell", [&] { cursorTo(99, 199); },
         "column 99, row 199: 99993 landings; 1 vertex, showing the heat map, Max 99993"},
        {"a footstep", [&] { cursorTo(96, 193); }, "column 96, row 193: 1 landing; 1 vertex, showing the heat map, Max 99993"},
        {"Enter", [&] { key(Qt::Key_Return); }, "column 96, row 193: 1 landing; 2 vertices, showing the heat map, Max 99993"},
        {"Reset", [&] { form->ButtonResetClick(); }, "column 96, row 193: no landings; no vertices, nothing run"},
        {"Escape", [&] { key(Qt::Key_Escape); }, "no vertices, nothing run"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Description(area), step.description);
    }
}

TEST_F(ScreenReader, ASweepIsToldWhenItStartsAndWhenItEnds)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    enterArea();
    cursorTo(99, 199);
    // Long enough a step that the window waits for input between columns, as it always does at the
    // slider's speeds.
    StepDelay = 4;
    QString whilePlaying;
    Whenever during([] { return SweepPlaying() && SweepStep > 100; },
                    [&] { whilePlaying = Description(form->PaintBox1); });
    key(Qt::Key_Space);
    EXPECT_EQ(whilePlaying, "column 99, row 199: 99993 landings; playing row 199; 1 vertex, showing the heat map, Max 99993");
    Idle();
    EXPECT_EQ(Description(form->PaintBox1), "column 99, row 199: 99993 landings; row 199 played; 1 vertex, showing the heat map, Max 99993");
    key(Qt::Key_Left);
    EXPECT_EQ(Description(form->PaintBox1), "column 98, row 199: no landings; 1 vertex, showing the heat map, Max 99993");
}

using KeyboardPlayHead = AccessTest;

TEST_F(KeyboardPlayHead, F6ReachesTheAreaAndF6OrEscapeReturnsToRun)
{
    for (const int back : {Qt::Key_F6, Qt::Key_Escape}) {
        enterArea();
        key(back);
        EXPECT_EQ(QApplication::focusWidget(), form->ButtonRun);
    }
    // Escape elsewhere is no key of the window's.
    form->TrackBarSpeed->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), form->TrackBarSpeed);
}

TEST_F(KeyboardPlayHead, TheCursorStartsAtThePointerMovesByItsStepsAndTheReadoutFollows)
{
    moveTo(120, 300);
    enterArea();
    struct Move {
        int key;
        QPoint to;
    };
    const std::vector<Move> moves = {
        {Qt::Key_Right, {121, 300}},  {Qt::Key_Left, {120, 300}},    {Qt::Key_Up, {120, 299}},
        {Qt::Key_Down, {120, 300}},   {Qt::Key_PageDown, {120, 350}}, {Qt::Key_PageUp, {120, 300}},
        {Qt::Key_End, {170, 300}},    {Qt::Key_Home, {120, 300}},
        // The edges hold the cursor.
        {Qt::Key_Home, {70, 300}},    {Qt::Key_Home, {20, 300}},     {Qt::Key_Home, {0, 300}},
        {Qt::Key_Left, {0, 300}},     {Qt::Key_PageDown, {0, 350}},  {Qt::Key_PageDown, {0, 400}},
        {Qt::Key_PageDown, {0, 450}}, {Qt::Key_PageDown, {0, 499}},  {Qt::Key_Down, {0, 499}},
    };
    for (const Move& move : moves) {
        key(move.key);
        EXPECT_EQ(form->PaintBox1->cursorCell(), move.to) << move.key;
        EXPECT_EQ(form->EditX->text(), QString::number(move.to.x()));
        EXPECT_EQ(form->EditY->text(), QString::number(move.to.y()));
    }
    // A pointer over the area takes the cursor along; one outside it leaves the cursor on the edge.
    moveTo(30, 40);
    key(Qt::Key_Right);
    EXPECT_EQ(form->PaintBox1->cursorCell(), QPoint(31, 40));
    // Without the area's focus the keys leave the cursor alone.
    key(Qt::Key_Escape);
    form->TrackBarSpeed->setFocus();
    key(Qt::Key_Right);
    EXPECT_EQ(form->PaintBox1->cursorCell(), QPoint(31, 40));
}

// What the program holds and shows after some actions: the grid, the picture, the session's
// record, and the MIDI bytes sent since `midiFrom`.
struct Outcome {
    std::vector<std::int32_t> grid;
    QImage picture;
    std::vector<SessionAction> actions;
    int sessionRow;
    std::vector<platform::MidiWord> midi;
    bool operator==(const Outcome&) const = default;
};

Outcome Observe(std::size_t midiFrom)
{
    Outcome outcome;
    outcome.grid.assign(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
    outcome.picture = Form1->PaintBox1->image();
    outcome.actions = SessionActions;
    outcome.sessionRow = SessionRow;
    for (std::size_t i = midiFrom; i < RecordedMidi().size(); ++i)
        outcome.midi.push_back(RecordedMidi()[i].word);
    return outcome;
}

TEST_F(KeyboardPlayHead, EnterAndSpaceDoWhatLeftAndRightClicksDo)
{
    const std::vector<QPoint> vertices = {{250, 20}, {20, 480}, {480, 480}, {480, 480}};
    const int row = 300;
    const int column = 100;

    for (const QPoint at : vertices)
        click(Qt::LeftButton, at.x(), at.y());
    clickButton(form->ButtonRun);
    const Outcome mouseBuilt = Observe(0);
    std::size_t sweepFrom = RecordedMidi().size();
    StepDelay = 1;
    click(Qt::RightButton, column, row);
    const Outcome mouseSwept = Observe(sweepFrom);

    restart();
    enterArea();
    for (const QPoint at : vertices) {
        cursorTo(at.x(), at.y());
        key(Qt::Key_Enter);
    }
    key(Qt::Key_Escape);
    key(Qt::Key_Space);   // presses Run
    // The cursor is never part of the picture, though the area has the focus.
    key(Qt::Key_F6);
    cursorTo(column, row);
    Outcome keysBuilt = Observe(0);
    keysBuilt.midi = mouseBuilt.midi;   // the cursor's own notes are compared elsewhere
    EXPECT_TRUE(keysBuilt == mouseBuilt);
    sweepFrom = RecordedMidi().size();
    StepDelay = 1;
    key(Qt::Key_Space);
    const Outcome keysSwept = Observe(sweepFrom);

    EXPECT_EQ(keysSwept.grid, mouseSwept.grid);
    EXPECT_EQ(keysSwept.picture, mouseSwept.picture);
    EXPECT_EQ(keysSwept.actions, mouseSwept.actions);
    EXPECT_EQ(keysSwept.sessionRow, row);
    EXPECT_EQ(keysSwept.midi, mouseSwept.midi);
    EXPECT_FALSE(mouseSwept.midi.empty());
}

TEST_F(KeyboardPlayHead, TheCursorIsAnOutlineOnTheScreenNeverInThePictureOrAnExport)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRender);
    const QImage before = form->PaintBox1->image();
    enterArea();
    cursorTo(250, 250);
    QApplication::processEvents();

    const QImage shown = form->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(247, 250), Black);
    EXPECT_EQ(shown.pixel(248, 250), White);
    EXPECT_EQ(shown.pixel(250, 250), before.pixel(250, 250)) << "the cell itself stays visible";
    EXPECT_EQ(form->PaintBox1->image(), before);
    QImage exported;
    ASSERT_TRUE(exported.loadFromData(DrawingAreaPng(), "PNG"));
    EXPECT_EQ(exported.convertToFormat(QImage::Format_RGB32), before);

    key(Qt::Key_Escape);
    QApplication::processEvents();
    const QImage unfocused = form->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(unfocused, before) << "the outline leaves with the focus";
}

std::vector<platform::MidiWord> NotesSent(std::size_t from)
{
    std::vector<platform::MidiWord> words;
    for (std::size_t i = from; i < RecordedMidi().size(); ++i)
        if ((RecordedMidi()[i].word & 0xe0) == 0x80)   // Note On or Note Off
            words.push_back(RecordedMidi()[i].word);
    return words;
}

platform::MidiWord Word(int status, int key, int velocity)
{
    return static_cast<platform::MidiWord>(status | key << 8 | velocity << 16);
}

TEST_F(KeyboardPlayHead, EachCellPlaysTheNoteTheSweepWouldAndAnEmptyCellIsSilent)
{
    for (const QPoint at : std::vector<QPoint>{{250, 20}, {20, 480}, {480, 480}})
        click(Qt::LeftButton, at.x(), at.y());
    clickButton(form->ButtonRun);
    enterArea();
    const int row = 300;
    cursorTo(0, row);

    SoundOptions velocityAndScale;
    velocityAndScale.velocityFromDensity = true;
    velocityAndScale.scale = Scale::MinorPentatonic;
    velocityAndScale.root = 9;
    velocityAndScale.channel = 3;
    velocityAndScale.mapping = PitchMapping::Log;
    for (const SoundOptions& options : {SoundOptions{}, velocityAndScale}) {
        ChangeSound(options);
        cursorTo(0, row);
        const std::vector<ScoreNote> score = SweepScore(row, Sound);
        ASSERT_GT(score.size(), 10u);
        for (int x = 0; x < 240; ++x) {
            const std::size_t from = RecordedMidi().size();
            key(Qt::Key_Right);
            const auto note = std::find_if(score.begin(), score.end(), [x](const ScoreNote& n) { return n.column == x + 1; });
            if (note == score.end()) {
                ASSERT_EQ(NotesSent(from), std::vector<platform::MidiWord>()) << "column " << x + 1;
            } else {
                ASSERT_EQ(NotesSent(from),
                          std::vector<platform::MidiWord>{Word(0x90 | (Sound.channel - 1), note->key, note->velocity)})
                    << "column " << x + 1;
            }
        }
    }
}

TEST_F(KeyboardPlayHead, WithANoteLengthEachCellsNoteEndsAtTheNextCellOrAfterItsLength)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    enterArea();
    SoundOptions held;
    held.noteLength = 3;
    ChangeSound(held);
    StepDelay = 10;   // notes of 30 ms
    cursorTo(99, 200);
    const std::size_t from = RecordedMidi().size();
    key(Qt::Key_Up);   // the resting cell: the densest
    key(Qt::Key_Up);   // a footstep: one landing
    const int top = KeyForCount(99993, 99993, Sound);
    const int bottom = KeyForCount(1, 99993, Sound);
    EXPECT_EQ(NotesSent(from), (std::vector<platform::MidiWord>{Word(0x90, top, 100), Word(0x80, top, 0),
                                                                Word(0x90, bottom, 100)}));
    QTest::qWait(80);
    EXPECT_EQ(NotesSent(from).back(), Word(0x80, bottom, 0));
    key(Qt::Key_Up);   // an empty cell: silence, and nothing left to end
    QTest::qWait(80);
    EXPECT_EQ(NotesSent(from).size(), 4u);
    EXPECT_FALSE(NotesSounding());
}

} // namespace
