// Renders one poster of a triangle and says how long it took, for /usr/bin/time -v and for
// running beside bench_sweep:
//   bench_poster_render FILE SIZE [POINTS|default] [THREADS] [linear|log] [background 0|1] ["X,Y X,Y ..."]
// With background 1 the workers run at the lowered priority the window gives them. The vertices
// are a triangle unless given.
#include "poster/PosterEngine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s FILE SIZE [POINTS|default] [THREADS] [linear|log] [background 0|1] [\"X,Y ...\"]\n",
                     argv[0]);
        return 2;
    }
    PosterJob job;
    job.vertices = {{250, 20}, {20, 480}, {480, 480}};
    job.size = std::atoi(argv[2]);
    job.points = argc > 3 && std::string(argv[3]) != "default" ? std::atoll(argv[3]) : DefaultPosterPoints(job.size);
    job.threads = argc > 4 ? std::atoi(argv[4]) : 2;
    job.density = argc > 5 && std::string(argv[5]) == "log" ? PosterDensity::Log : PosterDensity::Linear;
    job.background = argc > 6 && std::atoi(argv[6]) != 0;
    if (argc > 7) {
        job.vertices.clear();
        std::istringstream list(argv[7]);
        int x = 0, y = 0;
        char comma = 0;
        while (list >> x >> comma >> y)
            job.vertices.push_back({x, y});
    }

    const std::atomic<bool> cancel{false};
    QString error;
    const auto start = std::chrono::steady_clock::now();
    const PosterOutcome outcome = RenderPoster(job, QString::fromLocal8Bit(argv[1]), cancel, {}, &error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome != PosterOutcome::Written) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double points = static_cast<double>(job.points);
    std::printf("%d x %d, %.0f points, %d threads: %.2f s, %.1f M points/s\n", job.size, job.size, points, job.threads,
                seconds, points / seconds / 1e6);
    return 0;
}
