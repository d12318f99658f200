// The counting: a fixed set of chains shared out among the threads, each chain's landings sorted
// by where they fall and added into the grid.
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"

#include <algorithm>
#include <array>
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
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The grid is shared; each stripe of it is counted into under its own lock.
constexpr int LockStripes = 64;

// What a grid of counts and a grid coloured by vertex do differently; the counting is the same.
// HotBytes are the bytes a cell takes in the grid every landing touches, GridBytes all of a cell's.
struct PlainCells {
    using Grid = PosterGrid;
    using Landing = std::uint32_t;   // the cell's index
    struct Arrays {
        std::uint32_t* counts;
    };
    static constexpr std::int64_t HotBytes = sizeof(std::uint32_t);
    static constexpr std::int64_t GridBytes = HotBytes;
    static constexpr std::int64_t UnsortedGridBytes = std::numeric_limits<std::int64_t>::max();
    static Arrays Of(Grid& grid) { return {grid.cells()}; }
    static std::uint32_t Index(Landing landing) { return landing; }
    static const void* Address(const Arrays& cells, std::uint32_t index) { return cells.counts + index; }
    // Counts a landing, saturating at the cap; the count it reached.
    static std::uint32_t Count(const Arrays& cells, Landing landing, bool&)
    {
        std::uint32_t& count = cells.counts[landing];
        const std::uint32_t raised = count + (count < PosterCountLimit ? 1u : 0u);
        count = raised;
        return raised;
    }
    static std::uint32_t Saturated(std::uint32_t into, std::uint32_t from)
    {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{into} + from, PosterCountLimit));
    }
    static void Merge(const Arrays& into, const Arrays& from, std::size_t i)
    {
        into.counts[i] = Saturated(into.counts[i], from.counts[i]);
    }
    static std::uint32_t CountOf(const Arrays& cells, std::size_t i) { return cells.counts[i]; }
};

struct VertexCells {
    using Grid = PosterColourGrid;
    struct Landing {
        std::uint32_t cell;
        std::int16_t a;   // the wheel point, in units of 1 / PosterWheelUnit
        std::int16_t b;
    };
    struct Arrays {
        PosterColourCount* counts;
        PosterColourCarry* carries;
    };
    static constexpr std::int64_t HotBytes = sizeof(PosterColourCount);
    static constexpr std::int64_t GridBytes = sizeof(PosterColourCount) + sizeof(PosterColourCarry);
    static constexpr std::int64_t UnsortedGridBytes = UnsortedColourGridBytes;
    static Arrays Of(Grid& grid) { return {grid.counts(), grid.carries()}; }
    static std::uint32_t Index(const Landing& landing) { return landing.cell; }
    static const void* Address(const Arrays& cells, std::uint32_t index) { return cells.counts + index; }
    // The count's low part, which is the count until `carried` is set.
    static std::uint32_t Count(const Arrays& cells, const Landing& landing, bool& carried)
    {
        PosterColourCount& cell = cells.counts[landing.cell];
        carried |= CountColourLanding(cell, cells.carries[landing.cell], landing.a, landing.b);
        return cell.countLow();
    }
    static void Merge(const Arrays& into, const Arrays& from, std::size_t i)
    {
        const PosterColourCell mine = ColourCellOf(from.counts[i], from.carries[i]);
        if (mine.count == 0)
            return;
        PosterColourCell sum = ColourCellOf(into.counts[i], into.carries[i]);
        sum.count = PlainCells::Saturated(sum.count, mine.count);
        sum.add(mine.sumA(), mine.sumB());
        PosterColourCarry high;
        SplitColourCell(sum, into.counts[i], high);
        // Untouched, a page of high parts stays the system's zero page.
        const PosterColourCarry& was = into.carries[i];
        if (high.bits != was.bits)
            into.carries[i] = high;
    }
    static std::uint32_t CountOf(const Arrays& cells, std::size_t i)
    {
        return (cells.carries[i].countHigh() << PosterColourCountLowBits) + cells.counts[i].countLow();
    }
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
    PosterWholePlan whole;   // when the job plays the whole game
    int shift = 0; // a cell's bucket is its index shifted right by this
    int buckets = 1;
    bool privateGrids = false;
    // Set when not every worker could be started: the started ones stop too.
    std::atomic<bool> abandon{false};
    std::atomic<bool> outOfMemory{false};
    std::atomic<int> nextChain{0};
    std::atomic<std::int64_t> counted{0};
    std::atomic<std::uint32_t> max{0};
    std::atomic<bool> carried{false};
    std::mutex stripes[LockStripes];
    // Set where the calling thread counts alone: it reports the progress itself between batches.
    const PosterProgress* callerProgress = nullptr;
    double share = 1.0;
    std::chrono::steady_clock::time_point reported{};
};

template <typename Cells>
void ReportFromCaller(SharedCounting<Cells>& shared)
{
    if (shared.callerProgress == nullptr || !*shared.callerProgress)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - shared.reported < std::chrono::milliseconds(50))
        return;
    shared.reported = now;
    (*shared.callerProgress)(shared.share * static_cast<double>(shared.counted.load())
                             / static_cast<double>(shared.job.points));
}

std::int64_t ChainPoints(std::int64_t points, int chain)
{
    return points / PosterChains + (chain < points % PosterChains ? 1 : 0);
}

constexpr bool ByVertex(const PlainCells*) { return false; }
constexpr bool ByVertex(const VertexCells*) { return true; }

// Whole: the job plays the whole game (PosterWholeStep of the plan's form WholeForm); Halfway and
// Ruled then say nothing.
template <typename Cells, bool Halfway, bool Ruled, bool TrackMax, bool Whole = false, int WholeForm = 0>
void CountChains(SharedCounting<Cells>& shared, int worker)
{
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
    const typename Cells::Arrays cells = Cells::Of(own ? *own : shared.grid);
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
    const auto noteMax = [&localMax](std::uint32_t raised) {
        if constexpr (TrackMax)
            localMax = std::max(localMax, raised);
    };
    // Set where a count outgrew what the hot loop sees of it (by vertex, its low part).
    bool carried = false;
    const auto countLanding = [&cells, &carried](const Landing& landing) {
        return Cells::Count(cells, landing, carried);
    };
    const std::int64_t hotBytes = std::int64_t{size} * size * Cells::HotBytes;
    // Unsorted only where no other thread counts into the grid.
    const bool unsorted = hotBytes <= Cells::UnsortedGridBytes && (own || shared.job.threads == 1);
    const int firstStripe = worker * LockStripes / std::max(1, shared.job.threads);
    const int distance = PrefetchDistanceFor(hotBytes);
    // Where the grid is in the cache and the step is the plain game's, a short one, the counting
    // hides under the steps in the same loop. A whole game's longer step, or the misses of a grid
    // in memory, go faster each in a loop of its own: measured, the whole game at 2048 pixels on
    // 2 threads a tenth faster, the plain game at 4096 on one thread an eighth.
    const bool countWhilePlaying = !Whole && hotBytes <= CachedGridBytes;
    // The plain game's chains are played two side by side (see `play`): at 4096 pixels on one
    // thread a tenth faster. The whole game's steps and a wheel point's hold too many values for
    // two in the registers, and measure as fast or faster one at a time.
    constexpr int chainsTogether = Whole || byVertex ? 1 : 2;

    const auto stopped = [&shared] { return shared.cancel || shared.abandon; };
    using State = std::conditional_t<Whole, PosterWholeState, PosterChainState>;
    // A chain as it is played: its point and generator, its wheel point by vertex, and the
    // landings it has left to make.
    struct Lane {
        State state{};
        PosterWheelState wheel;
        std::int64_t left = 0;
    };
    // Inlined by force: with a loop for every form of the whole game, the compiler's budget for
    // this file would otherwise leave the step a call.
    const auto step = [&](State& state, PosterWheelState& wheel) __attribute__((always_inline)) {
        if constexpr (Whole) {
            const std::uint32_t vertex = PosterWholeStep<WholeForm>(state, shared.whole, size);
            if constexpr (byVertex)
                PosterWholeWheelStep(wheel, wheelA[vertex], wheelB[vertex], shared.whole.plan.wheelRatio[vertex]);
        } else {
            const std::uint32_t vertex =
                PosterGameStep<Halfway, Ruled>(state, vertexX, vertexY, vertexCount, rules, ratio);
            if constexpr (byVertex)
                PosterWheelStep<Halfway>(wheel, wheelA[vertex], wheelB[vertex], ratio);
        }
    };
    // The landing the last step made: its cell, and by vertex its wheel point.
    const auto landing = [size](const State& state, const PosterWheelState& wheel) __attribute__((always_inline)) -> Landing {
        std::uint32_t cell;
        if constexpr (Whole)
            cell = state.cell;
        else
            cell = PosterPixel(state.y, size) * size + PosterPixel(state.x, size);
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
    const auto startLane = [&](int chain) {
        Lane lane;
        if (chain >= PosterChains)
            return lane;
        const std::uint64_t seed = PosterChainSeed(static_cast<std::uint64_t>(chain));
        // The chain starts at the point of its seed's two halves as fractions of the width.
        const auto x = static_cast<std::uint32_t>(seed), y = static_cast<std::uint32_t>(seed >> 32);
        if constexpr (Whole) {
            lane.state.random = seed;
            lane.state.follow = shared.whole.start;
            lane.state.pointX = x >> (32 - PosterWholeShift);
            lane.state.pointY = y >> (32 - PosterWholeShift);
            // Counted should the chain miss the poster before its first landing inside.
            lane.state.cell = PosterPixel(y, size) * size + PosterPixel(x, size);
        } else {
            lane.state = State{seed, x, y, vertexCount};
        }
        for (int skipped = 0; skipped < PosterSkippedSteps; ++skipped)
            step(lane.state, lane.wheel);
        lane.left = ChainPoints(shared.job.points, chain);
        return lane;
    };
    // Plays n landings into the batch, handing each to `made` with its index once it is stored:
    // from one lane, or from two in turn, whose steps wait on nothing of each other's and so fill
    // the time one step's chain of dependent instructions leaves idle. Each lane's state is
    // copied in and out, so that the loop keeps it in registers.
    const auto play = [&](Lane& first, Lane* second, int n, const auto& made) __attribute__((always_inline)) {
        State a = first.state;
        PosterWheelState wheelOfA = first.wheel;
        if (second == nullptr) {
            for (int i = 0; i < n; ++i) {
                step(a, wheelOfA);
                batch[i] = landing(a, wheelOfA);
                made(i);
            }
        } else {
            State b = second->state;
            PosterWheelState wheelOfB = second->wheel;
            for (int i = 0; i < n; i += 2) {
                step(a, wheelOfA);
                step(b, wheelOfB);
                batch[i] = landing(a, wheelOfA);
                made(i);
                batch[i + 1] = landing(b, wheelOfB);
                made(i + 1);
            }
            second->state = b;
            second->wheel = wheelOfB;
        }
        first.state = a;
        first.wheel = wheelOfA;
    };

    // Chains are taken `chainsTogether` at a time; every chain still makes its own landings from
    // its own seed, so the sums are the same whichever lane or thread made them.
    for (int chain = shared.nextChain.fetch_add(chainsTogether); chain < PosterChains && !stopped();
         chain = shared.nextChain.fetch_add(chainsTogether)) {
        Lane lanes[2] = {startLane(chain), chainsTogether == 2 ? startLane(chain + 1) : Lane{}};
        while ((lanes[0].left > 0 || lanes[1].left > 0) && !stopped()) {
            // Both lanes while both have landings left, then the one that has.
            const bool paired = chainsTogether == 2 && lanes[0].left > 0 && lanes[1].left > 0;
            Lane& lone = lanes[0].left > 0 ? lanes[0] : lanes[1];
            const int n = paired ? 2 * static_cast<int>(std::min({lanes[0].left, lanes[1].left, std::int64_t{BatchSteps / 2}}))
                                 : static_cast<int>(std::min<std::int64_t>(lone.left, BatchSteps));
            if (paired) {
                lanes[0].left -= n / 2;
                lanes[1].left -= n / 2;
            } else {
                lone.left -= n;
            }
            Lane& playing = paired ? lanes[0] : lone;
            Lane* const beside = paired ? &lanes[1] : nullptr;
            if (unsorted) {
                if (countWhilePlaying) {
                    // Each cell fetched as its landing is made, and counted `distance` landings later.
                    play(playing, beside, n, [&](int i) __attribute__((always_inline)) {
                        __builtin_prefetch(Cells::Address(cells, Cells::Index(batch[i])), 1);
                        if (i >= distance)
                            noteMax(countLanding(batch[i - distance]));
                    });
                    for (int i = std::max(n - distance, 0); i < n; ++i)
                        noteMax(countLanding(batch[i]));
                } else {
                    // The batch played, then counted in the order played, each cell fetched
                    // `distance` landings ahead; the batch's tail holds valid cells to fetch.
                    play(playing, beside, n, [](int) __attribute__((always_inline)) {});
                    for (int i = 0; i < n; ++i) {
                        __builtin_prefetch(Cells::Address(cells, Cells::Index(batch[i + distance])), 1);
                        noteMax(countLanding(batch[i]));
                    }
                }
                shared.counted += n;
                ReportFromCaller(shared);
                continue;
            }
            // A counting sort by bucket: the increments then walk the grid in address order, a
            // few neighbouring pages at a time, instead of jumping all over it.
            std::fill(bucketFill.begin(), bucketFill.end(), 0);
            play(playing, beside, n, [&](int i) __attribute__((always_inline)) {
                ++bucketFill[Cells::Index(batch[i]) >> shared.shift];
            });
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
                    __builtin_prefetch(Cells::Address(cells, Cells::Index(sorted[i + distance])), 1);
                    noteMax(countLanding(sorted[i]));
                }
            }
            shared.counted += n;
            ReportFromCaller(shared);
        }
    }
    if (own && !stopped()) {
        // Counts saturate as they did while counting and colour sums add exactly, so the order the
        // threads add in changes nothing.
        const std::size_t cellCount = std::size_t{size} * size;
        for (int k = 0; k < LockStripes; ++k) {
            const int stripe = (firstStripe + k) % LockStripes;
            const std::size_t from = cellCount * stripe / LockStripes, to = cellCount * (stripe + 1) / LockStripes;
            const typename Cells::Arrays sharedCells = Cells::Of(shared.grid), ownCells = Cells::Of(*own);
            const std::lock_guard lock(shared.stripes[stripe]);
            for (std::size_t i = from; i < to; ++i)
                Cells::Merge(sharedCells, ownCells, i);
        }
        localMax = 0; // the maximum of the sums is found once all are in
    }
    if (carried)
        shared.carried = true;
    std::uint32_t seen = shared.max.load();
    while (seen < localMax && !shared.max.compare_exchange_weak(seen, localMax)) {
    }
}

// CountChains for the whole game in each of its forms, by the form's number; a form that stands
// for none (halving, not diagonal) counts as the general one.
template <typename Cells, bool TrackMax, int... Forms>
const std::array<void (*)(SharedCounting<Cells>&, int), sizeof...(Forms)>& WholeCounters(std::integer_sequence<int, Forms...>)
{
    constexpr auto possible = [](int form) {
        return (form & PosterWholeHalving) != 0 && (form & PosterWholeDiagonal) == 0 ? form & ~PosterWholeHalving : form;
    };
    static constexpr std::array<void (*)(SharedCounting<Cells>&, int), sizeof...(Forms)> counters = {
        CountChains<Cells, false, false, TrackMax, true, possible(Forms)>...};
    return counters;
}

// The job's chains counted by job.threads workers while the calling thread reports the progress.
template <typename Cells>
void CountOnWorkers(const PosterJob& job, SharedCounting<Cells>& shared,
                    void (*countChains)(SharedCounting<Cells>&, int), const PosterProgress& progress, double share)
{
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
    const bool whole = PosterPlaysWholeGame(job);
    if (whole)
        MakeWholeGamePlan(job, shared.whole);
    // Where the points are many to a cell, the densest count is found by reading the grid once at
    // the end: cheaper than a test at every landing.
    const bool trackMax = job.points < MaxScanPointsPerCell * static_cast<std::int64_t>(grid.size()) * grid.size();
    using CountChainsFunction = void (*)(SharedCounting<Cells>&, int);
    const CountChainsFunction tracking[2][2] = {
        {CountChains<Cells, false, false, true>, CountChains<Cells, false, true, true>},
        {CountChains<Cells, true, false, true>, CountChains<Cells, true, true, true>}};
    const CountChainsFunction scanning[2][2] = {
        {CountChains<Cells, false, false, false>, CountChains<Cells, false, true, false>},
        {CountChains<Cells, true, false, false>, CountChains<Cells, true, true, false>}};
    const auto& wholeTracking = WholeCounters<Cells, true>(std::make_integer_sequence<int, PosterWholeForms>{});
    const auto& wholeScanning = WholeCounters<Cells, false>(std::make_integer_sequence<int, PosterWholeForms>{});
    const CountChainsFunction countChains =
        whole ? (trackMax ? wholeTracking : wholeScanning)[static_cast<std::size_t>(PosterWholeForm(shared.whole))]
              : (trackMax ? tracking : scanning)[halfway][ruled];
    const std::uint64_t cellCount = std::uint64_t{static_cast<std::uint32_t>(grid.size())} * grid.size();
    while ((cellCount - 1) >> shared.shift >= static_cast<std::uint64_t>(MaxBuckets))
        ++shared.shift;
    shared.buckets = static_cast<int>(((cellCount - 1) >> shared.shift) + 1);
    shared.privateGrids = UsesPrivateGrids(job.size, job.threads, Cells::GridBytes);

    if (job.threads == 1 && !job.background) {
        // One thread: the caller's own, whose caches already hold what it touched last.
        shared.callerProgress = &progress;
        shared.share = share;
        countChains(shared, 0);
    } else {
        CountOnWorkers(job, shared, countChains, progress, share);
    }
    if (shared.outOfMemory)
        throw std::bad_alloc();
    grid.maxCount = shared.max.load();
    // Private grids' sums, counts the workers saw only a part of, and the untracked maximum are
    // read back from the grid.
    if ((shared.privateGrids || shared.carried || !trackMax) && !cancel) {
        const typename Cells::Arrays cells = Cells::Of(grid);
        std::uint32_t max = 0;
        for (std::size_t i = 0, n = std::size_t{static_cast<std::uint32_t>(job.size)} * job.size; i < n; ++i)
            max = std::max(max, Cells::CountOf(cells, i));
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
