// The command line's PNG export of a four-line session (three vertices, no Run: the start, the
// window made offscreen, the PNG) against a minimal Qt Widgets program that paints a 500 x 500
// widget and saves a PNG (minimal_qt png), both the real binaries timed from fork to exit,
// alternately in one run; prints each run, the medians and their ratio.
//
//   bench_export_start [--runs N]
#include "bench/ChildRun.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    int runs = 21;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    QTemporaryDir folder;
    const std::string session = QDir(folder.path()).filePath(QStringLiteral("four.zentrove")).toStdString();
    QFile file(QString::fromStdString(session));
    if (!file.open(QIODevice::WriteOnly)
        || file.write("zentrove-session 1\nvertex 250 27\nvertex 27 473\nvertex 473 473\n") < 0)
        return 1;
    file.close();
    const std::string ours = QDir(folder.path()).filePath(QStringLiteral("ours.png")).toStdString();
    const std::string theirs = QDir(folder.path()).filePath(QStringLiteral("reference.png")).toStdString();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");

    // One of each first, so that both find their libraries in the page cache.
    SecondsOrExit({ZENTROVE_BINARY, session, "--export", ours});
    SecondsOrExit({MINIMAL_QT_BINARY, "png", theirs});
    std::printf("run  zentrove --export t.png  minimal Qt program   ratio\n");
    std::vector<double> zentrove, reference, ratios;
    for (int run = 0; run < runs; ++run) {
        zentrove.push_back(SecondsOrExit({ZENTROVE_BINARY, session, "--export", ours}) * 1000);
        reference.push_back(SecondsOrExit({MINIMAL_QT_BINARY, "png", theirs}) * 1000);
        ratios.push_back(zentrove.back() / reference.back());
        std::printf("%3d  %17.1f ms  %15.1f ms  %6.2f\n", run, zentrove.back(), reference.back(), ratios.back());
    }
    std::printf("med  %17.1f ms  %15.1f ms  %6.2f (median of the runs' ratios; of the medians %.2f)\n", Median(zentrove),
                Median(reference), Median(ratios), Median(zentrove) / Median(reference));
    return 0;
}
