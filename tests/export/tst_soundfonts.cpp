// What the program says of a SoundFont it cannot use, a broken one or one without the chosen
// instrument: from the real binary's exports and window start, and from the window's exports.
#include "tests/support/Fixture.h"
#include "tests/support/TinySoundFont.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QByteArray SweepSession = "zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 5\nrender\n"
                                "speed 2\nrow 300\n";

struct Ended {
    int exitCode = -1;
    QStringList lines;   // of standard error
};

QStringList LinesOf(const QByteArray& said)
{
    return QString::fromUtf8(said).split(u'\n', Qt::SkipEmptyParts);
}

class SoundFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(WriteTestFile(path(QStringLiteral("s.zentrove")), SweepSession));
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    QStringList FilesLeft() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The binary with `arguments`, in the folder, until it ends.
    Ended Zentrove(const QStringList& arguments) const
    {
        QProcess zentrove;
        zentrove.setWorkingDirectory(folder.path());
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), arguments);
        EXPECT_TRUE(zentrove.waitForFinished(60000)) << arguments.join(u' ').toStdString();
        return {zentrove.exitCode(), LinesOf(zentrove.readAllStandardError())};
    }

    // The window, started on the offscreen platform, until it has said `awaited` (or 20 s passed),
    // and a moment more for anything said after it.
    QStringList WindowStart(const QStringList& arguments, const QString& awaited) const
    {
        QProcess zentrove;
        zentrove.setWorkingDirectory(folder.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        zentrove.setProcessEnvironment(environment);
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), arguments);
        QByteArray said;
        for (int waited = 0; waited < 20000 && !QString::fromUtf8(said).contains(awaited); waited += 50) {
            zentrove.waitForReadyRead(50);
            said += zentrove.readAllStandardError();
        }
        zentrove.waitForFinished(500);
        said += zentrove.readAllStandardError();
        zentrove.kill();
        zentrove.waitForFinished(5000);
        return LinesOf(said + zentrove.readAllStandardError());
    }

    QTemporaryDir folder;
};

// A broken SoundFont is our own one line, whichever export or start reads it: none of the lines
// that libinstpatch writes through GLib when FluidSynth tries the file with it.
TEST_F(SoundFontTest, ABrokenSoundFontIsOurOwnOneLineFromEachExportAndTheWindowsStart)
{
    const QByteArray whole = TinySoundFont({{0, 12, "Tiny Marimba"}});
    const QList<QPair<QString, QByteArray>> broken = {
        {QStringLiteral("cut.sf2"), whole.left(whole.size() / 2)},
        {QStringLiteral("garbage.sf2"), QByteArray(4000, '\x9c')},
    };
    for (const auto& [name, contents] : broken) {
        ASSERT_TRUE(WriteTestFile(path(name), contents));
        const QStringList before = FilesLeft();
        for (const QStringList& exported : {QStringList{QStringLiteral("--export"), QStringLiteral("out.wav")},
                                            QStringList{QStringLiteral("--export"), QStringLiteral("out.mp4"),
                                                        QStringLiteral("--video"), QStringLiteral("sweep")}}) {
            const QString what = name + u' ' + exported.join(u' ');
            const Ended run = Zentrove(QStringList{QStringLiteral("s.zentrove"), QStringLiteral("--soundfont"), name} + exported);
            EXPECT_EQ(run.exitCode, 1) << what.toStdString();
            ASSERT_EQ(run.lines.size(), 1) << what.toStdString() << ": " << run.lines.join(u'|').toStdString();
            EXPECT_TRUE(run.lines[0].startsWith(QStringLiteral("zentrove: out."))) << run.lines[0].toStdString();
            EXPECT_TRUE(run.lines[0].contains(QStringLiteral("the SoundFont ") + name)) << run.lines[0].toStdString();
            EXPECT_EQ(FilesLeft(), before) << what.toStdString();
        }

        // The window: the built-in synthesizer says it cannot play, and which outputs there are.
        const QStringList window = WindowStart({QStringLiteral("--soundfont"), name},
                                               QStringLiteral("the built-in synthesizer cannot play"));
        ASSERT_FALSE(window.isEmpty()) << name.toStdString();
        for (const QString& line : window)
            EXPECT_TRUE(line.startsWith(QStringLiteral("zentrove: "))) << name.toStdString() << ": " << line.toStdString();
        EXPECT_TRUE(window[0].contains(QStringLiteral("the SoundFont ") + name)) << window[0].toStdString();

        // An instrument named by its name is looked up in the SoundFont before the window opens.
        const Ended named = Zentrove({QStringLiteral("--soundfont"), name, QStringLiteral("--instrument"), QStringLiteral("Marimba")});
        EXPECT_EQ(named.exitCode, 2);
        ASSERT_EQ(named.lines.size(), 2) << named.lines.join(u'|').toStdString();
        EXPECT_TRUE(named.lines[0].startsWith(QStringLiteral("zentrove: --instrument: "))) << named.lines[0].toStdString();
        EXPECT_TRUE(named.lines[1].startsWith(QStringLiteral("Try "))) << named.lines[1].toStdString();
    }
}

} // namespace
