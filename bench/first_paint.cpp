// From the start of the process to the first paint of the drawing area, doing what main() does.
//
// Run without --child it starts itself N times (--runs, default 7) and prints each run and the
// medians; every child reads the clock just before exec, so the time includes loading the
// program and its libraries. Other arguments (--soundfont FILE) go to the children.
#include "bench/BenchWindow.h"

#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"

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
    TForm1 form;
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    std::printf("run  exec->main  exec->form  form built  exec->first paint  peak RSS (child, MiB)\n");
    std::vector<double> mains, forms, builds, paints, rss;
    for (int run = 0; run < runs; ++run) {
        int out[2];
        if (pipe(out) != 0)
            return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string stamp = std::to_string(MonotonicNs());
            std::vector<char*> args{argv[0], const_cast<char*>("--child"), const_cast<char*>(stamp.c_str())};
            for (std::string& arg : passOn)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execv("/proc/self/exe", args.data());
            _exit(127);
        }
        close(out[1]);
        char line[256] = {};
        const ssize_t got = read(out[0], line, sizeof line - 1);
        close(out[0]);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        double toMain = 0, toForm = 0, built = 0, toPaint = 0;
        long childRss = 0;
        if (got <= 0 || std::sscanf(line, "%lf %lf %lf %lf %ld", &toMain, &toForm, &built, &toPaint, &childRss) != 5) {
            std::fprintf(stderr, "run %d gave no figures (status %d)\n", run, status);
            return 1;
        }
        // ru_maxrss of the waited child covers its whole life, shutdown included.
        std::printf("%3d  %8.1f ms %8.1f ms %8.1f ms %12.1f ms %14.1f\n", run, toMain, toForm, built, toPaint,
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
        mains.push_back(toMain);
        forms.push_back(toForm);
        builds.push_back(built);
        paints.push_back(toPaint);
        rss.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    std::printf("med  %8.1f ms %8.1f ms %8.1f ms %12.1f ms %14.1f\n", Median(mains), Median(forms), Median(builds),
                Median(paints), Median(rss));
    return 0;
}
