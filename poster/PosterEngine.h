#pragma once
// The poster: the chaos game over a list of vertices played afresh on a size x size grid and
// painted into a PNG with the heat map's ramp. It takes everything as arguments and touches no
// program state, so the window, the command line and the benchmarks all call it alike.
//
// The same vertices, size, points and density give the same PNG byte for byte whatever the
// number of threads: a fixed number of chains with fixed seeds is shared out among the threads,
// and a cell's count is a sum, whatever order the threads add in.
#include "chaos/GameSlots.h"
#include "visualizer/ColourMaps.h"

#include <QRgb>
#include <QString>

class QIODevice;
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

constexpr int MinPosterSize = 16;
constexpr int MaxPosterSize = 16384;
constexpr std::int64_t MaxPosterPoints = 100'000'000'000; // about a quarter of an hour on two cores
constexpr int MaxPosterThreads = 64;
constexpr int PosterChains = 256;
// Steps each chain plays before it counts: by then its start is lost below 2^-32 of the width.
constexpr int PosterSkippedSteps = 64;
// Counts stop here instead of wrapping; the ramp takes 32-bit signed counts.
constexpr std::uint32_t PosterCountLimit = std::numeric_limits<std::int32_t>::max();
// Landings per poster pixel by default.
constexpr std::int64_t DefaultPointsPerPixel = 32;

enum class PosterDensity { Linear, Log };

// A vertex as placed on the 500 x 500 drawing area; listing one twice doubles its weight.
struct PosterVertex {
    int x;
    int y;
};

struct PosterJob {
    std::vector<PosterVertex> vertices;
    int size = 0;
    std::int64_t points = 0;
    PosterDensity density = PosterDensity::Linear;
    int threads = 1;
    // The game's options, as the window's Run takes them.
    int ratio = HalfwayRatio;
    VertexRule rule = VertexRule::Any;
    // Weights, ratios of their own, the table and maps: the game as ever unless chosen.
    GameSlots game;
    // The heat map unless chosen; by vertex, the counting also sums where each landing came from.
    PictureColours colours;
    // Workers at a lower priority, so that the window and a sweep in it go first.
    bool background = false;
};

// Called from the thread that called in, with the share of the whole job done (0..1).
using PosterProgress = std::function<void(double)>;

std::int64_t DefaultPosterPoints(int size);
// The memory a job needs, most of it the grid of counts (with their colour sums, by vertex).
std::int64_t PosterMemoryBytes(int size, int threads, bool byVertex = false);
// The memory the system can give without swapping (MemAvailable).
std::int64_t AvailableMemoryBytes();
// Empty when a poster of this size, points and threads can run; else why not, as one sentence
// for the user.
QString PosterLimitProblem(int size, std::int64_t points, int threads, std::int64_t availableBytes,
                           bool byVertex = false);
// Whether the job plays the whole game's step: weights, a table, maps or a ratio past 0.99.
bool PosterPlaysWholeGame(const PosterJob& job);
// The same for a whole job, its vertices too.
QString PosterJobProblem(const PosterJob& job, std::int64_t availableBytes);

// The counts of a poster, row-major (cell x + y * size), on pages the system gives zeroed.
class PosterGrid {
public:
    explicit PosterGrid(int size);
    ~PosterGrid();
    PosterGrid(const PosterGrid&) = delete;
    PosterGrid& operator=(const PosterGrid&) = delete;

    int size() const { return size_; }
    std::uint32_t* cells() { return cells_; }
    const std::uint32_t* cells() const { return cells_; }
    std::uint32_t at(int x, int y) const { return cells_[static_cast<std::size_t>(y) * size_ + x]; }
    std::uint32_t maxCount = 0;

private:
    int size_;
    std::size_t bytes_;
    std::uint32_t* cells_;
};

// A cell of a poster coloured by vertex as it is read: its count and the sums of its landings'
// wheel points in units of 1 / PosterWheelUnit, 48-bit integers. Sums of integers, exact and
// unbounded by the count's cap (1e11 landings of at most 1024 fit in 47 bits), so the order the
// threads add in changes nothing.
struct PosterColourCell {
    std::uint32_t count;
    std::uint32_t aLow;
    std::uint32_t bLow;
    std::int16_t aHigh;
    std::int16_t bHigh;

    std::int64_t sumA() const { return static_cast<std::int64_t>((std::uint64_t(std::int64_t{aHigh}) << 32) | aLow); }
    std::int64_t sumB() const { return static_cast<std::int64_t>((std::uint64_t(std::int64_t{bHigh}) << 32) | bLow); }
    void add(std::int64_t a, std::int64_t b)
    {
        const std::int64_t newA = sumA() + a, newB = sumB() + b;
        aLow = static_cast<std::uint32_t>(newA);
        aHigh = static_cast<std::int16_t>(newA >> 32);
        bLow = static_cast<std::uint32_t>(newB);
        bHigh = static_cast<std::int16_t>(newB >> 32);
    }
};
constexpr int PosterWheelUnit = 1024;

// The same cell as the counting keeps it, in two grids of 8 bytes a cell: the low parts, which
// every landing touches, so that the grid a landing misses in is twice a plain one's and not four
// times; and the high parts, which a landing touches only when a low part passes its range: a sum
// once in 512 landings at the most (a wheel point is at most 1024 units), the count once in 2^24.
// A sum is high * 2^20 + low, low signed, so that sums near nought, the commonest, carry least;
// the count is high * 2^24 + low, and saturates at PosterCountLimit as a plain count does.
struct PosterColourCount {
    // countLow in bits 0..23, aLow in 24..43, bLow in 44..63.
    std::uint64_t bits;
    std::uint32_t countLow() const { return static_cast<std::uint32_t>(bits & 0xFFFFFF); }
    std::int32_t aLow() const { return static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 20) >> 44); }
    std::int32_t bLow() const { return static_cast<std::int32_t>(static_cast<std::int64_t>(bits) >> 44); }
    void set(std::uint32_t countLow, std::int32_t aLow, std::int32_t bLow)
    {
        bits = countLow | (static_cast<std::uint64_t>(aLow) & 0xFFFFF) << 24 | static_cast<std::uint64_t>(bLow) << 44;
    }
};
static_assert(sizeof(PosterColourCount) == 8);
struct PosterColourCarry {
    // aHigh in bits 0..27, bHigh in 28..55 (2^47 units at the most, beyond 1e11 landings of 1024),
    // countHigh in 56..63.
    std::uint64_t bits;
    std::int32_t aHigh() const { return static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 36) >> 36); }
    std::int32_t bHigh() const { return static_cast<std::int32_t>(static_cast<std::int64_t>(bits << 8) >> 36); }
    std::uint32_t countHigh() const { return static_cast<std::uint32_t>(bits >> 56); }
    void set(std::uint32_t countHigh, std::int32_t aHigh, std::int32_t bHigh)
    {
        bits = (static_cast<std::uint64_t>(aHigh) & 0xFFFFFFF) | (static_cast<std::uint64_t>(bHigh) & 0xFFFFFFF) << 28
               | std::uint64_t{countHigh} << 56;
    }
};
static_assert(sizeof(PosterColourCarry) == 8);
constexpr int PosterColourSumLowBits = 20;
constexpr int PosterColourCountLowBits = 24;

// Counts a landing of wheel point (a, b), each part within ±PosterWheelUnit, into a cell. True when
// the count's low part carried, so that its low part alone no longer tells the count.
inline bool CountColourLanding(PosterColourCount& cell, PosterColourCarry& carry, std::int32_t a, std::int32_t b)
{
    constexpr std::int32_t sumLimit = 1 << (PosterColourSumLowBits - 1);
    constexpr std::uint32_t countLowMax = (std::uint32_t{1} << PosterColourCountLowBits) - 1;
    std::int32_t newA = cell.aLow() + a, newB = cell.bLow() + b;
    const std::uint32_t count = cell.countLow();
    std::uint32_t newCount = count + 1;
    bool carried = false;
    if (newA < -sumLimit || newA >= sumLimit || newB < -sumLimit || newB >= sumLimit || count == countLowMax)
        [[unlikely]] {
        const std::int32_t carryA = newA < -sumLimit ? -1 : newA >= sumLimit ? 1 : 0;
        const std::int32_t carryB = newB < -sumLimit ? -1 : newB >= sumLimit ? 1 : 0;
        newA -= carryA * (2 * sumLimit);
        newB -= carryB * (2 * sumLimit);
        std::uint32_t countHigh = carry.countHigh();
        if (count == countLowMax) {
            carried = true;
            // The count stops at the cap, as a plain count does; the sums go on.
            if ((std::uint64_t{countHigh} << PosterColourCountLowBits) + countLowMax < PosterCountLimit) {
                ++countHigh;
                newCount = 0;
            } else {
                newCount = count;
            }
        }
        carry.set(countHigh, carry.aHigh() + carryA, carry.bHigh() + carryB);
    }
    cell.set(newCount, newA, newB);
    return carried;
}

// A cell's count and sums put together from its two parts.
inline PosterColourCell ColourCellOf(const PosterColourCount& low, const PosterColourCarry& high)
{
    PosterColourCell cell{(high.countHigh() << PosterColourCountLowBits) + low.countLow(), 0, 0, 0, 0};
    cell.add(std::int64_t{high.aHigh()} * (std::int64_t{1} << PosterColourSumLowBits) + low.aLow(),
             std::int64_t{high.bHigh()} * (std::int64_t{1} << PosterColourSumLowBits) + low.bLow());
    return cell;
}

// The same parts from a cell's count (at most PosterCountLimit) and sums.
inline void SplitColourCell(const PosterColourCell& cell, PosterColourCount& low, PosterColourCarry& high)
{
    constexpr std::int64_t sumLow = std::int64_t{1} << PosterColourSumLowBits;
    // The low part is the sum's low bits read as signed; what is left is a multiple of 2^20.
    const auto lowOf = [](std::int64_t sum) {
        const std::int64_t bits = sum & (sumLow - 1);
        return static_cast<std::int32_t>(bits >= sumLow / 2 ? bits - sumLow : bits);
    };
    const std::int64_t a = cell.sumA(), b = cell.sumB();
    low.set(cell.count & ((std::uint32_t{1} << PosterColourCountLowBits) - 1), lowOf(a), lowOf(b));
    high.set(cell.count >> PosterColourCountLowBits, static_cast<std::int32_t>((a - lowOf(a)) / sumLow),
             static_cast<std::int32_t>((b - lowOf(b)) / sumLow));
}

// The cells of a poster coloured by vertex, row-major, on pages the system gives zeroed.
class PosterColourGrid {
public:
    explicit PosterColourGrid(int size);
    ~PosterColourGrid();
    PosterColourGrid(const PosterColourGrid&) = delete;
    PosterColourGrid& operator=(const PosterColourGrid&) = delete;

    int size() const { return size_; }
    PosterColourCount* counts() { return counts_; }
    const PosterColourCount* counts() const { return counts_; }
    PosterColourCarry* carries() { return carries_; }
    const PosterColourCarry* carries() const { return carries_; }
    PosterColourCell at(int x, int y) const { return cell(static_cast<std::size_t>(y) * size_ + x); }
    PosterColourCell cell(std::size_t index) const { return ColourCellOf(counts_[index], carries_[index]); }
    std::uint32_t maxCount = 0;

private:
    int size_;
    std::size_t cells_;
    PosterColourCount* counts_;
    PosterColourCarry* carries_;
};

// Plays the job's points into the grid, of the job's size; false when cancelled. Progress goes
// from 0 to `share`. A job that PosterJobProblem refuses (memory aside) throws invalid_argument.
bool CountPosterPoints(const PosterJob& job, PosterGrid& grid, const std::atomic<bool>& cancel,
                       const PosterProgress& progress = {}, double share = 1.0);
// The same, each landing also adding its wheel point: the vertex it jumped toward moves it, by the
// jump's ratio, toward that vertex's point of the wheel (VertexWheelPoint).
bool CountPosterPoints(const PosterJob& job, PosterColourGrid& grid, const std::atomic<bool>& cancel,
                       const PosterProgress& progress = {}, double share = 1.0);

// The colour of a cell: the ramp scaled to the densest cell (linear), or driven by
// log(1 + count) / log(1 + max).
QRgb PosterColor(std::uint32_t count, std::uint32_t max, PosterDensity density);
// A cell's share of the densest (linear), or log(1 + count) / log(1 + max): 0..1.
double PosterShare(std::uint32_t count, std::uint32_t max, PosterDensity density);
// The colour of a cell in a palette (heat: PosterColor's), brightness raised to 1/gamma.
QRgb PosterColor(std::uint32_t count, std::uint32_t max, PosterDensity density, const PictureColours& colours);
// The colour of a cell coloured by vertex: its mean wheel point at the brightness of its density.
QRgb PosterVertexColor(const PosterColourCell& cell, std::uint32_t max, PosterDensity density, int gamma);

// A failure comes back as PosterOutcome::Failed (or false) with `error` set to one sentence that
// names no file: whoever shows it names the file, once.

// Writes the grid as an RGB PNG through a temporary file renamed into place at the end; a
// cancelled or failed write leaves no file. Progress goes from `from` to 1. A big picture is
// deflated on `threads` threads, into the same bytes whatever their number.
bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const QString& file, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress = {}, double from = 0.0, int threads = 1);

// The same into `out`, which the caller commits. False with `error` empty when cancelled.
bool WritePosterPng(const PosterGrid& grid, PosterDensity density, QIODevice& out, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress = {}, double from = 0.0, int threads = 1);
// The same in a palette.
bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const PictureColours& colours, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress = {},
                    double from = 0.0, int threads = 1);
// The same coloured by vertex.
bool WritePosterPng(const PosterColourGrid& grid, PosterDensity density, int gamma, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress = {},
                    double from = 0.0, int threads = 1);

enum class PosterOutcome { Written, Cancelled, Failed };

// The whole job into `out`, which the caller commits: its limits checked before any work, the
// counting, then the PNG (at the workers' lower priority for a background job).
PosterOutcome RenderPoster(const PosterJob& job, QIODevice& out, const std::atomic<bool>& cancel,
                           const PosterProgress& progress, QString* error);
// The same into `file`, which appears whole or not at all.
PosterOutcome RenderPoster(const PosterJob& job, const QString& file, const std::atomic<bool>& cancel,
                           const PosterProgress& progress, QString* error);
