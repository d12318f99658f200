// What the program says of a SoundFont it cannot use, a broken one or one without the chosen
// instrument: from the real binary's exports and window start, and from the window's exports.
#include "tests/support/Fixture.h"
#include "tests/support/TinySoundFont.h"

#include "app/FileDialogs.h"
#include "export/ExportWave.h"
#include "platform/ports/MidiService.h"
#include "session/Session.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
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

// A SoundFont with a violin and the standard drum kit, and nothing else: no marimba.
const QByteArray ViolinAndDrums = TinySoundFont({{0, 40, "Tiny Violin"}, {128, 0, "Tiny Standard Kit"}});

// The loudest 16-bit sample of a WAV file's data, 0 for silence or no WAV.
int LoudestSample(const QByteArray& wave)
{
    const qsizetype data = wave.indexOf("data");
    int loudest = 0;
    for (qsizetype at = data < 0 ? wave.size() : data + 8; at + 1 < wave.size(); at += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(wave[at]) | static_cast<std::uint8_t>(wave[at + 1]) << 8);
        loudest = std::max(loudest, std::abs(int{sample}));
    }
    return loudest;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

// An instrument the SoundFont lacks would be replaced by another or by silence: every export that
// sounds fails instead, naming the SoundFont and the program, and leaves no file. The same
// SoundFont's own instruments export as ever.
TEST_F(SoundFontTest, AnExportWithoutTheChosenInstrumentFailsNamingItAndLeavesNoFile)
{
    ASSERT_TRUE(WriteTestFile(path(QStringLiteral("tiny.sf2")), ViolinAndDrums));
    ASSERT_TRUE(WriteTestFile(path(QStringLiteral("viola.zentrove")), SweepSession + "instrument 41\n"));
    // Row 300 crosses the copies of the lower corners, vertices 2 and 3: xylophone and vibraphone.
    ASSERT_TRUE(WriteTestFile(path(QStringLiteral("voices.zentrove")), SweepSession + "voices vertex\nvoice 1 40\n"));
    const QStringList soundFont{QStringLiteral("--soundfont"), QStringLiteral("tiny.sf2")};
    struct Case {
        const char* what;
        QStringList arguments;
        const char* says;   // after "zentrove: FILE: the SoundFont tiny.sf2 "
    };
    const std::vector<Case> cases = {
        {"the default marimba", {"s.zentrove", "--export", "out.wav"},
         "has no instrument for program 12 (Marimba) in bank 0"},
        {"the session's instrument", {"viola.zentrove", "--export", "out.wav"},
         "has no instrument for program 41 (Viola) in bank 0"},
        {"the command line's instrument", {"s.zentrove", "--export", "out.wav", "--instrument", "113"},
         "has no instrument for program 113 (Agogo) in bank 0"},
        {"a drum kit on channel 10", {"s.zentrove", "--export", "out.wav", "--channel", "10", "--instrument", "8"},
         "has no drum kit for program 8 in bank 128"},
        {"the session's video", {"s.zentrove", "--export", "out.mp4"},
         "has no instrument for program 12 (Marimba) in bank 0"},
        {"the sweep's video", {"viola.zentrove", "--export", "out.webm", "--video", "sweep"},
         "has no instrument for program 41 (Viola) in bank 0"},
        {"a vertex's voice", {"voices.zentrove", "--export", "out.wav"},
         "has no instrument for program 13 (Xylophone) in bank 0"},
        {"a vertex's voice in the session's video", {"voices.zentrove", "--export", "out.mp4"},
         "has no instrument for program 13 (Xylophone) in bank 0"},
    };
    const QStringList before = FilesLeft();
    for (const Case& c : cases) {
        const Ended run = Zentrove(c.arguments + soundFont);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        ASSERT_EQ(run.lines.size(), 1) << c.what << ": " << run.lines.join(u'|').toStdString();
        const QString wanted = QStringLiteral("zentrove: %1: the SoundFont tiny.sf2 %2; ").arg(c.arguments[2], QLatin1String(c.says));
        EXPECT_TRUE(run.lines[0].startsWith(wanted)) << c.what << ": " << run.lines[0].toStdString();
        EXPECT_EQ(FilesLeft(), before) << c.what;
    }

    for (const QStringList& playable : {QStringList{"--instrument", "40"}, QStringList{"--channel", "10", "--instrument", "0"}}) {
        const Ended run = Zentrove(QStringList{"s.zentrove", "--export", "out.wav"} + playable + soundFont);
        EXPECT_EQ(run.exitCode, 0) << playable.join(u' ').toStdString() << ": " << run.lines.join(u'|').toStdString();
        EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(u'|').toStdString();
        EXPECT_GT(LoudestSample(Contents(path(QStringLiteral("out.wav")))), 1000) << playable.join(u' ').toStdString();
        QFile::remove(path(QStringLiteral("out.wav")));
    }
}

class WindowSoundFontTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(WriteTestFile(folder.filePath(QStringLiteral("tiny.sf2")), ViolinAndDrums));
        platform::setSoundFont(folder.filePath(QStringLiteral("tiny.sf2")));
    }
    void TearDown() override
    {
        platform::setSoundFont(QString());
        WindowTest::TearDown();
    }
    QTemporaryDir folder;
};

// The window's WAV export says it in its error box, once, and writes nothing; with an instrument
// the SoundFont has, the same export sounds.
TEST_F(WindowSoundFontTest, AWaveExportWithoutTheInstrumentIsOneErrorBoxAndNoFile)
{
    click(Qt::LeftButton, 250, 20);
    click(Qt::LeftButton, 20, 480);
    click(Qt::LeftButton, 480, 480);
    clickButton(form->ButtonRun);
    SessionRow = 300;
    StepDelay = 30;
    const auto finish = [](QObject* job) {
        const QPointer<QObject> watched(job);
        for (int waited = 0; watched && waited < 20000; waited += 10)
            QTest::qWait(10);
        return watched.isNull();
    };
    const QString row = folder.filePath(QStringLiteral("row.wav"));
    QObject* job = ExportFromWindow(row, ExportKind::Wave);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(finish(job));
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(errors->boxes[0].text.contains(QStringLiteral("tiny.sf2 has no instrument for program 12 (Marimba) in bank 0")))
        << errors->boxes[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(row));

    SoundOptions violin = Sound;
    violin.instrument = 40;
    ChangeSound(violin);
    job = ExportFromWindow(row, ExportKind::Wave);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(finish(job));
    EXPECT_EQ(errors->boxes.size(), 1u);
    EXPECT_GT(LoudestSample(Contents(row)), 1000);
}

} // namespace
