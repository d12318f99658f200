// The counting: a fixed set of chains shared out among the threads, each chain's landings sorted
// by where they fall and added into the grid.
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The grid is shared; each stripe of it is counted into under its own lock.
constexpr int LockStripes = 64;

// What a grid of counts and a grid coloured by vertex do differently; the counting is the same.
struct PlainCells {
    using Grid = PosterGrid;
    using Cell = std::uint32_t;
    using Landing = std::uint32_t;   // the cell's index
    static std::uint32_t Index(Landing landing) { return landing; }
    static std::uint32_t& Count(Cell& cell) { return cell; }
    static void Add(Cell&, Landing) {}
    static void Merge(Cell& into, const Cell& from)
    {
        const std::uint64_t sum = std::uint64_t{into} + from;
        into = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, PosterCountLimit));
    }
    static std::uint32_t CountOf(const Cell& cell) { return cell; }
    static constexpr std::int64_t UnsortedGridBytes = std::numeric_limits<std::int64_t>::max();
};

struct VertexCells {
    using Grid = PosterColourGrid;
    using Cell = PosterColourCell;
    struct Landing {
        std::uint32_t cell;
        std::int16_t a;   // the wheel point, in units of 1 / PosterWheelUnit
        std::int16_t b;
    };
    static std::uint32_t Index(const Landing& landing) { return landing.cell; }
    static std::uint32_t& Count(Cell& cell) { return cell.count; }
    static void Add(Cell& cell, const Landing& landing) { cell.add(landing.a, landing.b); }
    static void Merge(Cell& into, const Cell& from)
    {
        PlainCells::Merge(into.count, from.count);
        into.add(from.sumA(), from.sumB());
    }
    static std::uint32_t CountOf(const Cell& cell) { return cell.count; }
    static constexpr std::int64_t UnsortedGridBytes = UnsortedColourGridBytes;
};

template <typename Cells>
struct SharedCounting {
    using Grid = typename Cells::Grid;
    SharedCounting(const PosterJob& j, Grid& g, const std::atomic<bool>& c)
        : job(j)
        , grid(g)
        , cancel(c)
    {
    }
    const PosterJob& job;
    Grid& grid;
    const std::atomic<bool>& cancel;
    std::uint32_t vertexX[PosterMaxVertices] = {};
    std::uint32_t vertexY[PosterMaxVertices] = {};
    std::uint32_t vertexCount = 0;
    // Each vertex's point of the colour wheel, in units of 2^-PosterWheelShift.
    std::int32_t wheelA[PosterMaxVertices] = {};
    std::int32_t wheelB[PosterMaxVertices] = {};
    PosterRuleTable rules = {};
    std::int64_t ratio = PosterRatio(HalfwayRatio);
    int shift = 0; // a cell's bucket is its index shifted right by this
    int buckets = 1;
    bool privateGrids = false;
    // Set when not every worker could be started: the started ones stop too.
    std::atomic<bool> abandon{false};
    std::atomic<bool> outOfMemory{false};
    std::atomic<int> nextChain{0};
    std::atomic<std::int64_t> counted{0};
    std::atomic<std::uint32_t> max{0};
    std::mutex stripes[LockStripes];
};

std::int64_t ChainPoints(std::int64_t points, int chain)
{
    return points / PosterChains + (chain < points % PosterChains ? 1 : 0);
}

constexpr bool ByVertex(const PlainCells*) { return false; }
constexpr bool ByVertex(const VertexCells*) { return true; }

template <typename Cells, bool Halfway, bool Ruled>
void CountChains(SharedCounting<Cells>& shared, int worker)
{
    using Cell = typename Cells::Cell;
    using Landing = typename Cells::Landing;
    constexpr bool byVertex = ByVertex(static_cast<const Cells*>(nullptr));
    const auto size = static_cast<std::uint32_t>(shared.grid.size());
    std::optional<typename Cells::Grid> own;
    if (shared.privateGrids) {
        try {
            own.emplace(shared.grid.size());
        } catch (const std::bad_alloc&) {
            shared.outOfMemory = true;
            shared.abandon = true;
            return;
        }
    }
    Cell* const cells = own ? own->cells() : shared.grid.cells();
    // The game's tables on this thread's own stack: no count written into the grid can change
    // them, so the compiler need not load them again after every count.
    const std::uint32_t vertexCount = shared.vertexCount;
    const std::int64_t ratio = shared.ratio;
    std::uint32_t vertexX[PosterMaxVertices], vertexY[PosterMaxVertices];
    std::int32_t wheelA[PosterMaxVertices], wheelB[PosterMaxVertices];
    std::copy(std::begin(shared.vertexX), std::end(shared.vertexX), vertexX);
    std::copy(std::begin(shared.vertexY), std::end(shared.vertexY), vertexY);
    std::copy(std::begin(shared.wheelA), std::end(shared.wheelA), wheelA);
    std::copy(std::begin(shared.wheelB), std::end(shared.wheelB), wheelB);
    const PosterRuleTable rules = shared.rules;
    // Sorted cells carry a tail of valid indices so the prefetch may read past a batch's end.
    std::vector<Landing> batch(BatchSteps + PrefetchDistance, Landing{});
    std::vector<Landing> sorted(BatchSteps + PrefetchDistance, Landing{});
    std::vector<int> bucketStart(static_cast<std::size_t>(shared.buckets) + 1);
    std::vector<int> bucketFill(static_cast<std::size_t>(shared.buckets));
    std::uint32_t localMax = 0;
    // One landing counted, its count saturating at the cap; the count it reached.
    const auto countLanding = [cells](const Landing& landing) {
        Cell& cell = cells[Cells::Index(landing)];
        std::uint32_t& count = Cells::Count(cell);
        const std::uint32_t raised = count + (count < PosterCountLimit ? 1u : 0u);
        count = raised;
        Cells::Add(cell, landing);
        return raised;
    };
    // Unsorted only where no other thread counts into the grid.
    const bool unsorted =
        std::int64_t{size} * size * static_cast<std::int64_t>(sizeof(Cell)) <= Cells::UnsortedGridBytes
        && (own || shared.job.threads == 1);
    const int firstStripe = worker * LockStripes / std::max(1, shared.job.threads);
    const int distance = PrefetchDistanceFor(std::int64_t{size} * size * static_cast<std::int64_t>(sizeof(Cell)));

    const auto stopped = [&shared] { return shared.cancel || shared.abandon; };
    for (int chain = shared.nextChain++; chain < PosterChains && !stopped(); chain = shared.nextChain++) {
        const std::uint64_t seed = PosterChainSeed(static_cast<std::uint64_t>(chain));
        PosterChainState state{seed, static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               vertexCount};
        PosterWheelState wheel;
        const auto step = [&] {
            const std::uint32_t vertex =
                PosterGameStep<Halfway, Ruled>(state, vertexX, vertexY, vertexCount, rules, ratio);
            if constexpr (byVertex)
                PosterWheelStep<Halfway>(wheel, wheelA[vertex], wheelB[vertex], ratio);
        };
        // The landing the last step made: its cell, and by vertex its wheel point.
        const auto landing = [&state, &wheel, size]() -> Landing {
            const std::uint32_t cell = PosterPixel(state.y, size) * size + PosterPixel(state.x, size);
            if constexpr (byVertex) {
                constexpr int toUnits = PosterWheelShift - 10;   // PosterWheelUnit is 2^10
                constexpr std::int32_t half = 1 << (toUnits - 1);
                return {cell, static_cast<std::int16_t>((wheel.a + half) >> toUnits),
                        static_cast<std::int16_t>((wheel.b + half) >> toUnits)};
            } else {
                (void)wheel;
                return cell;
            }
        };
        for (int skipped = 0; skipped < PosterSkippedSteps; ++skipped)
            step();

        for (std::int64_t left = ChainPoints(shared.job.points, chain); left > 0 && !stopped();) {
            const int n = static_cast<int>(std::min<std::int64_t>(left, BatchSteps));
            if (unsorted) {
                // Each cell fetched as its landing is made, and counted `distance` landings later.
                for (int i = 0; i < n; ++i) {
                    step();
                    batch[i] = landing();
                    __builtin_prefetch(cells + Cells::Index(batch[i]), 1);
                    if (i >= distance)
                        localMax = std::max(localMax, countLanding(batch[i - distance]));
                }
                for (int i = std::max(n - distance, 0); i < n; ++i)
                    localMax = std::max(localMax, countLanding(batch[i]));
                left -= n;
                shared.counted += n;
                continue;
            }
            // A counting sort by bucket: the increments then walk the grid in address order, a
            // few neighbouring pages at a time, instead of jumping all over it.
            std::fill(bucketFill.begin(), bucketFill.end(), 0);
            for (int i = 0; i < n; ++i) {
                step();
                batch[i] = landing();
                ++bucketFill[Cells::Index(batch[i]) >> shared.shift];
            }
            int position = 0;
            for (int b = 0; b < shared.buckets; ++b) {
                bucketStart[b] = position;
                position += bucketFill[b];
                bucketFill[b] = bucketStart[b];
            }
            bucketStart[shared.buckets] = position;
            for (int i = 0; i < n; ++i)
                sorted[bucketFill[Cells::Index(batch[i]) >> shared.shift]++] = batch[i];

            // Each worker starts at its own stripe so that two rarely wait for the same lock.
            for (int k = 0; k < LockStripes; ++k) {
                const int stripe = (firstStripe + k) % LockStripes;
                const int from = bucketStart[stripe * shared.buckets / LockStripes];
                const int to = bucketStart[(stripe + 1) * shared.buckets / LockStripes];
                if (from == to)
                    continue;
                std::unique_lock lock(shared.stripes[stripe], std::defer_lock);
                if (!own)
                    lock.lock();
                for (int i = from; i < to; ++i) {
                    __builtin_prefetch(cells + Cells::Index(sorted[i + distance]), 1);
                    localMax = std::max(localMax, countLanding(sorted[i]));
                }
            }
            left -= n;
            shared.counted += n;
        }
    }
    if (own && !stopped()) {
        // Counts saturate as they did while counting and colour sums add exactly, so the order the
        // threads add in changes nothing.
        const std::size_t cellCount = std::size_t{size} * size;
        for (int k = 0; k < LockStripes; ++k) {
            const int stripe = (firstStripe + k) % LockStripes;
            const std::size_t from = cellCount * stripe / LockStripes, to = cellCount * (stripe + 1) / LockStripes;
            Cell* const sharedCells = shared.grid.cells();
            const std::lock_guard lock(shared.stripes[stripe]);
            for (std::size_t i = from; i < to; ++i)
                Cells::Merge(sharedCells[i], own->cells()[i]);
        }
        localMax = 0; // the maximum of the sums is found once all are in
    }
    std::uint32_t seen = shared.max.load();
    while (seen < localMax && !shared.max.compare_exchange_weak(seen, localMax)) {
    }
}

template <typename Cells>
bool CountInto(const PosterJob& job, typename Cells::Grid& grid, const std::atomic<bool>& cancel,
               const PosterProgress& progress, double share)
{
    // Memory aside, a job RenderPoster would refuse is a caller's mistake here.
    const QString problem = PosterJobProblem(job, std::numeric_limits<std::int64_t>::max());
    if (!problem.isEmpty() || grid.size() != job.size)
        throw std::invalid_argument(problem.isEmpty() ? "the grid is not the job's size" : problem.toStdString());
    SharedCounting<Cells> shared(job, grid, cancel);
    shared.vertexCount = static_cast<std::uint32_t>(job.vertices.size());
    const int count = static_cast<int>(job.vertices.size());
    for (int i = 0; i < count; ++i) {
        shared.vertexX[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].x);
        shared.vertexY[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].y);
        const WheelPoint wheel = VertexWheelPoint(i, count);
        shared.wheelA[i] = static_cast<std::int32_t>(std::lround(wheel.a * (1 << PosterWheelShift)));
        shared.wheelB[i] = static_cast<std::int32_t>(std::lround(wheel.b * (1 << PosterWheelShift)));
    }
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
    void (*const countChains)(SharedCounting<Cells>&, int) =
        halfway ? (ruled ? CountChains<Cells, true, true> : CountChains<Cells, true, false>)
                : (ruled ? CountChains<Cells, false, true> : CountChains<Cells, false, false>);
    const std::uint64_t cellCount = std::uint64_t{static_cast<std::uint32_t>(grid.size())} * grid.size();
    while ((cellCount - 1) >> shared.shift >= static_cast<std::uint64_t>(MaxBuckets))
        ++shared.shift;
    shared.buckets = static_cast<int>(((cellCount - 1) >> shared.shift) + 1);
    shared.privateGrids = UsesPrivateGrids(job.size, job.threads, sizeof(typename Cells::Cell));

    std::mutex doneLock;
    std::condition_variable doneSignal;
    int running = job.threads;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(job.threads));
    try {
        for (int t = 0; t < job.threads; ++t)
            workers.emplace_back([&, t] {
                if (job.background)
                    LowerThreadPriority();
                countChains(shared, t);
                const std::lock_guard lock(doneLock);
                --running;
                doneSignal.notify_one();
            });
    } catch (const std::system_error&) {
        shared.abandon = true;
        for (std::thread& worker : workers)
            worker.join();
        throw;
    }
    {
        std::unique_lock lock(doneLock);
        while (!doneSignal.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; }))
            if (progress) {
                lock.unlock();
                progress(share * static_cast<double>(shared.counted.load()) / static_cast<double>(job.points));
                lock.lock();
            }
    }
    for (std::thread& worker : workers)
        worker.join();
    if (shared.outOfMemory)
        throw std::bad_alloc();
    grid.maxCount = shared.max.load();
    if (shared.privateGrids && !cancel) {
        const auto* const cells = grid.cells();
        std::uint32_t max = 0;
        for (std::size_t i = 0, n = std::size_t{static_cast<std::uint32_t>(job.size)} * job.size; i < n; ++i)
            max = std::max(max, Cells::CountOf(cells[i]));
        grid.maxCount = max;
    }
    return !cancel;
}

} // namespace

void LowerThreadPriority()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

bool CountPosterPoints(const PosterJob& job, PosterGrid& grid, const std::atomic<bool>& cancel,
                       const PosterProgress& progress, double share)
{
    return CountInto<PlainCells>(job, grid, cancel, progress, share);
}

bool CountPosterPoints(const PosterJob& job, PosterColourGrid& grid, const std::atomic<bool>& cancel,
                       const PosterProgress& progress, double share)
{
    return CountInto<VertexCells>(job, grid, cancel, progress, share);
}
