// With nothing chosen, the game's options change nothing: the window's pixels and counts after
// Runs, a PNG export from the command line and a poster are byte for byte what the program made
// before it had any options. The checksums were taken from that program.
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "poster/PosterEngine.h"
#include "export/Export.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

std::string Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

std::string ImageMd5(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    return Md5(QByteArray(reinterpret_cast<const char*>(rgb.constBits()), rgb.sizeInBytes()));
}

std::string GridMd5()
{
    return Md5(QByteArray(reinterpret_cast<const char*>(HitGrid), sizeof HitGrid));
}

std::string FileMd5(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Md5(file.readAll()) : "no file";
}

using GameDefaults = WindowTest;

TEST_F(GameDefaults, RunsDrawAndCountAsBefore)
{
    // A pentagon run twice, a Reset, one vertex run from where the point stood, a doubled vertex
    // and two more run, and a Render.
    for (const auto& [x, y] : {std::pair{250, 27}, {473, 189}, {388, 452}, {112, 452}, {27, 189}})
        click(Qt::LeftButton, x, y);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRun);
    EXPECT_EQ(ImageMd5(form->PaintBox1->image()), "f1d9da851517b31277c44356533899f0");
    EXPECT_EQ(GridMd5(), "d452059be872d80e1d446fff2b454be2");
    clickButton(form->ButtonReset);
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    doubleClick(Qt::LeftButton, 10, 10);
    click(Qt::LeftButton, 490, 30);
    click(Qt::LeftButton, 300, 470);
    clickButton(form->ButtonRun);
    EXPECT_EQ(GridMd5(), "868b4e96b6b709d69f0c048f0e317699");
    EXPECT_EQ(PointX, 393);
    EXPECT_EQ(PointY, 60);
    clickButton(form->ButtonRender);
    EXPECT_EQ(ImageMd5(form->PaintBox1->image()), "2588620cb516bf3f720a4ef0e14ee467");
}

TEST(GameDefaultsOnFile, APngExportAndAPosterAreAsBefore)
{
    const QTemporaryDir folder;
    const QString session = folder.filePath(QStringLiteral("square.zentrove"));
    QFile file(session);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zentrove-session 1\nvertex 40 40\nvertex 460 40\nvertex 460 460\nvertex 40 460\nvertex 250 250\n"
               "run 3\nreset\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 2\n");
    file.close();
    const auto exportFrom = [&session](const QStringList& options) {
        QProcess zentrove;
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), QStringList{session} + options);
        EXPECT_TRUE(zentrove.waitForFinished(60000));
        EXPECT_EQ(zentrove.exitCode(), 0) << zentrove.readAllStandardError().toStdString();
    };
    const QString area = folder.filePath(QStringLiteral("area.png"));
    const QString poster = folder.filePath(QStringLiteral("poster.png"));
    exportFrom({QStringLiteral("--export"), area});
    EXPECT_EQ(FileMd5(area), "731eb2e2479ddcf57d947675d85265f5");
    // Its pixels as before the area's PNG went to zlib's fastest level: encoded again at Qt's
    // default level, they are the file the export wrote then, byte for byte.
    QByteArray again;
    QBuffer buffer(&again);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImage(area).save(&buffer, "PNG"));
    EXPECT_EQ(Md5(again), "62255e2a1360f374215c5ae25a5345ab");
    // The poster of the vertices placed last.
    exportFrom({QStringLiteral("--export"), poster, QStringLiteral("--size"), QStringLiteral("300"),
                QStringLiteral("--points"), QStringLiteral("2e6"), QStringLiteral("--density"), QStringLiteral("log")});
    EXPECT_EQ(FileMd5(poster), "5442d3cce1ecffd87ec1f48e360aab5a");

    PosterJob job;
    job.vertices = {{250, 27}, {473, 189}, {388, 452}, {112, 452}, {27, 189}, {250, 27}};
    job.size = 256;
    job.points = 1'000'000;
    job.threads = 2;
    const std::atomic<bool> cancel{false};
    const QString engine = folder.filePath(QStringLiteral("engine.png"));
    QString error;
    ASSERT_EQ(RenderPoster(job, engine, cancel, {}, &error), PosterOutcome::Written) << error.toStdString();
    EXPECT_EQ(FileMd5(engine), "7c544d95ee2e57afa6c8c02b597190b1");
}

} // namespace
