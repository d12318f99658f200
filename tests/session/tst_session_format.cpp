// The session file's format: what it accepts, and for each thing it refuses, the line and the
// message.
#include "app/CommandLine.h"
#include "chaos/GameOptions.h"
#include "session/Session.h"
#include "session/SessionFile.h"

#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <random>

namespace {

// Vertex, Runs, Render and Reset let the expected action lists read like the session text they
// come from. A step without numbers leaves the action's number fields at their defaults, so
// equality with a parsed action also checks that the parser left them alone.
SessionAction Vertex(int x, int y)
{
    return {SessionStep::Vertex, x, y};
}
// The count goes in the field that holds x for a vertex. A bare "run" line must read as Runs(1),
// not as a Run without a count.
SessionAction Runs(int n)
{
    return {SessionStep::Run, n};
}
const SessionAction Render{SessionStep::Render};
const SessionAction Reset{SessionStep::Reset};

// The speed and row are what the session must hold after the whole text is read. A text without a
// speed line is expected to give 4, and one without a row line gives -1, which means that no row
// was played.
struct Good {
    const char* name;
    QByteArray text;
    std::vector<SessionAction> actions;
    int speed;
    int row;
};

TEST(SessionFormat, ReadsGoodFiles)
{
    // Neighbouring steps of one kind merge: "run", "run 2", "run" give 1 + 2 + 1 = Runs(4), and
    // two renders give one. A reset between them stops the merging, so the last run of that case
    // stays Runs(1). Speed and row are settings and not actions, which is why the case with only
    // those lines expects an empty list, with the later value of each winning.
    const std::vector<Good> cases = {
        {"the documented example",
         "zentrove-session 1        # the format and its version\n"
         "vertex 250 20             # a left press\nvertex 20 480\nvertex 480 480\n"
         "run 5\nrender\nspeed 2\nrow 300\n",
         {Vertex(250, 20), Vertex(20, 480), Vertex(480, 480), Runs(5), Render}, 2, 300},
        {"comments, blank lines, spaces, tabs and CRLF before and between lines",
         "# made by hand\n\n   \r\n  zentrove-session   1  \r\n\tvertex\t0  499 \r\n# run 3\nrun\n",
         {Vertex(0, 499), Runs(1)}, 4, -1},
        {"a UTF-8 byte order mark and comments in any script",
         "\xEF\xBB\xBFzentrove-session 1 # Sitzung ü ✓\nreset\n", {Reset}, 4, -1},
        {"consecutive Runs and Renders compacted", "zentrove-session 1\nrun\nrun 2\nrun\nrender\nrender\nreset\nrun\n",
         {Runs(4), Render, Reset, Runs(1)}, 4, -1},
        {"a render after a Run that follows a Reset", "zentrove-session 1\nrun\nreset\nvertex 1 1\nrun\nrender\n",
         {Runs(1), Reset, Vertex(1, 1), Runs(1), Render}, 4, -1},
        {"the last speed and row count", "zentrove-session 1\nspeed 10\nrow 0\nspeed 3\nrow 499\n", {}, 3, 499},
        {"no final newline", "zentrove-session 1\nrun 20000", {Runs(20000)}, 4, -1},
    };
    for (const Good& good : cases) {
        SCOPED_TRACE(good.name);
        SessionFile session;
        SessionProblem problem;
        // The assertion leaves the whole test at the first text that does not parse, so the cases
        // after it are not tried. The comparisons below only report a difference and let the loop
        // go on.
        ASSERT_TRUE(ParseSession(good.text, &session, &problem)) << problem.line << ": " << problem.what.toStdString();
        EXPECT_EQ(session.actions, good.actions);
        EXPECT_EQ(session.speed, good.speed);
        EXPECT_EQ(session.row, good.row);
    }
}

struct Bad {
    const char* name;
    QByteArray text;
    int line;
    const char* message;
};

TEST(SessionFormat, RefusesBadFilesNamingTheLineAndWhatIsWrong)
{
    const QByteArray head = "zentrove-session 1\n";
    const std::vector<Bad> cases = {
        {"empty file", "", 0, "not a Zentrove session: there is no \"zentrove-session 1\" line"},
        {"only comments", "# nothing\n\n", 0, "not a Zentrove session: there is no \"zentrove-session 1\" line"},
        {"another kind of file first", "P3 500 500\n", 1,
         "not a Zentrove session: the first line must be \"zentrove-session 1\", not \"P3 500 500\""},
        {"an action before the header", "# hi\nrun\nzentrove-session 1\n", 2,
         "not a Zentrove session: the first line must be \"zentrove-session 1\", not \"run\""},
        {"newer version", "zentrove-session 2\nrun\n", 1,
         "format version 2 is newer than this Zentrove reads (version 1): open it with a newer Zentrove"},
        {"header without version", "zentrove-session\n", 1,
         "\"zentrove-session\" takes 1 number (the format version), found 0"},
        {"version not a number", "zentrove-session one\n", 1, "\"one\" is not a format version"},
        {"version zero", "zentrove-session 0\n", 1, "\"0\" is not a format version"},
        {"header twice", head + "zentrove-session 1\n", 2, "\"zentrove-session\" belongs on the first line only"},
        {"unknown word", head + "jump 3\n", 2, "unknown word \"jump\""},
        {"words are case-sensitive", head + "Run\n", 2, "unknown word \"Run\" (words are lower case: \"run\")"},
        {"missing number", head + "vertex 10\n", 2, "\"vertex\" needs 2 numbers (x y), found 1"},
        {"extra number", head + "vertex 10 20 30\n", 2, "\"vertex\" takes 2 numbers (x y), found 3"},
        {"number after render", head + "run\nrender 2\n", 3, "\"render\" takes no number, found 1"},
        {"number after reset", head + "reset now\n", 2, "\"reset\" takes no number, found 1"},
        {"speed without value", head + "speed\n", 2, "\"speed\" needs 1 number (position), found 0"},
        {"not a whole number", head + "vertex 1.5 2\n", 2, "\"vertex\": x \"1.5\" is not a whole number"},
        {"hexadecimal", head + "row 0x10\n", 2, "\"row\": y \"0x10\" is not a whole number"},
        {"x out of range", head + "vertex 500 20\n", 2, "\"vertex\": x is 500, outside 0..499"},
        {"negative y", head + "vertex 5 -1\n", 2, "\"vertex\": y is -1, outside 0..499"},
        {"run zero", head + "run 0\n", 2, "\"run\": N is 0, outside 1..20000"},
        {"speed too fast", head + "speed 1\n", 2, "\"speed\": position is 1, outside 2..10"},
        {"speed too slow", head + "speed 11\n", 2, "\"speed\": position is 11, outside 2..10"},
        {"row out of range", head + "row 500\n", 2, "\"row\": y is 500, outside 0..499"},
        {"a huge number", head + "vertex 99999999999999999999 1\n", 2,
         "\"vertex\": x is 99999999999999999999, outside 0..499"},
        {"one run too many", head + "run 20001\n", 2,
         "\"run 20001\" asks for more than 20000 Runs, the most a session may ask for"},
        {"runs adding up past the cap", head + "run 15000\nvertex 1 1\nrun 5001\n", 4,
         "the Runs add up to more than 20000, the most a session may ask for"},
        // The cap counts what the Runs cost: a rule that draws again and again costs more.
        {"a costly rule's Runs past the cap", head + "polygon 3\nratio 0.3333\nrule not-neighbour\nrun 20000\nrow 250\n", 5,
         "the Runs ask for as much work as 75000 Runs halfway toward any vertex, more than the 20000 a session may ask "
         "for; a Run here, with 3 vertices and the rule not-neighbour, costs as much as 3.8 of them"},
        {"plain Runs, then costly ones", head + "polygon 4\nrun 15000\nrule not-same\nrun 3334\n", 5,
         "the Runs ask for as much work as 20001 Runs halfway toward any vertex, more than the 20000 a session may ask "
         "for; a Run here, with 4 vertices and the rule not-same, costs as much as 1.5 of them"},
        {"render with nothing run", head + "vertex 1 1\nrender\n", 3,
         "\"render\" finds nothing run since the start or the last \"reset\" (it would fail with \"Division by zero\")"},
        {"render after a reset", head + "run\nreset\nrender\n", 4,
         "\"render\" finds nothing run since the start or the last \"reset\" (it would fail with \"Division by zero\")"},
        {"not UTF-8", head + "# caf\xE9\n", 2, "not UTF-8 text"},
        // A byte order mark belongs only in front of the file: inside it, it is a character.
        {"a byte order mark before a number", head + "vertex \xEF\xBB\xBF" "5 6\n", 2,
         "\"vertex\": x \"\\ufeff5\" is not a whole number"},
        {"a byte order mark before a word", head + "\xEF\xBB\xBF" "run\n", 2, "unknown word \"\\ufeffrun\""},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 3, "not a text file (it holds a NUL byte)"},
        {"too large", head + QByteArray(1024 * 1024, '#'), 0, "the file is larger than 1024 KiB, which no session is"},
    };
    // Each message is compared in full, so a change of wording in the parser has to be made in
    // this table too.
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        SessionFile session;
        // 7 is a valid position but not the 4 that a text without a speed line gives, so the last
        // check in this loop can tell an untouched session from one that was reset or partly
        // filled.
        session.speed = 7;
        SessionProblem problem;
        EXPECT_FALSE(ParseSession(bad.text, &session, &problem));
        EXPECT_EQ(problem.line, bad.line);
        EXPECT_EQ(problem.what.toStdString(), bad.message);
        EXPECT_EQ(session.speed, 7) << "a refused file changes nothing";
    }
}

TEST(SessionFormat, TooManyOtherActionsAreRefused)
{
    QByteArray text = "zentrove-session 1\nrun\n";
    // The loop includes its upper bound and so adds one action more than the cap. Vertices and
    // renders alternate so that no two renders are neighbours, which would merge, and the run in
    // front gives the first render something to show.
    for (int i = 0; i <= MaxSessionOtherActions; ++i)
        text += i % 2 ? "render\n" : "vertex 1 2\n";
    SessionFile session;
    SessionProblem problem;
    EXPECT_FALSE(ParseSession(text, &session, &problem));
    EXPECT_EQ(problem.line, MaxSessionOtherActions + 3);
    EXPECT_EQ(problem.what.toStdString(), "more than 20000 vertices, Renders and Resets, the most a session may ask for");
}

// The cap counts what it names: a polygon's vertices count, ratios and rules cost nothing.
TEST(SessionFormat, TheCapCountsVerticesRendersAndResetsAlone)
{
    QByteArray within = "zentrove-session 1\nrun\n";
    // As many ratio and rule lines as the cap allows actions, after a single run. Were they
    // counted together with anything else in the text, the session would be at or past the cap.
    for (int i = 0; i < MaxSessionOtherActions; ++i)
        within += i % 2 ? "ratio 0.6\n" : "rule not-same\n";
    SessionFile session;
    SessionProblem problem;
    EXPECT_TRUE(ParseSession(within, &session, &problem)) << problem.what.toStdString();

    QByteArray polygons = "zentrove-session 1\n";
    // The condition stops at the first polygon count whose vertices alone pass the cap: 20000 / 17
    // is 1176, so i runs from 0 to 1176 and 1177 polygons hold 20009 vertices. Counted as one
    // action each, polygons and resets would come to only 2354 and the text would be accepted.
    for (int i = 0; i * 17 <= MaxSessionOtherActions; ++i)
        polygons += "polygon 17\nreset\n";
    EXPECT_FALSE(ParseSession(polygons, &session, &problem));
    EXPECT_EQ(problem.what.toStdString(), "more than 20000 vertices, Renders and Resets, the most a session may ask for");
    EXPECT_LT(problem.line, 2 * (MaxSessionOtherActions / 17) + 3) << "each polygon counts its vertices";
}

TEST(SessionFormat, WhatIsWrittenReadsBackTheSame)
{
    SessionFile written;
    // Runs(1) and Runs(7) are put side by side on purpose, without going through
    // AppendSessionAction. The writer is expected to give each its own line, "run" and "run 7",
    // and the merging is left to the reader.
    written.actions = {Vertex(250, 20), Vertex(0, 499), Runs(1), Runs(7), Render, Reset, Vertex(3, 4), Runs(2)};
    written.speed = 9;
    written.row = 123;
    const QByteArray text = WriteSession(written);
    EXPECT_TRUE(text.startsWith("# ")) << "a comment says what the file is";
    // The leading newline in the expected text means that the header follows the opening comment,
    // which the reader must skip. The block is matched as one piece, so the order of the lines is
    // checked too, with speed and row after the actions.
    EXPECT_TRUE(text.contains("\nzentrove-session 1\nvertex 250 20\nvertex 0 499\nrun\nrun 7\nrender\nreset\n"
                              "vertex 3 4\nrun 2\nspeed 9\nrow 123\n"))
        << text.toStdString();

    SessionFile read;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession(text, &read, &problem)) << problem.what.toStdString();
    // The reader merges neighbours, so the written list cannot be compared as it stands: Runs(1)
    // and Runs(7) come back as Runs(8). Passing the same actions through AppendSessionAction gives
    // the list to expect.
    std::vector<SessionAction> compacted;
    for (const SessionAction& action : written.actions)
        AppendSessionAction(compacted, action);
    EXPECT_EQ(read.actions, compacted);
    EXPECT_EQ(read.speed, 9);
    EXPECT_EQ(read.row, 123);

    written.row = -1;
    // The word is searched for in the whole text, so the opening comment must not contain it
    // either. The same holds for "instrument", "colour" and "gamma" in the later tests.
    EXPECT_FALSE(WriteSession(written).contains("row")) << "no row line when no row was played";
}

TEST(SessionFormat, TheSoundOptionsAreLinesOfTheirOwnReadAndWritten)
{
    SessionFile session;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession("zentrove-session 1\nrun\n", &session, &problem));
    EXPECT_EQ(session.sound, SoundOptions{}) << "a file without them plays with the defaults";

    const QByteArray text = "zentrove-session 1\ninstrument 40\nchannel 2\nkeys 40 80\nscale major D\n"
                            "mapping log\nnote-length 3\nvelocity density\nrun\n";
    ASSERT_TRUE(ParseSession(text, &session, &problem)) << problem.what.toStdString();
    EXPECT_EQ(session.sound.instrument, 40);
    EXPECT_EQ(session.sound.channel, 2);
    EXPECT_EQ(session.sound.lowKey, 40);
    EXPECT_EQ(session.sound.highKey, 80);
    EXPECT_EQ(session.sound.noteLength, 3);
    EXPECT_TRUE(session.sound.velocityFromDensity);

    SessionFile read;
    ASSERT_TRUE(ParseSession(WriteSession(session), &read, &problem)) << problem.what.toStdString();
    // The scale and the mapping have no check of their own above; this comparison of the whole
    // options is what shows that they survive writing and reading.
    EXPECT_EQ(read.sound, session.sound);
    EXPECT_FALSE(WriteSession(SessionFile{}).contains("instrument")) << "defaults are not written";

    // A sharp root is a word, not a comment: what is written with one reads back the same.
    ASSERT_TRUE(ParseSession("zentrove-session 1\nscale blues C# # a comment\nrun\n", &session, &problem)) << problem.what.toStdString();
    // The text holds two # signs. The one joined to the C belongs to the word and makes the root
    // 1; the one after a space starts the comment.
    EXPECT_EQ(session.sound.root, 1);
    ASSERT_TRUE(ParseSession(WriteSession(session), &read, &problem)) << problem.what.toStdString();
    EXPECT_EQ(read.sound, session.sound);
    EXPECT_FALSE(ParseSession("zentrove-session 1\nrun#3\n", &session, &problem));
    EXPECT_EQ(problem.what.toStdString(), "unknown word \"run#3\"") << "a # inside a word is not read as a comment";

    // A bad value is refused like any other bad line, naming it.
    EXPECT_FALSE(ParseSession("zentrove-session 1\nrun\nkeys 90 80\n", &session, &problem));
    EXPECT_EQ(problem.line, 3);
    EXPECT_TRUE(problem.what.contains(QStringLiteral("90"))) << problem.what.toStdString();
}

TEST(SessionFormat, SavingRefusesWhatCouldNotBeOpenedAgain)
{
    SessionFile session;
    // Exactly the cap is still allowed. The vertex pushed next keeps the two Runs entries apart,
    // so the total of 20001 has to be summed over the list and not read from one entry.
    session.actions = {Runs(MaxSessionRuns)};
    QString why;
    EXPECT_TRUE(SessionWithinLimits(session, &why));
    session.actions.push_back(Vertex(1, 1));
    session.actions.push_back(Runs(1));
    EXPECT_FALSE(SessionWithinLimits(session, &why));
    EXPECT_EQ(why.toStdString(), "it holds 20001 Runs, more than the 20000 a session file may ask for");

    // What the Runs cost, whatever their number: as many under a costly rule as make the same work.
    SessionProblem problem;
    ASSERT_TRUE(ParseSession("zentrove-session 1\npolygon 3\nrule not-neighbour\nrun 5333\n", &session, &problem))
        << problem.what.toStdString();
    // With three vertices and this rule a Run costs 3.75, so 5333 of them make 19998.75 and fit.
    // One more makes 20002.5, shown as 20003, although the plain number of Runs is far below the
    // cap.
    EXPECT_TRUE(SessionWithinLimits(session, &why));
    session.actions.push_back(Runs(1));
    EXPECT_FALSE(SessionWithinLimits(session, &why));
    EXPECT_EQ(why.toStdString(), "it holds 5334 Runs that ask for as much work as 20003 Runs halfway toward any vertex, "
                                 "more than the 20000 a session file may ask for");
}

// A Run's cost is what its rule's draws make it: a rule that forbids k of n vertices draws n / (n - k)
// times a step, as the game's own draw does, counted here.
TEST(SessionFormat, ARunsCostFollowsTheDrawsItsRuleMakes)
{
    // The draws are n / (n - k) worked out by hand. With 3 vertices both neighbours are forbidden,
    // so 3 / 1 = 3. With 2 vertices the neighbours on both sides are the same vertex, so k is 1
    // and not 2, and 2 / 1 = 2.
    struct Case {
        VertexRule rule;
        int count;
        double draws;
    };
    for (const Case& c : {Case{VertexRule::NotNeighbour, 3, 3.0}, Case{VertexRule::NotNeighbour, 2, 2.0},
                          Case{VertexRule::NotNeighbour, 4, 2.0}, Case{VertexRule::NotSame, 4, 4.0 / 3},
                          Case{VertexRule::NotNext, 5, 1.25}, Case{VertexRule::NotNeighbour, 17, 17.0 / 15}}) {
        SCOPED_TRACE(VertexRuleName(c.rule).toStdString() + " on " + std::to_string(c.count));
        // The fixed seed makes the tally the same on each run, so the tolerance below cannot fail
        // by chance now and then.
        std::mt19937 random(1);
        long long drawn = 0;
        int previous = 0;
        for (int step = 0; step < 100000; ++step) {
            int next = 0;
            // Draws that the rule refuses are counted as well, since they are the extra work a
            // costly rule makes. The loop ends only because each case leaves at least one vertex
            // allowed after any other.
            do {
                next = static_cast<int>(random() % static_cast<unsigned>(c.count));
                ++drawn;
            } while (!VertexAllowed(c.rule, previous, next, c.count));
            previous = next;
        }
        // The margin is two percent of the expected value: for 3 draws a step the tally must lie
        // between 2.94 and 3.06.
        EXPECT_NEAR(static_cast<double>(drawn) / 100000, c.draws, 0.02 * c.draws);
        // Rounded up from what the draws take: never less than a draw a step, nor less than plain.
        EXPECT_GE(RunCost(c.rule, c.count, HalfwayRatio), c.draws);
    }
    // A plain halfway Run is the unit the cap is counted in, so its cost must be exactly 1 for
    // 20000 of them to fit.
    EXPECT_EQ(RunCost(VertexRule::Any, 3, HalfwayRatio), 1.0);
    EXPECT_GT(RunCost(VertexRule::Any, 3, 3333), 1.0);
}

} // namespace

namespace {

// What a message may hold: no character that a terminal or a text widget acts on, and one short line.
void ExpectHarmless(const QString& message)
{
    EXPECT_LE(message.size(), 300) << message.left(400).toStdString();
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message[i];
        // Control characters include ESC, BEL and newline, and format characters include the
        // overrides of text direction. A surrogate passes only as half of a proper pair, so a
        // message cut in the middle of a four-byte character is caught here.
        const bool acted = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                           || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph
                           || (c.isSurrogate() && !(c.isHighSurrogate() && i + 1 < message.size() && message[i + 1].isLowSurrogate())
                               && !(c.isLowSurrogate() && i > 0 && message[i - 1].isHighSurrogate()));
        EXPECT_FALSE(acted) << "U+" << std::hex << static_cast<unsigned>(c.unicode()) << " in " << message.left(400).toStdString();
    }
}

// The error of a session file holding `line`, as the terminal (FILE:LINE:) and the window's
// error box say it.
std::pair<QString, QString> SessionFileMessages(const QString& file, const QByteArray& line)
{
    QFile out(file);
    // The function returns a value, so the fatal ASSERT macros, which return nothing, cannot be
    // used in it. Truncating lets the caller reuse one file name for each line it tries.
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("zentrove-session 1\nrun\n" + line + "\n");
    out.close();
    try {
        ReadSessionFile(file);
    } catch (const SessionFileError& error) {
        return {error.location(), QString::fromUtf8(error.what())};
    }
    // Reached only when the file was read without an error, which is a failure too: each line
    // passed in is expected to be refused.
    ADD_FAILURE() << "read " << line.left(80).toStdString();
    return {};
}

QString CommandLineMessage(const QString& option, const QString& value)
{
    QCommandLineParser parser;
    AddOptions(parser);
    // parse() reports an error through its result, where process() would end the test program. The
    // parser must take the value as it is, so that the refusal comes from ApplySoundOptions.
    EXPECT_TRUE(parser.parse({QStringLiteral("zentrove"), option, value}));
    SoundOptions options;
    QString error;
    EXPECT_FALSE(ApplySoundOptions(parser, options, &error));
    return error;
}

TEST(StrangersText, IsShownEscapedAndShortInEveryMessage)
{
    struct Hostile {
        const char* name;
        QByteArray value;     // UTF-8, as a file or a command line gives it
        const char* shown;    // what the messages show of it
    };
    // Some literals are split, as in "\xC2\x9B" "31m", because a hex escape takes in all the hex
    // digits that follow it. Lengths are limited after escaping: a megabyte of ESC shows as ten
    // escapes of four characters, 40 in all, and then the dots. The megabyte values are 1000 *
    // 1000 bytes, below the 1024 KiB a file may have, so the word is refused and not the file's
    // size.
    const std::vector<Hostile> cases = {
        {"a title set by ESC ] ... BEL", "\x1b]0;owned\x07", "\"\\x1b]0;owned\\x07\""},
        {"the screen cleared", "\x1b[2J\x1b[H", "\"\\x1b[2J\\x1b[H\""},
        {"the terminal asked to answer back", "\x1b[6n\x05", "\"\\x1b[6n\\x05\""},
        {"an 8-bit CSI", "\xC2\x9B" "31m", "\"\\x9b31m\""},
        {"backspaces that rub out what came before", "major\b\bminor", "\"major\\x08\\x08minor\""},
        {"a right-to-left override", "\xE2\x80\xAEminor", "\"\\u202eminor\""},
        {"a line separator", "a\xE2\x80\xA8" "b", "\"a\\u2028b\""},
        {"quotes and backslashes of its own", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"a megabyte", QByteArray(1000 * 1000, 'x'), "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"..."},
        {"a megabyte of escapes", QByteArray(1000 * 1000, '\x1b'), "\"\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\"..."},
        {"characters of four bytes kept whole", "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\""},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shared.zentrove"));
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const QString value = QString::fromUtf8(c.value);
        const QString shown = QString::fromUtf8(c.shown);
        std::vector<QString> messages;
        // The value is tried as a name, as a number and as the first word of the line. None of the
        // values holds a space, a tab or a #, so each stays one word. With two messages for each
        // of the 6 lines and one for each of the 5 options, a case checks 17 messages.
        for (const QByteArray& line : {"scale " + c.value, "instrument " + c.value, "channel " + c.value,
                                       "velocity " + c.value, c.value + " 1", "vertex " + c.value + " 1"}) {
            const auto [terminal, window] = SessionFileMessages(file, line);
            EXPECT_TRUE(terminal.startsWith(file + QStringLiteral(":3: "))) << terminal.left(200).toStdString();
            EXPECT_TRUE(window.startsWith(file + QStringLiteral(", line 3: "))) << window.left(200).toStdString();
            messages.push_back(terminal);
            messages.push_back(window);
        }
        for (const char* option : {"--scale", "--instrument", "--keys", "--mapping", "--velocity"})
            messages.push_back(CommandLineMessage(QString::fromLatin1(option), value));
        for (const QString& message : messages) {
            ExpectHarmless(message);
            EXPECT_TRUE(message.contains(shown)) << message.left(300).toStdString();
        }
    }
}

TEST(StrangersText, AFileNameIsShownEscapedInFrontOfTheMessage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The %2 would be replaced if the message were put together by chained calls of QString::arg
    // with the name filled in first. It has to come out unchanged.
    const QString name = folder.filePath(QStringLiteral("\x1b]0;owned\x07%2.zentrove"));
    try {
        ReadSessionFile(name);
        FAIL() << "read a file that does not exist";
    } catch (const SessionFileError& error) {
        // Nothing was read, so there is no line to name, and both forms start with the file name
        // followed directly by the reason.
        for (const QString& message : {error.location(), QString::fromUtf8(error.what())}) {
            ExpectHarmless(message);
            EXPECT_TRUE(message.startsWith(folder.filePath(QStringLiteral("\\x1b]0;owned\\x07%2.zentrove: cannot be read"))))
                << message.toStdString();
        }
    }
}

TEST(StrangersText, NULAndBrokenUTF8AreRefusedWithoutBeingShown)
{
    struct Case {
        const char* name;
        QByteArray line;
        const char* message;
    };
    // The NUL case gives its length of 12, since the text would otherwise end at the NUL. The
    // overlong case spells a slash in two bytes, and the last one encodes U+D800, half of a
    // surrogate pair; strict UTF-8 forbids both. The messages are fixed texts, so none of the
    // bytes can reach the reader.
    const std::vector<Case> cases = {
        {"NUL", QByteArray("scale \0major", 12), "not a text file (it holds a NUL byte)"},
        {"a lone continuation byte", "scale \x80major", "not UTF-8 text"},
        {"a sequence cut at the line's end", "scale major\xE2\x80", "not UTF-8 text"},
        {"an overlong slash", "scale \xC0\xAF", "not UTF-8 text"},
        {"an encoded surrogate", "scale \xED\xA0\x80", "not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFile session;
        SessionProblem problem;
        EXPECT_FALSE(ParseSession("zentrove-session 1\n" + c.line + "\n", &session, &problem));
        EXPECT_EQ(problem.line, 2);
        EXPECT_EQ(problem.what.toStdString(), c.message);
    }
    // On the command line such bytes arrive decoded, as U+FFFD or a NUL character.
    for (const QString& value : {QString::fromLocal8Bit("\xff\xfe"), QString(QChar(0)) + QStringLiteral("major")}) {
        const QString message = CommandLineMessage(QStringLiteral("--scale"), value);
        ExpectHarmless(message);
        // The NUL must appear as the escape \x00, while U+FFFD is an ordinary printable character
        // and is shown as itself.
        EXPECT_TRUE(message.contains(value.contains(QChar(0)) ? QStringLiteral("\"\\x00major\"") : QString(QChar(0xFFFD))))
            << message.toStdString();
    }
}

} // namespace

TEST(SessionFormat, TheColoursAreLinesOfTheirOwnReadWrittenAndRefused)
{
    SessionFile session;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession("zentrove-session 1\nrun\n", &session, &problem));
    EXPECT_EQ(session.colours, PictureColours{}) << "a file without them paints the heat map";
    EXPECT_FALSE(WriteSession(session).contains("colour")) << "the defaults are not written";
    EXPECT_FALSE(WriteSession(session).contains("gamma"));

    ASSERT_TRUE(ParseSession("zentrove-session 1\ncolour vertex\ngamma 1.5\nrun\n", &session, &problem))
        << problem.what.toStdString();
    // The gamma is kept as a whole number of hundredths, so 1.5 is 150. The extra parentheses are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(session.colours, (PictureColours{ColourMap::Vertex, 150}));
    const QByteArray written = WriteSession(session);
    EXPECT_TRUE(written.contains("\ncolour vertex\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\ngamma 1.5\n")) << written.toStdString();
    SessionFile read;
    ASSERT_TRUE(ParseSession(written, &read, &problem)) << problem.what.toStdString();
    EXPECT_EQ(read.colours, session.colours);
    // Going through the program's own list of names covers a newly added colour map without a
    // change here.
    for (const QString& name : ColourMapNames()) {
        ASSERT_TRUE(ParseSession("zentrove-session 1\ncolour " + name.toUtf8() + "\n", &session, &problem)) << name.toStdString();
        EXPECT_EQ(ColourMapName(session.colours.map), name);
    }

    // The message is a std::string because the gamma cases are joined with GammaRange() at run
    // time.
    struct Case {
        QByteArray line;
        std::string message;
    };
    // The colour names are spelled out in the first two messages, so a new colour map has to be
    // added there, while the range of gamma is taken from the program. 1.005 lies within that
    // range and is refused for its third decimal, which hundredths cannot hold.
    const std::vector<Case> refused = {
        {"colour rainbow", "\"colour\": \"rainbow\" is no colour map: the colours are heat, smooth, viridis, magma, grey, vertex"},
        {"colour Heat", "\"colour\": \"Heat\" is no colour map: the colours are heat, smooth, viridis, magma, grey, vertex"},
        {"colour", "\"colour\" takes 1 name (the colours), found 0"},
        {"colour heat grey", "\"colour\" takes 1 name (the colours), found 2"},
        {"gamma 7", "\"gamma\": \"7\" is no gamma: " + GammaRange().toStdString()},
        {"gamma 0.1", "\"gamma\": \"0.1\" is no gamma: " + GammaRange().toStdString()},
        {"gamma 1.005", "\"gamma\": \"1.005\" is no gamma: " + GammaRange().toStdString()},
        {"gamma -1", "\"gamma\": \"-1\" is no gamma: " + GammaRange().toStdString()},
        {"gamma", "\"gamma\" takes 1 number (the gamma), found 0"},
    };
    for (const Case& c : refused) {
        SessionFile untouched;
        EXPECT_FALSE(ParseSession("zentrove-session 1\nrun\n" + c.line + "\nrender\n", &untouched, &problem))
            << c.line.toStdString();
        EXPECT_EQ(problem.line, 3) << c.line.toStdString();
        EXPECT_EQ(problem.what.toStdString(), c.message);
        EXPECT_EQ(untouched.colours, PictureColours{}) << "nothing half-applied";
    }
}
