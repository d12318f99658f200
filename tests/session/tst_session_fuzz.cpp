// Many broken and random files through the session reader: it never crashes or hangs, and every
// refusal is one line naming a line of the file that exists.
#include "session/SessionFile.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>
#include <cstdlib>
#include <iostream>

namespace {

const QList<QByteArray> Pieces = {
    "zentrove-session", "1", "2", "0", "-1", "vertex", "run", "render", "reset", "speed", "row", "499", "500", "20000",
    "99999999999999", "#", " ", "\t", "\n", "\r\n", "\r", "Run", "x", "1e3", "+5", "\xEF\xBB\xBF", "\xC3\xBC", "\xFF",
    QByteArray(1, '\0'), "\xE2\x9C", "10", "3",
};

QByteArray RandomFile(QRandomGenerator& random)
{
    QByteArray text;
    // Most files start well, so that the reader gets past the first line.
    if (random.bounded(4) != 0)
        text += "zentrove-session 1\n";
    const int pieces = static_cast<int>(random.bounded(60));
    for (int i = 0; i < pieces; ++i) {
        switch (random.bounded(3)) {
        case 0: text += Pieces[static_cast<qsizetype>(random.bounded(static_cast<quint32>(Pieces.size())))]; break;
        case 1: text += ' '; text += Pieces[static_cast<qsizetype>(random.bounded(static_cast<quint32>(Pieces.size())))]; break;
        default: text += static_cast<char>(random.bounded(256)); break;
        }
        if (random.bounded(3) == 0)
            text += '\n';
    }
    // Now and then, flip bytes of a good file instead.
    if (random.bounded(5) == 0) {
        text = "zentrove-session 1\nvertex 250 20\nvertex 20 480\nrun 5\nrender\nspeed 2\nrow 300\n";
        const int flips = 1 + static_cast<int>(random.bounded(4));
        for (int i = 0; i < flips; ++i)
            text[static_cast<qsizetype>(random.bounded(static_cast<quint32>(text.size())))] = static_cast<char>(random.bounded(256));
    }
    return text;
}

TEST(SessionReaderFuzz, AnswersEveryFileWithASessionOrOneClearMessage)
{
    const quint32 seed = qEnvironmentVariableIsSet("ZENTROVE_FUZZ_SEED") ? qEnvironmentVariableIntValue("ZENTROVE_FUZZ_SEED") : 20261215u;
    const int files = qEnvironmentVariableIsSet("ZENTROVE_FUZZ_COUNT") ? qEnvironmentVariableIntValue("ZENTROVE_FUZZ_COUNT") : 20000;
    std::cout << "seed " << seed << ", " << files << " files (ZENTROVE_FUZZ_SEED, ZENTROVE_FUZZ_COUNT)\n";
    QRandomGenerator random(seed);
    int accepted = 0;
    for (int n = 0; n < files; ++n) {
        const QByteArray text = RandomFile(random);
        SessionFile session;
        SessionProblem problem;
        if (ParseSession(text, &session, &problem)) {
            ++accepted;
            // What was accepted is a session that saving can write and reading gives back.
            SessionFile again;
            ASSERT_TRUE(ParseSession(WriteSession(session), &again, &problem)) << problem.what.toStdString();
            EXPECT_EQ(again.actions, session.actions);
            continue;
        }
        const int lines = static_cast<int>(text.count('\n')) + 1;
        ASSERT_GE(problem.line, 0);
        ASSERT_LE(problem.line, lines) << "file " << n;
        ASSERT_FALSE(problem.what.isEmpty()) << "file " << n;
        ASSERT_FALSE(problem.what.contains(u'\n')) << "file " << n << ": " << problem.what.toStdString();
        ASSERT_LE(problem.what.size(), 200) << "file " << n;
    }
    // Some must get through, or the generator tests only the first line.
    EXPECT_GT(accepted, files / 100);
}

} // namespace
