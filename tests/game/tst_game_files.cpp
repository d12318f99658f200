// The game's options in session files, on the command line and in the Game dialog: lines that
// take effect where they stand, saved and reopened alike, exported alike by the real binary,
// refusals that leave no file, and the dialog on the offscreen platform.
#include "tests/support/Fixture.h"

#include "app/GameDialog.h"
#include "app/Keys.h"
#include "chaos/Chaos.h"
#include "export/Export.h"
#include "session/Session.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

namespace {

// Gives an empty array when the file can't be opened, so two missing files compare equal. A test
// that compares two results of this must also check that one of them isn't empty.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed as the function returns, so the bytes are on disk before a test hands the
// path to OpenSession or to the binary in another process.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion in a helper returns from the helper alone: the calling test is marked as
    // failed but goes on without the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Outcome {
    int exitCode;
    QByteArray error;
};

// Runs the real binary to its end and hands back what a shell would see: the exit code and the
// error output. The wait is an EXPECT because ASSERT can't be used in a function that returns a
// value, so after a timeout of 60 seconds the test still goes on to its own checks.
Outcome Zentrove(const QStringList& arguments)
{
    QProcess zentrove;
    zentrove.start(QStringLiteral(ZENTROVE_BINARY), arguments);
    EXPECT_TRUE(zentrove.waitForFinished(60000));
    return {zentrove.exitCode(), zentrove.readAllStandardError()};
}

TEST(GameLines, TakeEffectWhereTheyStandAndAreWrittenBack)
{
    // Mixes the spellings a reader has to take: a ratio without its leading zero, a comment after
    // a value, and run with and without a count. The two rule lines stand next to each other with
    // no run between them, while the first two ratio lines are parted by one.
    const QByteArray text = "zentrove-session 1\n"
                            "polygon 5\n"
                            "ratio 0.618\n"
                            "run 2\n"
                            "ratio 0.5   # back to halfway\n"
                            "rule not-neighbour\n"
                            "rule not-same\n"
                            "run\n"
                            "reset\n"
                            "polygon 4\n"
                            "ratio .6667\n"
                            "run\n";
    SessionFile session;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession(text, &session, &problem)) << problem.line << ": " << problem.what.toStdString();
    const auto rule = [](VertexRule r) { return static_cast<int>(r); };
    // Consecutive changes of one option keep the last.
    const std::vector<SessionAction> expected = {
        {SessionStep::Polygon, 5}, {SessionStep::Ratio, 6180}, {SessionStep::Run, 2},
        {SessionStep::Ratio, 5000}, {SessionStep::Rule, rule(VertexRule::NotSame)}, {SessionStep::Run, 1},
        {SessionStep::Reset}, {SessionStep::Polygon, 4}, {SessionStep::Ratio, 6667}, {SessionStep::Run, 1},
    };
    EXPECT_EQ(session.actions, expected);
    const QByteArray written = WriteSession(session);
    // The written form is the plain one, not the text that was read: the comment is gone, .6667
    // has become 0.6667, and a single Run is written without its count. Only the action lines are
    // looked for, so the header may say more.
    EXPECT_TRUE(written.contains("polygon 5\nratio 0.618\nrun 2\nratio 0.5\nrule not-same\nrun\nreset\npolygon 4\nratio 0.6667\nrun\n"))
        << written.toStdString();
    // Text and actions may differ in spelling but not in meaning, so the round trip is judged on
    // the actions: what was written must parse to the same list.
    SessionFile again;
    ASSERT_TRUE(ParseSession(written, &again, &problem));
    EXPECT_EQ(again.actions, session.actions);
}

TEST(GameLines, WrongValuesAreRefusedWithTheirLine)
{
    struct Case {
        const char* lines;   // after the header, on line 2 on
        int line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"ratio 0\n", 2, "\"ratio\": \"0\" is no ratio: a ratio is a number from 0.01 to 1.99"},
        {"ratio 2\n", 2, "\"ratio\": \"2\" is no ratio"},
        {"ratio abc\n", 2, "\"ratio\": \"abc\" is no ratio"},
        {"ratio 0.61803\n", 2, "with at most 4 decimals"},
        {"ratio\n", 2, "\"ratio\" takes 1 number (the ratio) or 2 (V R), found 0"},
        {"ratio 0.5 0.6\n", 2, "\"ratio\": V is \"0.5\", outside 1..17"},
        {"rule sometimes\n", 2, "\"rule\": \"sometimes\" is no rule: the rule is any, not-same, not-next, not-neighbour"},
        {"rule Not-Same\n", 2, "is no rule"},
        {"polygon 2\n", 2, "\"polygon\": N is \"2\", outside 3..17"},
        {"polygon 18\n", 2, "\"polygon\": N is \"18\", outside 3..17"},
        {"polygon five\n", 2, "outside 3..17"},
        {"vertex 1 1\npolygon 12\npolygon 5\n", 4, "\"polygon 5\": 5 vertices beside the 13 placed would make 18, more than 17"},
        {"rule not-same\nvertex 3 3\nrun\n", 4, "\"run\": the rule not-same leaves no vertex to choose with 1 vertex"},
        {"rule not-neighbour\nrun\n", 3, "\"run\": the rule not-neighbour leaves no vertex to choose with no vertex"},
        {"polygon 3\nrule not-next\nrun\nreset\nvertex 1 1\nrun\n", 7, "the rule not-next leaves no vertex to choose"},
    };
    for (const Case& c : cases) {
        SessionFile session;
        SessionProblem problem;
        EXPECT_FALSE(ParseSession(QByteArray("zentrove-session 1\n") + c.lines, &session, &problem)) << c.lines;
        EXPECT_EQ(problem.line, c.line) << c.lines;
        EXPECT_TRUE(problem.what.contains(QLatin1String(c.message))) << c.lines << " -> " << problem.what.toStdString();
    }
    // A rule that needs two vertices is fine once they are there, also when they came by a polygon.
    SessionFile session;
    // The rule is checked at a run line and not where the rule stands: here it comes before there
    // is any vertex, and two are placed by the time of the first run. After the reset the count
    // starts again, and the polygon's three vertices satisfy it.
    SessionProblem problem;
    EXPECT_TRUE(ParseSession("zentrove-session 1\nrule not-same\nvertex 1 1\nvertex 9 9\nrun\nreset\npolygon 3\nrun\n", &session, &problem))
        << problem.what.toStdString();
}

// Adds a folder for session files and pictures to the window. It is a member and not made in
// SetUp, so it outlives the TearDown and SetUp calls that a test makes itself to get a fresh
// window, and a session saved before them can be opened after them.
class GameSession : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    // Hidden files are listed too, so a temporary file left under a dotted name would show up.
    // QDir sorts by name unless told otherwise, and callers compare the result with a list in that
    // order.
    QStringList FilesLeft() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }
    QTemporaryDir folder;
};

TEST_F(GameSession, EachOptionSavedReopenedAndExportedAlike)
{
    // The lambdas capture the fixture and not the form, so they reach whichever window the latest
    // SetUp made when they are played.
    struct Case {
        const char* name;
        std::function<void()> play;
    };
    const std::vector<Case> cases = {
        {"the golden ratio, changed between Runs",
         [this] {
             // The options are changed through the recording calls and not by setting JumpRatio or
             // ChosenRule directly: the reopened and exported pictures come from the saved
             // session, so a change that wasn't recorded would make them differ from the window.
             PlacePolygonAndRecord(5);
             ChangeRatioAndRecord(6180);
             clickButton(form->ButtonRun);
             ChangeRatioAndRecord(HalfwayRatio);
             clickButton(form->ButtonRun);
         }},
        {"not-same on a square, then not-neighbour",
         [this] {
             for (const auto& [x, y] : {std::pair{40, 40}, {460, 40}, {460, 460}, {40, 460}})
                 click(Qt::LeftButton, x, y);
             ChangeRuleAndRecord(VertexRule::NotSame);
             clickButton(form->ButtonRun);
             ChangeRuleAndRecord(VertexRule::NotNeighbour);
             clickButton(form->ButtonRun);
             clickButton(form->ButtonRender);
         }},
        {"not-next at two thirds on a hexagon after a Reset",
         [this] {
             // The vertex and Run before the Reset are gone from the picture but still count in
             // the replay: the Run moved the point and used up random values, and the hexagon's
             // Run goes on from there.
             click(Qt::LeftButton, 30, 30);
             clickButton(form->ButtonRun);
             clickButton(form->ButtonReset);
             PlacePolygonAndRecord(6);
             ChangeRuleAndRecord(VertexRule::NotNext);
             ChangeRatioAndRecord(6667);
             clickButton(form->ButtonRun);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so in the first round it runs twice in a
        // row. The later rounds follow the TearDown at the loop's end.
        SetUp();
        c.play();
        ASSERT_TRUE(errors->boxes.empty());
        // A deep copy, as the window that owns the picture is torn down before the comparison. The
        // hit counts are copied for the same reason: the global grid is filled anew by the replay.
        const QImage window = form->PaintBox1->image().copy();
        const std::vector<std::int32_t> grid(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
        const QString file = path(QStringLiteral("game.zentrove"));
        SaveSession(file);

        // Reopened in a fresh program.
        TearDown();
        SetUp();
        OpenSession(file);
        EXPECT_EQ(form->PaintBox1->image(), window);
        EXPECT_TRUE(std::equal(grid.begin(), grid.end(), &HitGrid[0][0]));

        // Exported by the real binary.
        const QString png = path(QStringLiteral("game.png"));
        const Outcome outcome = Zentrove({file, QStringLiteral("--export"), png});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
        // QImage treats pictures in different formats as unequal, and a PNG is loaded in a format
        // of the reader's choosing, so it is brought to the window's format first.
        EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32), window);
        // The next case uses the same name. Without this an export that wrote nothing would be
        // judged by the picture of the case before.
        QFile::remove(png);
        TearDown();
    }
    // Leaves a window standing for the TearDown that the framework calls after the test body.
    SetUp();
}

TEST_F(GameSession, TheCommandLineOverridesTheSessionsRatioAndRule)
{
    // The session changes both between Runs; --ratio and --rule hold for the whole replay, so
    // the export is that of the session with the options from its start.
    Write(path(QStringLiteral("own.zentrove")), "zentrove-session 1\npolygon 5\nrule not-next\nratio 0.3\nrun\n"
                                                "ratio 0.7\nrule any\nrun\n");
    // The counterpart has one run 2 where the other session has two separate Runs with options
    // changed between them. They can agree only if the command line's values replace both the
    // first ratio and rule and the later changes.
    Write(path(QStringLiteral("same.zentrove")), "zentrove-session 1\nratio 0.618\nrule not-same\npolygon 5\nrun 2\n");
    const QString overridden = path(QStringLiteral("overridden.png"));
    const QString plain = path(QStringLiteral("plain.png"));
    Outcome outcome = Zentrove({path(QStringLiteral("own.zentrove")), QStringLiteral("--ratio"), QStringLiteral("0.618"),
                                QStringLiteral("--rule"), QStringLiteral("not-same"), QStringLiteral("--export"), overridden});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
    outcome = Zentrove({path(QStringLiteral("same.zentrove")), QStringLiteral("--export"), plain});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
    const QImage image(overridden);
    // Two null images are equal, so without this check two failed exports would pass the
    // comparison.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image, QImage(plain));

    // A poster follows them too: the same as one of the session with those lines.
    const QStringList poster = {QStringLiteral("--size"), QStringLiteral("128"), QStringLiteral("--points"), QStringLiteral("100000")};
    outcome = Zentrove(QStringList{path(QStringLiteral("own.zentrove")), QStringLiteral("--ratio"), QStringLiteral("0.618"),
                                   QStringLiteral("--rule"), QStringLiteral("not-same"), QStringLiteral("--export"),
                                   path(QStringLiteral("poster1.png"))} + poster);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
    outcome = Zentrove(QStringList{path(QStringLiteral("same.zentrove")), QStringLiteral("--export"), path(QStringLiteral("poster2.png"))}
                       + poster);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
    EXPECT_EQ(Contents(path(QStringLiteral("poster1.png"))), Contents(path(QStringLiteral("poster2.png"))));
    // Guards the line above, since Contents gives the same empty array for two files that don't
    // exist.
    EXPECT_NE(Contents(path(QStringLiteral("poster1.png"))), QByteArray());
}

TEST_F(GameSession, ThePresetOptionHoldsOverTheSessionsOwn)
{
    // --preset puts its preset first and drops the session's own: a map preset's maps come before
    // the session's vertices, a table preset's table over the session's rule and follow lines.
    Write(path(QStringLiteral("own.zentrove")), "zentrove-session 1\npreset koch-curve\nvertex 250 250\nrun\n");
    // Each of these sessions states in its own lines what the command line is to do to another
    // one: fern matches own with its preset swapped, and memory matches ruled with the table in
    // place of the rule and the follow line.
    Write(path(QStringLiteral("fern.zentrove")), "zentrove-session 1\npreset barnsley-fern\nvertex 250 250\nrun\n");
    Write(path(QStringLiteral("ruled.zentrove")), "zentrove-session 1\npolygon 5\nrule not-same\nfollow 1 : 2\nrun\n");
    Write(path(QStringLiteral("memory.zentrove")), "zentrove-session 1\npolygon 5\npreset not-before-last\nrun\n");
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{path(QStringLiteral("own.zentrove")), QStringLiteral("--preset"), QStringLiteral("barnsley-fern")}, path(QStringLiteral("fern.zentrove"))},
        {{path(QStringLiteral("ruled.zentrove")), QStringLiteral("--preset"), QStringLiteral("not-before-last")}, path(QStringLiteral("memory.zentrove"))},
    };
    for (const auto& [overridden, same] : cases) {
        // Both names are used again in the second case and overwritten there, so the exit codes
        // are what shows that a picture belongs to its own case.
        const QString one = path(QStringLiteral("one.png")), other = path(QStringLiteral("other.png"));
        Outcome outcome = Zentrove(overridden + QStringList{QStringLiteral("--export"), one});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
        outcome = Zentrove({same, QStringLiteral("--export"), other});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.error.toStdString();
        const QImage image(one);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image, QImage(other)) << same.toStdString();
    }
}

TEST_F(GameSession, RefusalsLeaveNoFile)
{
    Write(path(QStringLiteral("one.zentrove")), "zentrove-session 1\nvertex 100 100\nrun\n");
    Write(path(QStringLiteral("bad.zentrove")), "zentrove-session 1\nvertex 100 100\nratio 2\nrun\n");
    Write(path(QStringLiteral("long.zentrove")), "zentrove-session 1\npolygon 3\nrun 20000\n");
    // Exit code 2 stands for a command line that can't be read, 1 for a session that can't be
    // carried out, be it by its own lines or with the options given.
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    const QString png = path(QStringLiteral("out.png"));
    const QString one = path(QStringLiteral("one.zentrove"));
    const QStringList poster = {QStringLiteral("--size"), QStringLiteral("64")};
    const std::vector<Case> cases = {
        {"--ratio 0", {one, QStringLiteral("--ratio"), QStringLiteral("0"), QStringLiteral("--export"), png}, 2,
         "zentrove: --ratio \"0\": a ratio is a number from 0.01 to 1.99 (past the vertex above 1) with at most 4 decimals, such as 0.5 or 0.618.\n"},
        {"--ratio abc", {one, QStringLiteral("--ratio"), QStringLiteral("abc"), QStringLiteral("--export"), png}, 2, "--ratio \"abc\": a ratio is"},
        {"--rule sometimes", {one, QStringLiteral("--rule"), QStringLiteral("sometimes"), QStringLiteral("--export"), png}, 2,
         "zentrove: --rule \"sometimes\": the rule is any, not-same, not-next or not-neighbour.\n"},
        {"a ratio line", {path(QStringLiteral("bad.zentrove")), QStringLiteral("--export"), png}, 1, "bad.zentrove:3: \"ratio\""},
        {"--preset fern", {one, QStringLiteral("--preset"), QStringLiteral("fern"), QStringLiteral("--export"), png}, 2,
         "zentrove: --preset \"fern\": the presets are not-neighbour-after-same, not-before-last, barnsley-fern"},
        {"a table preset without a vertex to follow", {one, QStringLiteral("--preset"), QStringLiteral("not-before-last"), QStringLiteral("--export"), png}, 1,
         "after 1, 1, no vertex may follow among the 1 placed"},
        {"a rule without a vertex to choose", {one, QStringLiteral("--rule"), QStringLiteral("not-same"), QStringLiteral("--export"), png}, 1,
         "the rule not-same leaves no vertex to choose with 1 vertex"},
        {"a poster of it", QStringList{one, QStringLiteral("--rule"), QStringLiteral("not-neighbour"), QStringLiteral("--export"), png} + poster, 1,
         "the rule not-neighbour leaves no vertex to choose"},
        // A rule given on the command line makes the same Runs cost more: the cap holds for them.
        {"a rule that makes the Runs too costly", {path(QStringLiteral("long.zentrove")), QStringLiteral("--rule"), QStringLiteral("not-neighbour"), QStringLiteral("--export"), png}, 1,
         "long.zentrove: with the options given, it holds 20000 Runs that ask for as much work as 75000 Runs halfway "
         "toward any vertex, more than the 20000 a session file may ask for"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Zentrove(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(outcome.error.contains(c.message)) << c.name << ": " << outcome.error.toStdString();
        // A usage error adds the pointer to --help on a line of its own.
        EXPECT_EQ(outcome.error.count('\n'), c.exitCode == 2 ? 2 : 1) << c.name << ": " << outcome.error.toStdString();
        // The whole list is compared and not just the absence of out.png, so a partly written
        // picture under some other name fails as well, and so does a session file that went
        // missing.
        EXPECT_EQ(FilesLeft(), QStringList({QStringLiteral("bad.zentrove"), QStringLiteral("long.zentrove"), QStringLiteral("one.zentrove")}))
            << c.name;
    }
    // A file with a good rule and a command line that takes its vertex away is refused whole in
    // the window as well: nothing of it is replayed.
    click(Qt::LeftButton, 10, 10);
    const QImage before = form->PaintBox1->image().copy();
    // The change puts a rule before the file's vertex and run. With one vertex that rule has
    // nothing to choose, so the check has to come after the change and before the replay.
    EXPECT_THROW(OpenSession(one, [](SessionFile& s) { s.actions.insert(s.actions.begin(), {SessionStep::Rule, 1}); }),
                 std::runtime_error);
    // The file holds one vertex as well, so the count alone would not show a replay. The picture
    // does: the clicked vertex is at (10, 10), the file's at (100, 100).
    EXPECT_EQ(VertexCount, 1);
    EXPECT_EQ(form->PaintBox1->image(), before);
}

// ---- the Game dialog ----------------------------------------------------------------------------

using GameDialogTest = WindowTest;

TEST_F(GameDialogTest, CtrlGOpensItBesideTheWindowAndItsChangesApplyFromTheNextRun)
{
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    TGameDialog* dialog = GameDialog();
    ASSERT_NE(dialog, nullptr);
    // The rest of the test works on the shown dialog, so it stops here if the window system never
    // exposes it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(std::any_of(std::begin(KeyTable), std::end(KeyTable), [](const KeyBinding& key) { return KeyName(key) == QStringLiteral("Ctrl+G"); }));
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        // A spin box's own line edit speaks for the spin box.
        if (control->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(control)
            || qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    // The dialog shows the ratio as a decimal number while JumpRatio holds ten-thousandths: 0.5
    // here is 5000 there.
    EXPECT_DOUBLE_EQ(dialog->SpinRatio->value(), 0.5);
    EXPECT_EQ(dialog->ComboRule->currentIndex(), 0);

    // Place, the golden preset and a rule: nothing is wiped, and the window still takes clicks.
    dialog->SpinPolygon->setValue(5);
    // The polygon's 5 vertices and the click in the window that follows make 6, the count that the
    // refused polygon further down must leave as it is.
    dialog->ButtonPlace->click();
    ASSERT_EQ(VertexCount, 5);
    click(Qt::LeftButton, 250, 250);
    clickButton(form->ButtonRun);
    const QImage afterRun = form->PaintBox1->image().copy();
    const long long counted = gridSum();
    dialog->ButtonGolden->click();
    // The list's index is the rule's enum value, so the entries have to stay in the order of
    // VertexRule.
    dialog->ComboRule->setCurrentIndex(static_cast<int>(VertexRule::NotSame));
    EXPECT_EQ(JumpRatio, 6180);
    EXPECT_EQ(ChosenRule, VertexRule::NotSame);
    EXPECT_EQ(form->PaintBox1->image(), afterRun);
    EXPECT_EQ(gridSum(), counted);
    dialog->ButtonTwoThirds->click();
    EXPECT_EQ(JumpRatio, 6667);
    dialog->ButtonHalfway->click();
    EXPECT_EQ(JumpRatio, HalfwayRatio);
    dialog->ButtonGolden->click();
    clickButton(form->ButtonRun);
    // The second Run adds to the counts of the first. Had a change of ratio or rule cleared the
    // grid, the sum would be IterationsPerRun alone.
    EXPECT_EQ(gridSum(), counted + IterationsPerRun);
    // What the session recorded replays to the same picture.
    const QImage played = form->PaintBox1->image().copy();
    // Replays the record over the live window. The picture comes out the same only if the record
    // holds the dialog's changes at their places between the two Runs.
    ApplySession(CurrentSession());
    EXPECT_EQ(form->PaintBox1->image(), played);

    // A polygon past 17 vertices places none and says so.
    dialog->SpinPolygon->setValue(17);
    dialog->ButtonPlace->click();
    // Exactly one box also means that none of the steps before raised one. The 6 vertices placed
    // and 17 more would make 23. The assertion is fatal because the next line reads the first box.
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(errors->boxes[0].text.contains(QLatin1String("at most 17"))) << errors->boxes[0].text.toStdString();
    EXPECT_EQ(VertexCount, 6);

    // An opened session's options show in the open dialog.
    const QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("s.zentrove"));
    Write(file, "zentrove-session 1\nratio 0.3\nrule not-neighbour\n");
    OpenSession(file);
    EXPECT_DOUBLE_EQ(dialog->SpinRatio->value(), 0.3);
    EXPECT_EQ(dialog->ComboRule->currentIndex(), static_cast<int>(VertexRule::NotNeighbour));
    // Opening replaces the record instead of adding to it: two actions, the ratio and the rule,
    // and nothing of the vertices and Runs played before.
    EXPECT_EQ(SessionActions.size(), 2u);
}

} // namespace
