// From the start of the process to the first paint of the drawing area, doing what main() does,
// against a minimal Qt painter (minimal_qt paint: a 500 x 500 widget painting an image).
//
// Run without --child it starts itself and the painter alternately N times each (--runs, default
// 7) and prints each run, the medians and their ratio; every child reads the clock just before
// exec, so the time includes loading the program and its libraries. Other arguments
// (--soundfont FILE) go to its own children.
#include "bench/BenchWindow.h"
#include "bench/ChildRun.h"

#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "platform/sound/SoundLoader.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double MsSince(long long startNs)
{
    return static_cast<double>(MonotonicNs() - startNs) / 1e6;
}

// Peak resident set so far, in kilobytes.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Child(int argc, char** argv, long long execNs)
{
    const double toMain = MsSince(execNs);
    UseOffscreenUnlessSet();
    platform::Application app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--soundfont") == 0)
            platform::setSoundFont(QString::fromLocal8Bit(argv[i + 1]));
    platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
    const double toForm = MsSince(execNs);
    platform::deferMidiOutputOpening();
    TForm1 form;
    QObject::connect(&form, &platform::Form::paint, &form, &platform::openDeferredMidiOutputs,
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    const double formBuilt = MsSince(execNs);
    PaintCounter paints(form.PaintBox1);
    // steady_clock is CLOCK_MONOTONIC here, the clock the parent stamped the exec with.
    double toPaint = -1;
    paints.onPaint = [&] {
        if (toPaint >= 0)
            return;
        const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(paints.lastPaint.time_since_epoch());
        toPaint = static_cast<double>(at.count() - execNs) / 1e6;
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    form.show();
    QApplication::exec();
    std::printf("%.2f %.2f %.2f %.2f %ld\n", toMain, toForm, formBuilt, toPaint, PeakRssKb());
    std::fflush(stdout);
    return 0;
}

// One child: its output line, or empty when it gave none.
std::string OutputLineOf(std::vector<std::string> args)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The stamp replaces the placeholder "-" just before exec.
        const std::string stamp = std::to_string(MonotonicNs());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg == "-" ? const_cast<char*>(stamp.c_str()) : arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char line[256] = {};
    const ssize_t got = read(out[0], line, sizeof line - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got > 0 ? std::string(line) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc, argv, std::atoll(argv[2]));

    int runs = 7;
    std::vector<std::string> passOn;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            passOn.emplace_back(argv[i]);
    }
    std::vector<std::string> ours{"/proc/self/exe", "--child", "-"};
    ours.insert(ours.end(), passOn.begin(), passOn.end());
    const std::vector<std::string> painter{MINIMAL_QT_BINARY, "paint", "-"};

    std::printf("run  exec->main  exec->form  form built  exec->first paint  peak RSS (MiB)  minimal painter  ratio\n");
    std::vector<double> mains, forms, builds, paints, rss, references, ratios;
    for (int run = 0; run < runs; ++run) {
        double toMain = 0, toForm = 0, built = 0, toPaint = 0, reference = 0;
        long childRss = 0;
        const std::string line = OutputLineOf(ours);
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %ld", &toMain, &toForm, &built, &toPaint, &childRss) != 5) {
            std::fprintf(stderr, "run %d gave no figures\n", run);
            return 1;
        }
        if (std::sscanf(OutputLineOf(painter).c_str(), "%lf", &reference) != 1) {
            std::fprintf(stderr, "the minimal painter's run %d gave no figure\n", run);
            return 1;
        }
        std::printf("%3d  %8.1f ms %8.1f ms %8.1f ms %12.1f ms %14.1f %13.1f ms %6.2f\n", run, toMain, toForm, built, toPaint,
                    static_cast<double>(childRss) / 1024.0, reference, toPaint / reference);
        mains.push_back(toMain);
        forms.push_back(toForm);
        builds.push_back(built);
        paints.push_back(toPaint);
        rss.push_back(static_cast<double>(childRss) / 1024.0);
        references.push_back(reference);
        ratios.push_back(toPaint / reference);
    }
    std::printf("med  %8.1f ms %8.1f ms %8.1f ms %12.1f ms %14.1f %13.1f ms %6.2f (of the medians %.2f)\n", Median(mains),
                Median(forms), Median(builds), Median(paints), Median(rss), Median(references), Median(ratios),
                Median(paints) / Median(references));
    return 0;
}
