// The video export against the sweep's own length and against the WAV export of the same sweep,
// in one run: each export is the real binary on the command line, timed from start to exit, with
// the peak memory the system gives for that process.
//
//   bench_video_export [--binary PATH] [--form sweep|session] [--container mp4|webm] [--pixel-size N]
//                      [--fps 30|60] [--sliders 2,4,10]
//
// A slider position s plays a column every 15 * s ms: 2, 4 and 10 are sweeps of 15, 30 and 75 s.
#include "bench/ChildRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The child's own figures.
ChildRun Time(const QString& binary, const QStringList& arguments)
{
    std::vector<std::string> words{binary.toStdString()};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    return RunChild(std::move(words));
}

QString Option(const QStringList& arguments, const QString& name, const QString& otherwise)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : otherwise;
}

} // namespace

int main(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString binary = Option(arguments, QStringLiteral("--binary"), QStringLiteral(ZENTROVE_BINARY));
    const QString form = Option(arguments, QStringLiteral("--form"), QStringLiteral("sweep"));
    const QString container = Option(arguments, QStringLiteral("--container"), QStringLiteral("mp4"));
    const QString pixelSize = Option(arguments, QStringLiteral("--pixel-size"), QStringLiteral("2"));
    const QString fps = Option(arguments, QStringLiteral("--fps"), QStringLiteral("60"));
    const QStringList sliders = Option(arguments, QStringLiteral("--sliders"), QStringLiteral("2,4,10")).split(u',');

    const QTemporaryDir folder;
    std::printf("%s form, %s, pixel size %s, %s fps\n", form.toUtf8().constData(), container.toUtf8().constData(),
                pixelSize.toUtf8().constData(), fps.toUtf8().constData());
    std::printf("%-10s %8s %9s %7s %9s %9s %8s %10s\n", "ms/column", "sweep s", "video s", "x real", "video MB",
                "wav s", "wav MB", "video KB");
    for (const QString& slider : sliders) {
        // The pentagon of the README, two Runs, played on row 250.
        const QString session = folder.filePath(QStringLiteral("s%1.zentrove").arg(slider));
        QFile file(session);
        file.open(QIODevice::WriteOnly);
        file.write("zentrove-session 1\n");
        for (const char* vertex : {"250 10", "478 176", "391 444", "109 444", "22 176"})
            file.write(QByteArray("vertex ") + vertex + '\n');
        file.write("run 2\nrender\nspeed " + slider.toUtf8() + "\nrow 250\n");
        file.close();

        const QString video = folder.filePath(QStringLiteral("v%1.%2").arg(slider, container));
        const QString wave = folder.filePath(QStringLiteral("w%1.wav").arg(slider));
        const ChildRun videoRun = Time(binary, {session, QStringLiteral("--export"), video, QStringLiteral("--video"), form,
                                           QStringLiteral("--pixel-size"), pixelSize, QStringLiteral("--fps"), fps});
        const ChildRun waveRun = Time(binary, {session, QStringLiteral("--export"), wave});
        const double sweepSeconds = 500 * 15 * slider.toInt() / 1000.0;
        std::printf("%-10d %8.1f %9.2f %7.1f %9.0f %9.2f %8.0f %10lld%s\n", 15 * slider.toInt(), sweepSeconds,
                    videoRun.seconds, sweepSeconds / videoRun.seconds, videoRun.peakMegabytes, waveRun.seconds,
                    waveRun.peakMegabytes, static_cast<long long>(QFile(video).size() / 1024),
                    videoRun.exitCode == 0 && waveRun.exitCode == 0 ? "" : "  (an export failed)");
    }
    return 0;
}
