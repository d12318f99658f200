#pragma once
// What the poster engine's own files share; the rest of the program includes PosterEngine.h only.
#include "poster/PosterEngine.h"

#include <QString>
#include <cstdint>

// The counting's and the PNG's buffers, sized here since PosterMemoryBytes adds them up first.

// Steps a chain plays between two countings: big enough that sorting pays, small enough that a
// batch stays in the core's own cache and a cancel is seen within a millisecond.
constexpr int BatchSteps = 1 << 16;
// How far ahead of its increment a cell is fetched: on a grid in the cache a short way, so that
// few fetches wait in line; on a grid of a GiB and more far enough that a load from memory is in
// by then. The tails of the sorted landings hold the longest.
constexpr int PrefetchDistance = 128;
// Up to this many bytes a grid's counts come mostly from the cache.
constexpr std::int64_t CachedGridBytes = std::int64_t{16} << 20;
constexpr int PrefetchDistanceFor(std::int64_t gridBytes)
{
    return gridBytes <= CachedGridBytes ? 32 : gridBytes <= (std::int64_t{64} << 20) ? 64 : 128;
}
// Where no other thread counts into it, a grid of counts is counted in the order it was played,
// each cell fetched ahead of its increment: that keeps as many loads in flight as the core takes,
// which a sort by address cannot better when each bucket gets a landing or two per page. A grid
// coloured by vertex, of bigger cells and landings, is sorted above this many bytes.
constexpr std::int64_t UnsortedColourGridBytes = 16 << 20;
// At this many points a cell and more, the densest count is found by one pass over the grid
// after the counting instead of a test at every landing.
constexpr std::int64_t MaxScanPointsPerCell = 8;
// A batch is sorted into at most this many runs of neighbouring cells before it is counted.
constexpr int MaxBuckets = 1024;
// Up to this many bytes of grids in all, each thread counts into a grid of its own, unsorted, added
// into the shared one at the end: on a small grid two cores would otherwise keep taking the same
// cache lines from each other. Past it the grid is shared, each stripe under its own lock, which
// whole posters measure as fast or faster there: at 4096 on 8 threads 0.38 s shared against 0.41
// with a grid each, at 8192 on 4 threads 2.3 s against 2.7 (the grids' first touch and their
// adding up cost more than the locks), where on 2 and 4 threads at 4096 a grid each wins by a fifth.
constexpr std::int64_t PrivateGridsBytes = 256 << 20;
// Colours of the counts below this are worked out once per poster.
constexpr std::uint32_t ColorTableSize = 1 << 16;

inline bool UsesPrivateGrids(int size, int threads, std::int64_t cellBytes = 4)
{
    return threads > 1 && std::int64_t{threads} * size * size * cellBytes <= PrivateGridsBytes;
}

// The whole game's plan for a job, in fixed point (PosterStep.h).
struct PosterWholePlan;
void MakeWholeGamePlan(const PosterJob& job, PosterWholePlan& whole);
// Whether a trial of the job's game lands inside the poster at least once in a hundred steps.
bool WholeGameLandsInside(const PosterJob& job);

// Lowers the calling thread's priority only: on Linux a thread id is a process id to setpriority.
void LowerThreadPriority();

// The share of the progress bar the PNG takes, as a number of counted points.
std::int64_t PngCostInPoints(int size);
// The PNG's buffers: a row, the colour table, and the bands each thread deflates and holds.
std::int64_t PngMemoryBytes(int size, int threads);

// Whichever step of writing fails, opening, encoding or committing, the user reads the same; the
// caller puts the file's name in front, as the other exports' messages have it.
QString PosterWriteProblem(const QString& reason);
