// A whole poster: the limits checked first, then the counting and the PNG.
#include "poster/PosterInternal.h"

#include "platform/files/FileCommit.h"

#include <QIODevice>
#include <new>
#include <system_error>

// Checks a job against the memory available, counts its points into a grid and encodes that grid
// as a PNG, with one progress scale running through both stages. The overload taking a device does
// the work and may leave part of a picture in it when it is cancelled or fails. The overload
// taking a file name wraps it and commits only after Written. A cancelled run leaves `error`
// untouched, and `error` may be null.
PosterOutcome RenderPoster(const PosterJob& job, QIODevice& out, const std::atomic<bool>& cancel,
                           const PosterProgress& progress, QString* error)
{
    const QString problem = PosterJobProblem(job, AvailableMemoryBytes());
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return PosterOutcome::Failed;
    }
    try {
        const double points = static_cast<double>(job.points);
        // Counting fills the bar up to this share and the encoder goes on from it: 4,500,000
        // points at size 1000 weigh against 1,500,000 for the PNG, giving 0.75.
        const double countShare = points / (points + static_cast<double>(PngCostInPoints(job.size)));
        const auto countAndWrite = [&](auto& grid, const auto& write) {
            if (!CountPosterPoints(job, grid, cancel, progress, countShare))
                return PosterOutcome::Cancelled;
            QString writeError;
            if (job.background)
                LowerThreadPriority();   // the encoding too goes after the window and a sweep
            if (write(grid, writeError))
                return PosterOutcome::Written;
            // The writer returns false without a reason only when cancelled; each of its failures
            // sets a text.
            if (writeError.isEmpty())
                return PosterOutcome::Cancelled;
            if (error)
                *error = writeError;
            return PosterOutcome::Failed;
        };
        if (job.colours.map == ColourMap::Vertex) {
            PosterColourGrid grid(job.size);
            return countAndWrite(grid, [&](const PosterColourGrid& counted, QString& writeError) {
                return WritePosterPng(counted, job.density, job.colours.gamma, out, cancel, &writeError, progress,
                                      countShare, job.threads);
            });
        }
        PosterGrid grid(job.size);
        return countAndWrite(grid, [&](const PosterGrid& counted, QString& writeError) {
            return WritePosterPng(counted, job.density, job.colours, out, cancel, &writeError, progress, countShare,
                                  job.threads);
        });
    } catch (const std::bad_alloc&) {
        // Reached when an allocation on this thread fails; the encoder's workers catch their own,
        // which come back through writeError.
        if (error)
            *error = QStringLiteral("There is not enough memory for a %1 x %1 poster.").arg(job.size);
    } catch (const std::system_error& e) {
        if (error)
            *error = QStringLiteral("Cannot start the poster's threads: %1.").arg(QString::fromLocal8Bit(e.what()));
    }
    return PosterOutcome::Failed;
}

PosterOutcome RenderPoster(const PosterJob& job, const QString& file, const std::atomic<bool>& cancel,
                           const PosterProgress& progress, QString* error)
{
    platform::PendingFile out(file);
    if (!out.open()) {
        if (error)
            *error = PosterWriteProblem(out.errorString());
        return PosterOutcome::Failed;
    }
    const PosterOutcome outcome = RenderPoster(job, out.device(), cancel, progress, error);
    if (outcome != PosterOutcome::Written)
        return outcome;
    if (!out.commit()) {
        if (error)
            *error = out.errorString();   // says already that it cannot be written
        return PosterOutcome::Failed;
    }
    // A picture of one band last reports at a row divisible by 64, short of the end: row 448 of
    // 500.
    if (progress)
        progress(1.0);
    return PosterOutcome::Written;
}
