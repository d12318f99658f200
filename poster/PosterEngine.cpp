/*
 * Renders a poster by playing random chains of steps towards the vertices, counting how often each
 * pixel is hit, and writing the counts as colours in a PNG. RenderPoster checks the job, makes a
 * PosterGrid, has CountPosterPoints fill it with several threads, and passes it to WritePosterPng.
 * Counting must be complete before encoding starts, because the colours are scaled by the highest
 * count. A chain's number alone gives its seed and its share of the points, so it does not matter
 * which worker plays it. The cancel flag is looked at between batches and between groups of rows,
 * and one progress fraction covers both phases.
 */
#include "poster/PosterEngine.h"

#include "poster/PosterStep.h"
#include "visualizer/DensityRamp.h"

#include "platform/files/FileCommit.h"

#include <QFileInfo>
#include <QIODevice>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <png.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Steps a chain plays between two countings: big enough that sorting pays, small enough that a
// batch stays in the core's own cache and a cancel is seen within a millisecond.
constexpr int BatchSteps = 1 << 14;
// How far ahead of its increment a cell is fetched.
constexpr int PrefetchDistance = 32;
// A batch is sorted into at most this many runs of neighbouring cells before it is counted.
constexpr int MaxBuckets = 1024;
// The grid is shared; each stripe of it is counted into under its own lock.
constexpr int LockStripes = 64;
// Up to this many bytes of grids in all, each thread counts into a grid of its own, added into the
// shared one at the end: on a small grid two cores would otherwise keep taking the same cache
// lines from each other.
constexpr std::int64_t PrivateGridsBytes = 256 << 20;
// Colours of the counts below this are worked out once per poster.
constexpr std::uint32_t ColorTableSize = 1 << 16;
// zlib's fastest level: a poster is mostly long runs of black, which every level packs alike.
constexpr int PngCompressionLevel = 1;
// The share of the progress bar the PNG takes, in counted points per pixel written.
constexpr double PngCostInPointsPerPixel = 1.5;

// For 4096 x 4096 a grid takes 64 MiB, so four threads come to exactly 256 MiB and get private
// grids, while five share one. PosterMemoryBytes asks the same question, so its estimate matches
// what the workers allocate.
bool UsesPrivateGrids(int size, int threads)
{
    return threads > 1 && std::int64_t{threads} * size * size * 4 <= PrivateGridsBytes;
}

// Lowers the calling thread's priority only: on Linux a thread id is a process id to setpriority.
void LowerThreadPriority()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

// What the workers of one CountPosterPoints call share. It lives in that call's frame, which joins
// the workers before it ends. The plain fields are set before the first thread starts and just
// read afterwards; later changes go through the atomics, or into the grid under a stripe's lock.
struct SharedCounting {
    SharedCounting(const PosterJob& j, PosterGrid& g, const std::atomic<bool>& c)
        : job(j)
        , grid(g)
        , cancel(c)
    {
    }
    const PosterJob& job;
    PosterGrid& grid;
    const std::atomic<bool>& cancel;
    std::uint32_t vertexX[PosterMaxVertices] = {};
    std::uint32_t vertexY[PosterMaxVertices] = {};
    std::uint32_t vertexCount = 0;
    // For each previous vertex, the list of vertices that may follow it, with one more row for the
    // first step.
    PosterRuleTable rules = {};
    std::int64_t ratio = PosterRatio(HalfwayRatio);
    int shift = 0; // a cell's bucket is its index shifted right by this
    int buckets = 1;
    bool privateGrids = false;
    // Set when not every worker could be started: the started ones stop too.
    std::atomic<bool> abandon{false};
    // An exception must not leave a thread's function, so a worker records the failure here and
    // the calling thread throws std::bad_alloc after the join.
    std::atomic<bool> outOfMemory{false};
    // Workers draw chain numbers from this counter until they run out, so a faster worker simply
    // plays more chains and no chain is played twice.
    std::atomic<int> nextChain{0};
    // Feeds the progress display; the result does not depend on it.
    std::atomic<std::int64_t> counted{0};
    std::atomic<std::uint32_t> max{0};
    std::mutex stripes[LockStripes];
};

// The remainder goes one point each to the first chains: with a remainder of 3, chains 0, 1 and 2
// play one point more. The shares add up to exactly the points asked for.
std::int64_t ChainPoints(std::int64_t points, int chain)
{
    return points / PosterChains + (chain < points % PosterChains ? 1 : 0);
}

// A worker's whole run: draw a chain, play it in batches, sort each batch by grid region, then
// count it. The two flags are template parameters so that the innermost step carries no test for
// them; CountPosterPoints picks the variant once.
template <bool Halfway, bool Ruled>
void CountChains(SharedCounting& shared, int worker)
{
    const auto size = static_cast<std::uint32_t>(shared.grid.size());
    std::optional<PosterGrid> own;
    if (shared.privateGrids) {
        try {
            own.emplace(shared.grid.size());
        } catch (const std::bad_alloc&) {
            // Setting abandon as well makes the other workers stop, as their counts are of no use
            // without this one's.
            shared.outOfMemory = true;
            shared.abandon = true;
            return;
        }
    }
    std::uint32_t* const cells = own ? own->cells() : shared.grid.cells();
    // Sorted cells carry a tail of valid indices so the prefetch may read past a batch's end.
    std::vector<std::uint32_t> batch(BatchSteps);
    std::vector<std::uint32_t> sorted(BatchSteps + PrefetchDistance, 0);
    // One entry more than there are buckets, so that the end of the last bucket can be read like
    // the start of a next one.
    std::vector<int> bucketStart(static_cast<std::size_t>(shared.buckets) + 1);
    std::vector<int> bucketFill(static_cast<std::size_t>(shared.buckets));
    std::uint32_t localMax = 0;
    // With 4 threads the workers begin at stripes 0, 16, 32 and 48.
    const int firstStripe = worker * LockStripes / std::max(1, shared.job.threads);

    const auto stopped = [&shared] { return shared.cancel || shared.abandon; };
    for (int chain = shared.nextChain++; chain < PosterChains && !stopped(); chain = shared.nextChain++) {
        const std::uint64_t seed = PosterChainSeed(static_cast<std::uint64_t>(chain));
        // Vertex indices end at vertexCount - 1, so vertexCount itself stands for no previous
        // vertex and selects the last row of the rule table.
        PosterChainState state{seed, static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               shared.vertexCount};
        const auto step = [&shared, &state] {
            PosterGameStep<Halfway, Ruled>(state, shared.vertexX, shared.vertexY, shared.vertexCount, shared.rules,
                                           shared.ratio);
        };
        // The starting point is arbitrary and may lie off the figure, so the first steps are
        // played without being counted.
        for (int skipped = 0; skipped < PosterSkippedSteps; ++skipped)
            step();

        for (std::int64_t left = ChainPoints(shared.job.points, chain); left > 0 && !stopped();) {
            const int n = static_cast<int>(std::min<std::int64_t>(left, BatchSteps));
            // A counting sort by bucket: the increments then walk the grid in address order, a
            // few neighbouring pages at a time, instead of jumping all over it.
            std::fill(bucketFill.begin(), bucketFill.end(), 0);
            for (int i = 0; i < n; ++i) {
                step();
                // Cells are numbered row by row in 32 bits, so size times size must stay within
                // that range.
                const std::uint32_t cell = PosterPixel(state.y, size) * size + PosterPixel(state.x, size);
                batch[i] = cell;
                ++bucketFill[cell >> shared.shift];
            }
            // Running sums turn the bucket sizes into start positions: sizes 3, 0, 2 give starts
            // 0, 3, 3 and the end 5. bucketFill then becomes the next free position in each
            // bucket.
            int position = 0;
            for (int b = 0; b < shared.buckets; ++b) {
                bucketStart[b] = position;
                position += bucketFill[b];
                bucketFill[b] = bucketStart[b];
            }
            bucketStart[shared.buckets] = position;
            for (int i = 0; i < n; ++i)
                sorted[bucketFill[batch[i] >> shared.shift]++] = batch[i];

            // Each worker starts at its own stripe so that two rarely wait for the same lock.
            for (int k = 0; k < LockStripes; ++k) {
                const int stripe = (firstStripe + k) % LockStripes;
                // Stripes are made of whole buckets, 16 each when there are 1024, so a given cell
                // is guarded by the same lock in all workers.
                const int from = bucketStart[stripe * shared.buckets / LockStripes];
                const int to = bucketStart[(stripe + 1) * shared.buckets / LockStripes];
                if (from == to)
                    continue;
                // The lock is left untaken for a private grid, which no other thread can reach.
                std::unique_lock lock(shared.stripes[stripe], std::defer_lock);
                if (!own)
                    lock.lock();
                for (int i = from; i < to; ++i) {
                    __builtin_prefetch(cells + sorted[i + PrefetchDistance], 1);
                    std::uint32_t& count = cells[sorted[i]];
                    // Adds 0 or 1, so a cell that has reached PosterCountLimit stays there instead
                    // of wrapping round to a low count.
                    const std::uint32_t raised = count + (count < PosterCountLimit ? 1u : 0u);
                    count = raised;
                    localMax = std::max(localMax, raised);
                }
            }
            left -= n;
            shared.counted += n;
        }
    }
    // After a stop the private counts are dropped, since the caller discards the grid anyway.
    if (own && !stopped()) {
        // Sums saturate as the counts did, so the order the threads add in changes nothing.
        const std::size_t cellCount = std::size_t{size} * size;
        for (int k = 0; k < LockStripes; ++k) {
            const int stripe = (firstStripe + k) % LockStripes;
            // These stripes divide cells, not buckets, so their borders can differ from those used
            // in counting. That is harmless because with private grids this merge alone writes to
            // the shared one. Each stripe ends where the next begins, so no cell is missed or
            // added twice.
            const std::size_t from = cellCount * stripe / LockStripes, to = cellCount * (stripe + 1) / LockStripes;
            std::uint32_t* const sharedCells = shared.grid.cells();
            const std::lock_guard lock(shared.stripes[stripe]);
            for (std::size_t i = from; i < to; ++i) {
                // Added in 64 bits so that the sum cannot wrap before it is limited.
                const std::uint64_t sum = std::uint64_t{sharedCells[i]} + own->cells()[i];
                sharedCells[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, PosterCountLimit));
            }
        }
        localMax = 0; // the maximum of the sums is found once all are in
    }
    // Raises the shared maximum without a lock. A failed exchange reloads seen with the current
    // value, so the loop ends once this worker's maximum is stored or a value at least as high is
    // there.
    std::uint32_t seen = shared.max.load();
    while (seen < localMax && !shared.max.compare_exchange_weak(seen, localMax)) {
    }
}

// Expresses the encoding in the unit of counting, so both fit on one progress bar: 4096 x 4096
// costs as much as 25,165,824 points.
std::int64_t PngCostInPoints(int size)
{
    return static_cast<std::int64_t>(PngCostInPointsPerPixel * static_cast<double>(size) * size);
}

// The state behind libpng's write callback. The flag lets WritePosterPng tell a device error,
// which has its own text, from an error of the encoder.
struct PngTarget {
    QIODevice* file;
    bool failed;
};

void WritePngData(png_structp png, png_bytep data, png_size_t length)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (target->file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length))
        != static_cast<qint64>(length)) {
        // Must be set before png_error, which does not return: it ends in the long jump of
        // PngError.
        target->failed = true;
        png_error(png, "write failed");
    }
}

// A function is needed even with nothing to do, because given a null one libpng falls back to a
// flush that takes the io pointer for a FILE.
void FlushPngData(png_structp) {}

// Replaces libpng's own handler, which would print the warning to stderr.
void PngWarning(png_structp, png_const_charp) {}

// libpng requires that an error handler does not return. The message is dropped, and the caller
// reports a text of its own.
void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Everything WritePngRows needs, as plain pointers and numbers. The owners of the memory stay in
// WritePosterPng, outside the frame that a long jump may cut short.
struct PngRows {
    const PosterGrid* grid;
    const QRgb* table;
    std::uint32_t tableSize;
    std::uint32_t max;
    PosterDensity density;
    png_bytep row;
    const std::atomic<bool>* cancel;
    const PosterProgress* progress;
    double from;
};

// libpng reports errors by a long jump back here; nothing in this frame has a destructor.
// Returns 1 when written, 0 when cancelled, -1 on an error.
int WritePngRows(png_structp png, png_infop info, const PngRows& rows)
{
    // Set before the calls below, since an error in any of them lands here a second time with a
    // value other than zero.
    if (setjmp(png_jmpbuf(png)))
        return -1;
    const int size = rows.grid->size();
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, PngCompressionLevel);
    // Rows go to the compressor unfiltered, which saves the work of trying filters on data that is
    // mostly runs of one colour.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        // True for every 64th row, starting with row 0, to keep the cancel test and the progress
        // call cheap. With from at 0.9, the middle row reports 0.95.
        if ((y & 63) == 0) {
            if (*rows.cancel)
                return 0;
            if (*rows.progress)
                (*rows.progress)(rows.from + (1.0 - rows.from) * y / size);
        }
        // Widened before multiplying, so the offset does not overflow an int on a big poster.
        const std::uint32_t* counts = rows.grid->cells() + static_cast<std::size_t>(y) * size;
        png_bytep out = rows.row;
        for (int x = 0; x < size; ++x) {
            const std::uint32_t count = counts[x];
            // Counts past the table are worked out here with the same maximum and density that
            // filled it, so both ways give the same colour.
            const QRgb colour = count < rows.tableSize ? rows.table[count] : PosterColor(count, rows.max, rows.density);
            out[0] = static_cast<png_byte>(qRed(colour));
            out[1] = static_cast<png_byte>(qGreen(colour));
            out[2] = static_cast<png_byte>(qBlue(colour));
            out += 3;
        }
        png_write_row(png, rows.row);
    }
    png_write_end(png, info);
    return 1;
}

// Decimal gigabytes with one digit after the point: 1,500,000,000 bytes read "1.5".
QString Gigabytes(std::int64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e9, 'f', 1);
}

// Whichever step of writing fails, opening, encoding or committing, the user reads the same.
QString PosterWriteProblem(const QString& file, const QString& reason)
{
    return QStringLiteral("Cannot write %1: %2.").arg(QFileInfo(file).fileName(), reason);
}

} // namespace

// Follows the area, so twice the size asks for four times the points.
std::int64_t DefaultPosterPoints(int size)
{
    return DefaultPointsPerPixel * size * size;
}

// An estimate of the peak that keeps in step with the buffers allocated in CountChains and
// WritePosterPng; a change there belongs here too. For 4096 x 4096 with 4 threads, five grids of
// 67,108,864 bytes plus the buffers and the slack come to 405,582,336 bytes, shown as 0.4 GB.
std::int64_t PosterMemoryBytes(int size, int threads)
{
    const std::int64_t grid = std::int64_t{size} * size * 4;
    const std::int64_t perThread = (2 * BatchSteps + PrefetchDistance) * 4 + 2 * MaxBuckets * 4 + (256 << 10)
                                   + (UsesPrivateGrids(size, threads) ? grid : 0);
    const std::int64_t png = std::int64_t{size} * 3 + ColorTableSize * 4 + (1 << 20);
    // Room for the program itself and the library's own buffers.
    constexpr std::int64_t slack = 64 << 20;
    return grid + threads * perThread + png + slack;
}

std::int64_t AvailableMemoryBytes()
{
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        // Stays at -1 when the line is not found, which leads to the fallback below.
        long long kilobytes = -1;
        while (std::fgets(line, sizeof line, meminfo))
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1)
                break;
        std::fclose(meminfo);
        if (kilobytes >= 0)
            return kilobytes * 1024;
    }
    // Counts just the free pages, whereas MemAvailable also includes cache that the kernel can
    // give back, so this figure tends to be lower.
    return static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

// Returns an empty string when nothing is wrong. The ranges are tested first, so the memory
// estimate is worked out from a size and a thread count already known to be within bounds.
QString PosterLimitProblem(int size, std::int64_t points, int threads, std::int64_t availableBytes)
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
    const std::int64_t needed = PosterMemoryBytes(size, threads);
    if (needed > availableBytes)
        return QStringLiteral("A %1 x %1 poster needs about %2 GB of memory, but only %3 GB is available.")
            .arg(size)
            .arg(Gigabytes(needed), Gigabytes(availableBytes));
    return {};
}

// Reports the first problem found, or an empty string. The number of vertices is settled before
// the rule is checked against it, and the memory comes last.
QString PosterJobProblem(const PosterJob& job, std::int64_t availableBytes)
{
    if (job.vertices.empty())
        return QStringLiteral("There is no vertex to draw: place at least one on the drawing area first.");
    // The vertex arrays in SharedCounting have this fixed length, so more vertices would be
    // written past their end.
    if (job.vertices.size() > PosterMaxVertices)
        return QStringLiteral("A poster takes at most %1 vertices, not %2.").arg(PosterMaxVertices).arg(job.vertices.size());
    if (job.ratio < MinJumpRatio || job.ratio > MaxJumpRatio)
        return QStringLiteral("The ratio must be from 0.01 to 0.99, not %1.").arg(static_cast<double>(job.ratio) / RatioScale);
    const QString ruleProblem = VertexRuleProblem(job.rule, static_cast<int>(job.vertices.size()));
    if (!ruleProblem.isEmpty())
        return ruleProblem + QLatin1Char('.');
    for (const PosterVertex& v : job.vertices)
        if (v.x < 0 || v.x > 499 || v.y < 0 || v.y > 499)
            return QStringLiteral("The vertex (%1, %2) lies outside the drawing area.").arg(v.x).arg(v.y);
    return PosterLimitProblem(job.size, job.points, job.threads, availableBytes);
}

PosterGrid::PosterGrid(int size)
    : size_(size)
    , bytes_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * sizeof(std::uint32_t))
{
    // Anonymous pages come zeroed and cost nothing until touched; huge pages spare the page
    // tables a miss on every landing in a big grid.
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure by this value, not by null. Throwing std::bad_alloc lets callers handle
    // it like any other failed allocation.
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // A hint whose result is not looked at: the grid works the same with ordinary pages.
    madvise(memory, bytes_, MADV_HUGEPAGE);
    cells_ = static_cast<std::uint32_t*>(memory);
}

PosterGrid::~PosterGrid()
{
    munmap(cells_, bytes_);
}

// Blocks until the workers are done, calling progress from the calling thread with values scaled
// by share. Counts are added to what the grid already holds, so it should be a new one. Returns
// false when cancelled, and the grid then holds an incomplete count.
bool CountPosterPoints(const PosterJob& job, PosterGrid& grid, const std::atomic<bool>& cancel,
                       const PosterProgress& progress, double share)
{
    // Memory aside, a job RenderPoster would refuse is a caller's mistake here.
    const QString problem = PosterJobProblem(job, std::numeric_limits<std::int64_t>::max());
    if (!problem.isEmpty() || grid.size() != job.size)
        throw std::invalid_argument(problem.isEmpty() ? "the grid is not the job's size" : problem.toStdString());
    SharedCounting shared(job, grid, cancel);
    shared.vertexCount = static_cast<std::uint32_t>(job.vertices.size());
    for (std::size_t i = 0; i < job.vertices.size(); ++i) {
        shared.vertexX[i] = PosterCoordinate(job.vertices[i].x);
        shared.vertexY[i] = PosterCoordinate(job.vertices[i].y);
    }
    const int count = static_cast<int>(job.vertices.size());
    for (int previous = 0; previous <= count; ++previous) {
        // The last row is the first step's, when no vertex was chosen yet.
        std::uint32_t& allowed = shared.rules.allowedCount[previous];
        for (int next = 0; next < count; ++next)
            if (VertexAllowed(job.rule, previous == count ? -1 : previous, next, count))
                shared.rules.allowed[previous][allowed++] = static_cast<std::uint8_t>(next);
    }
    shared.ratio = PosterRatio(job.ratio);
    const bool halfway = job.ratio == HalfwayRatio;
    const bool ruled = job.rule != VertexRule::Any;
    void (*const countChains)(SharedCounting&, int) = halfway ? (ruled ? CountChains<true, true> : CountChains<true, false>)
                                                              : (ruled ? CountChains<false, true> : CountChains<false, false>);
    const std::uint64_t cellCount = std::uint64_t{static_cast<std::uint32_t>(grid.size())} * grid.size();
    // Finds the smallest shift that leaves at most MaxBuckets buckets. For 4096 x 4096 the last
    // cell is 16,777,215, which gives 1023 at a shift of 14: 1024 buckets of 16,384 cells, or four
    // rows each.
    while ((cellCount - 1) >> shared.shift >= static_cast<std::uint64_t>(MaxBuckets))
        ++shared.shift;
    shared.buckets = static_cast<int>(((cellCount - 1) >> shared.shift) + 1);
    shared.privateGrids = UsesPrivateGrids(job.size, job.threads);

    std::mutex doneLock;
    std::condition_variable doneSignal;
    int running = job.threads;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(job.threads));
    try {
        for (int t = 0; t < job.threads; ++t)
            workers.emplace_back([&, t] {
                // Done inside the worker because the priority belongs to the calling thread.
                if (job.background)
                    LowerThreadPriority();
                countChains(shared, t);
                const std::lock_guard lock(doneLock);
                --running;
                doneSignal.notify_one();
            });
    } catch (const std::system_error&) {
        // The threads already started use this frame's variables, and destroying a joinable
        // std::thread ends the program, so they are stopped and joined before the exception goes
        // on.
        shared.abandon = true;
        for (std::thread& worker : workers)
            worker.join();
        throw;
    }
    {
        std::unique_lock lock(doneLock);
        while (!doneSignal.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; }))
            if (progress) {
                // Released during the callback, so that a worker that is finishing need not wait
                // for it.
                lock.unlock();
                progress(share * static_cast<double>(shared.counted.load()) / static_cast<double>(job.points));
                lock.lock();
            }
    }
    // A running count of zero says the work is done, but the threads must still be joined before
    // their objects are destroyed.
    for (std::thread& worker : workers)
        worker.join();
    if (shared.outOfMemory)
        throw std::bad_alloc();
    grid.maxCount = shared.max.load();
    // The highest count of each private grid says nothing about the sums: 3 in one and 4 in
    // another make 7 for the same cell. So the merged grid is searched as a whole.
    if (shared.privateGrids && !cancel) {
        const std::uint32_t* const cells = grid.cells();
        grid.maxCount = *std::max_element(cells, cells + std::size_t{static_cast<std::uint32_t>(job.size)} * job.size);
    }
    return !cancel;
}

QRgb PosterColor(std::uint32_t count, std::uint32_t max, PosterDensity density)
{
    // At least 1, so an empty grid causes no division by zero in the shares below.
    max = std::clamp<std::uint32_t>(max, 1, PosterCountLimit);
    count = std::min(count, max);
    if (density == PosterDensity::Linear)
        return DensityColor(static_cast<std::int32_t>(count), static_cast<std::int32_t>(max));
    // x / x is exactly 1 in floating point, so the densest cell reaches the ramp's white end.
    const double share = DensityLogShare(static_cast<std::int32_t>(count), static_cast<std::int32_t>(max));
    // The logarithmic share becomes a position on a ramp of RampLength steps: a share of 0.5 lands
    // halfway. The upper bound catches a product rounded above the end.
    const auto position = std::min<std::int64_t>(static_cast<std::int64_t>(share * RampLength), RampLength);
    return DensityColor(static_cast<std::int32_t>(position), static_cast<std::int32_t>(RampLength));
}

// On false an error text means failure, while an untouched one means cancelled; RenderPoster
// relies on this difference.
bool WritePosterPng(const PosterGrid& grid, PosterDensity density, QIODevice& out, const QString& name,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress, double from)
{
    const std::uint32_t max = std::max<std::uint32_t>(grid.maxCount, 1);
    // One entry for each count from 0 to max, up to the limit: a maximum of 500 needs 501 entries.
    const std::uint32_t tableSize = std::min<std::uint32_t>(max + 1, ColorTableSize);
    std::vector<QRgb> table(tableSize);
    for (std::uint32_t count = 0; count < tableSize; ++count)
        table[count] = PosterColor(count, max, density);
    std::vector<png_byte> row(static_cast<std::size_t>(grid.size()) * 3);

    const auto fail = [&](const QString& reason) {
        if (error)
            *error = PosterWriteProblem(name, reason);
        return false;
    };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, since info is null too when png is. The destroy call accepts
    // a null png.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return fail(QStringLiteral("out of memory"));
    }
    PngTarget target{&out, false};
    png_set_write_fn(png, &target, WritePngData, FlushPngData);
    const PngRows rows{&grid, table.data(), tableSize, max, density, row.data(), &cancel, &progress, from};
    const int written = WritePngRows(png, info, rows);
    // Reached on success, cancel and error alike, because WritePngRows turns the long jump into a
    // return value.
    png_destroy_write_struct(&png, &info);

    if (written == 0)
        return false;
    // A device error is preferred to the general text, as it names the actual cause.
    if (written < 0 || target.failed)
        return fail(target.failed ? out.errorString() : QStringLiteral("the PNG encoder failed"));
    return true;
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const QString& file, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress, double from)
{
    platform::PendingFile out(file);
    if (!out.open()) {
        if (error)
            *error = PosterWriteProblem(file, out.errorString());
        return false;
    }
    if (!WritePosterPng(grid, density, out.device(), file, cancel, error, progress, from))
        return false;
    // Committed after the last byte is written; the returns above leave the pending file
    // uncommitted.
    if (!out.commit()) {
        if (error)
            *error = PosterWriteProblem(file, out.errorString());
        return false;
    }
    if (progress)
        progress(1.0);
    return true;
}

// Turns the results and exceptions of both phases into one outcome. The caller commits the
// device's contents, so this overload does not report 1.0.
PosterOutcome RenderPoster(const PosterJob& job, QIODevice& out, const QString& name, const std::atomic<bool>& cancel,
                           const PosterProgress& progress, QString* error)
{
    const QString problem = PosterJobProblem(job, AvailableMemoryBytes());
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return PosterOutcome::Failed;
    }
    try {
        PosterGrid grid(job.size);
        const double points = static_cast<double>(job.points);
        // The part of the bar that counting takes: 500,000,000 points at 4096 x 4096 give about
        // 0.95, which leaves 0.05 for the PNG.
        const double countShare = points / (points + static_cast<double>(PngCostInPoints(job.size)));
        if (!CountPosterPoints(job, grid, cancel, progress, countShare))
            return PosterOutcome::Cancelled;
        QString writeError;
        // This affects the calling thread itself and is not undone here, so a background job
        // belongs on a thread of its own.
        if (job.background)
            LowerThreadPriority();   // the encoding too goes after the window and a sweep
        if (WritePosterPng(grid, job.density, out, name, cancel, &writeError, progress, countShare))
            return PosterOutcome::Written;
        // No text means WritePosterPng stopped because of the cancel flag.
        if (writeError.isEmpty())
            return PosterOutcome::Cancelled;
        if (error)
            *error = writeError;
        return PosterOutcome::Failed;
    } catch (const std::bad_alloc&) {
        // Covers the grid made above as well as a private grid that a worker could not get, which
        // CountPosterPoints reports by the same exception.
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
    // Opened before the long count, so a place that cannot be written to is reported at once.
    if (!out.open()) {
        if (error)
            *error = PosterWriteProblem(file, out.errorString());
        return PosterOutcome::Failed;
    }
    const PosterOutcome outcome = RenderPoster(job, out.device(), file, cancel, progress, error);
    // A cancelled or failed render returns without a commit.
    if (outcome != PosterOutcome::Written)
        return outcome;
    if (!out.commit()) {
        if (error)
            *error = PosterWriteProblem(file, out.errorString());
        return PosterOutcome::Failed;
    }
    // Reported after the commit, so a full bar means the file is in place.
    if (progress)
        progress(1.0);
    return PosterOutcome::Written;
}
