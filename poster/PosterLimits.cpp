// How big a poster may be, and what it costs in memory, checked before any work starts.
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Decimal gigabytes, of 1e9 bytes and not 2^30, to one place: 4294967296 bytes read as 4.3.
QString Gigabytes(std::int64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e9, 'f', 1);
}

} // namespace

std::int64_t DefaultPosterPoints(int size)
{
    // The 64-bit constant comes first so that the whole product is 64-bit: at 16384 it is
    // 8589934592 points, more than an int holds.
    return DefaultPointsPerPixel * size * size;
}

std::int64_t PosterMemoryBytes(int size, int threads, bool byVertex)
{
    // By vertex a cell holds its colour sums beside its count, and a landing its wheel point.
    const std::int64_t cellBytes =
        byVertex ? sizeof(PosterColourCount) + sizeof(PosterColourCarry) : sizeof(std::uint32_t);
    const std::int64_t landingBytes = byVertex ? 8 : 4;
    // Widened before multiplying: 16384 x 16384 cells of 16 bytes are 2^32 bytes.
    const std::int64_t grid = std::int64_t{size} * size * cellBytes;
    // For a plain poster on a shared grid this is 524800 + 8192 + 262144 = 795136 bytes a thread.
    // A private grid comes on top of the shared one: at 4096 four plain threads need exactly 256
    // MiB and still get their own, 64 MiB each, while eight share.
    const std::int64_t perThread = (2 * BatchSteps + PrefetchDistance) * landingBytes + 2 * MaxBuckets * 4 + (256 << 10)
                                   + (UsesPrivateGrids(size, threads, cellBytes) ? grid : 0);
    const std::int64_t png = PngMemoryBytes(size, threads);
    // Room for the program itself and the library's own buffers.
    constexpr std::int64_t slack = 64 << 20;
    return grid + threads * perThread + png + slack;
}

std::int64_t AvailableMemoryBytes()
{
    // The count stays at -1 when the file has no such line, which leads to the fallback below, as
    // does a file that cannot be opened. The fallback counts only free pages, without the cache
    // the system could reclaim, so it tends to give less.
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kilobytes = -1;
        while (std::fgets(line, sizeof line, meminfo))
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1)
                break;
        std::fclose(meminfo);
        if (kilobytes >= 0)
            return kilobytes * 1024;
    }
    return static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

QString PosterLimitProblem(int size, std::int64_t points, int threads, std::int64_t availableBytes, bool byVertex)
{
    if (size < MinPosterSize || size > MaxPosterSize)
        return QStringLiteral("The poster's size must be from %1 to %2 pixels, not %3.")
            .arg(MinPosterSize)
            .arg(MaxPosterSize)
            .arg(size);
    if (points < 1 || points > MaxPosterPoints)
        return QStringLiteral("The number of points must be from 1 to %1 (1e11), not %2.")
            .arg(MaxPosterPoints)
            .arg(points);
    if (threads < 1 || threads > MaxPosterThreads)
        return QStringLiteral("The number of threads must be from 1 to %1, not %2.").arg(MaxPosterThreads).arg(threads);
    // Worked out only after size and threads have passed their ranges, which keeps the products in
    // the estimate far within 64 bits. A need equal to what is available still passes.
    const std::int64_t needed = PosterMemoryBytes(size, threads, byVertex);
    if (needed > availableBytes)
        return QStringLiteral("A %1 x %1 poster%2 needs about %3 GB of memory, but only %4 GB is available.")
            .arg(size)
            .arg(byVertex ? QStringLiteral(" coloured by vertex (16 bytes a pixel)") : QString(), Gigabytes(needed),
                 Gigabytes(availableBytes));
    return {};
}

// The first problem found is the one returned, so the order matters: the vertex count is bounded
// before it is narrowed to int, and the game's plan is checked before the trial plays it.
QString PosterJobProblem(const PosterJob& job, std::int64_t availableBytes)
{
    if (job.vertices.empty())
        return QStringLiteral("There is no vertex to draw: place at least one on the drawing area first.");
    if (job.vertices.size() > PosterMaxVertices)
        return QStringLiteral("A poster takes at most %1 vertices, not %2.").arg(PosterMaxVertices).arg(job.vertices.size());
    if (job.ratio < MinJumpRatio || job.ratio > MaxJumpRatio)
        return QStringLiteral("The ratio must be from 0.01 to 1.99, not %1.").arg(static_cast<double>(job.ratio) / RatioScale);
    const int count = static_cast<int>(job.vertices.size());
    if (PosterPlaysWholeGame(job) && count > MaxGameSlots)
        return QStringLiteral("With weights, a table or maps a poster takes at most %1 vertices, not %2.").arg(MaxGameSlots).arg(count);
    // The plan's problem comes back without its full stop, which is added here to make it a
    // sentence like the others.
    const QString ruleProblem = GamePlanProblem(job.game, job.rule, count);
    if (!ruleProblem.isEmpty())
        return ruleProblem + QLatin1Char('.');
    // The trial costs actual steps, so it is run only for a job that plays the whole game.
    if (PosterPlaysWholeGame(job) && !WholeGameLandsInside(job))
        return QStringLiteral("The game's point almost never lands inside the drawing area, so a poster of it would "
                              "hold next to nothing.");
    for (const PosterVertex& v : job.vertices)
        if (v.x < 0 || v.x >= GridSize || v.y < 0 || v.y >= GridSize)
            return QStringLiteral("The vertex (%1, %2) lies outside the drawing area.").arg(v.x).arg(v.y);
    // Gamma is kept in hundredths: 220 is shown as 2.2.
    if (job.colours.gamma < MinGamma || job.colours.gamma > MaxGamma)
        return QStringLiteral("The gamma must be from 0.2 to 5, not %1.").arg(static_cast<double>(job.colours.gamma) / 100);
    // The colour map decides the cell size in the estimate: at 16384 the grid alone takes about
    // 4.3 GB by vertex against 1.1 GB otherwise.
    return PosterLimitProblem(job.size, job.points, job.threads, availableBytes, job.colours.map == ColourMap::Vertex);
}
