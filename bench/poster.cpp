// The poster engine against its two references, each measured in the same run:
//   compute limit: the same steps (same generator, same arithmetic) counted into a 500 x 500
//                  grid, which stays in the cache;
//   plain loop:    those steps counted one by one, on one thread, into the poster's grid;
//   prefetch ring: those steps with each cell worked out and fetched 64 steps before it is
//                  counted, one chain a thread, on one shared grid (atomic adds on more threads).
// Items per second are landings (points) per second.
#include "poster/PosterEngine.h"
#include "poster/PosterStep.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const std::vector<PosterVertex> Triangle = {{250, 20}, {20, 480}, {480, 480}};
constexpr std::int64_t PointsPerRound = 1 << 25;

struct Vertices {
    std::uint32_t x[3];
    std::uint32_t y[3];
    std::uint32_t count = 3;
    Vertices()
    {
        for (int i = 0; i < 3; ++i) {
            x[i] = PosterCoordinate(Triangle[i].x);
            y[i] = PosterCoordinate(Triangle[i].y);
        }
        // The vertices are the user's, unknown to the compiler.
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(count);
    }
};

// One step and one saturating increment per landing, straight into the grid.
void PlainLoop(benchmark::State& state, std::uint32_t size, std::uint32_t* cells)
{
    const Vertices v;
    PosterChainState chain{PosterChainSeed(0), 0, 0};
    for (auto _ : state) {
        for (std::int64_t i = 0; i < PointsPerRound; ++i) {
            PosterStep(chain, v.x, v.y, v.count);
            std::uint32_t& count = cells[PosterPixel(chain.y, size) * size + PosterPixel(chain.x, size)];
            count += count < PosterCountLimit ? 1u : 0u;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
}

void BM_ComputeLimit(benchmark::State& state)
{
    static std::uint32_t grid[500 * 500];
    PlainLoop(state, 500, grid);
}
BENCHMARK(BM_ComputeLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every page of the grid in memory before the clock starts: the first touch of a gigabyte costs
// more than the counting it holds.
void Touch(PosterGrid& grid)
{
    std::memset(grid.cells(), 0, static_cast<std::size_t>(grid.size()) * grid.size() * sizeof(std::uint32_t));
}

void BM_PlainLoop(benchmark::State& state)
{
    const auto size = static_cast<int>(state.range(0));
    PosterGrid grid(size);
    Touch(grid);
    PlainLoop(state, static_cast<std::uint32_t>(size), grid.cells());
}
BENCHMARK(BM_PlainLoop)->Arg(2048)->Arg(4096)->Arg(8192)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// The prefetching reference, written for this benchmark alone: a ring of the next 64 landings'
// cells, each fetched as it is worked out and counted as it leaves the ring, so that 64 loads
// from memory are always in flight. The same points and the same sums as a chain of the engine.
template <bool Atomic>
void PrefetchRing(std::uint32_t size, std::uint32_t* cells, std::int64_t points, std::uint64_t chainNumber)
{
    const Vertices v;
    const std::uint64_t seed = PosterChainSeed(chainNumber);
    PosterChainState chain{seed, static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    constexpr int Ring = 64;
    std::uint32_t ring[Ring];
    const auto next = [&] {
        PosterStep(chain, v.x, v.y, v.count);
        const std::uint32_t cell = PosterPixel(chain.y, size) * size + PosterPixel(chain.x, size);
        __builtin_prefetch(cells + cell, 1);
        return cell;
    };
    const auto count = [cells](std::uint32_t cell) {
        if constexpr (Atomic) {
            std::atomic_ref<std::uint32_t>(cells[cell]).fetch_add(1, std::memory_order_relaxed);
        } else {
            std::uint32_t& hits = cells[cell];
            hits += hits < PosterCountLimit ? 1u : 0u;
        }
    };
    for (int i = 0; i < Ring; ++i)
        ring[i] = next();
    for (std::int64_t i = Ring; i < points; ++i) {
        std::uint32_t& slot = ring[i % Ring];
        count(slot);
        slot = next();
    }
    for (const std::uint32_t cell : ring)
        count(cell);
}

void BM_PrefetchReference(benchmark::State& state)
{
    const auto size = static_cast<int>(state.range(0));
    const auto threads = static_cast<int>(state.range(1));
    PosterGrid grid(size);
    Touch(grid);
    const auto width = static_cast<std::uint32_t>(size);
    for (auto _ : state) {
        if (threads == 1) {
            PrefetchRing<false>(width, grid.cells(), PointsPerRound, 0);
        } else {
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&grid, width, threads, t] {
                    PrefetchRing<true>(width, grid.cells(), PointsPerRound / threads, static_cast<std::uint64_t>(t));
                });
            for (std::thread& worker : workers)
                worker.join();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
}
BENCHMARK(BM_PrefetchReference)
    ->ArgsProduct({{2048, 4096, 8192, 16384}, {1, 2, 4, 8, static_cast<long>(std::thread::hardware_concurrency())}})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The engine's counting; the grid is kept from round to round, as one long poster would.
void BM_PosterCount(benchmark::State& state)
{
    PosterJob job;
    job.vertices = Triangle;
    job.size = static_cast<int>(state.range(0));
    job.threads = static_cast<int>(state.range(1));
    job.points = PointsPerRound;
    PosterGrid grid(job.size);
    Touch(grid);
    const std::atomic<bool> cancel{false};
    for (auto _ : state)
        CountPosterPoints(job, grid, cancel);
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
}
// On one thread, two, four, eight and every core of the machine, as the reference.
BENCHMARK(BM_PosterCount)
    ->ArgsProduct({{2048, 4096, 8192, 16384}, {1, 2, 4, 8, static_cast<long>(std::thread::hardware_concurrency())}})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same counting coloured by vertex: each landing also carries its wheel point into a cell of
// 8 bytes (and now and then into its high parts). Measured beside BM_PosterCount in the same run;
// the goal is at least 0.7 times its points per second.
void BM_PosterCountByVertex(benchmark::State& state)
{
    PosterJob job;
    job.vertices = Triangle;
    job.size = static_cast<int>(state.range(0));
    job.threads = static_cast<int>(state.range(1));
    job.points = PointsPerRound;
    job.colours.map = ColourMap::Vertex;
    PosterColourGrid grid(job.size);
    const std::size_t cells = static_cast<std::size_t>(grid.size()) * grid.size();
    std::memset(grid.counts(), 0, cells * sizeof(PosterColourCount));
    std::memset(grid.carries(), 0, cells * sizeof(PosterColourCarry));
    const std::atomic<bool> cancel{false};
    for (auto _ : state)
        CountPosterPoints(job, grid, cancel);
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
}
BENCHMARK(BM_PosterCountByVertex)
    ->ArgsProduct({{2048, 4096, 8192, 16384}, {1, 2}})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The engine's counting of a regular pentagon with the game's options, against the same poster
// with none. Args: size, rule (0 any, 1 not-same, 2 not-next, 3 not-neighbour), ratio in
// ten-thousandths; two threads.
void BM_PosterCountWithOptions(benchmark::State& state)
{
    PosterJob job;
    for (int k = 0; k < 5; ++k)
        job.vertices.push_back({RegularPolygonCorner(5, k).x, RegularPolygonCorner(5, k).y});
    job.size = static_cast<int>(state.range(0));
    job.rule = static_cast<VertexRule>(state.range(1));
    job.ratio = static_cast<int>(state.range(2));
    job.threads = 2;
    job.points = PointsPerRound;
    PosterGrid grid(job.size);
    Touch(grid);
    const std::atomic<bool> cancel{false};
    for (auto _ : state)
        CountPosterPoints(job, grid, cancel);
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
    state.counters["per_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations() * PointsPerRound) / job.threads, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PosterCountWithOptions)
    ->ArgNames({"size", "rule", "ratio"})
    ->ArgsProduct({{2048, 8192}, {0, 1, 2, 3}, {HalfwayRatio}})
    ->ArgsProduct({{2048, 8192}, {0, 1}, {6180}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The engine's counting of the whole game beside the plain pentagon, in one run. Args: size, and
// the game: 0 the plain pentagon, 1 with weights, 2 with the memory rule not-neighbour-after-same,
// 3 at ratio 1.5, 4 the Barnsley fern's maps; two threads.
void BM_PosterCountWholeGame(benchmark::State& state)
{
    PosterJob job;
    const int game = static_cast<int>(state.range(1));
    if (game < 4) {
        for (int k = 0; k < 5; ++k)
            job.vertices.push_back({RegularPolygonCorner(5, k).x, RegularPolygonCorner(5, k).y});
    } else {
        const int fern = *GamePresetNamed(QStringLiteral("barnsley-fern"));
        const std::vector<AffineMap> maps = FittedMaps(fern);
        const std::vector<int> weights = PresetWeights(fern);
        for (std::size_t i = 0; i < maps.size(); ++i) {
            job.game.isMap[i] = true;
            job.game.map[i] = maps[i];
            job.game.weight[i] = weights[i];
            const PolygonCorner fixed = MapFixedPoint(maps[i]);
            job.vertices.push_back({fixed.x, fixed.y});
        }
    }
    if (game == 1)
        for (int i = 0; i < 5; ++i)
            job.game.weight[static_cast<std::size_t>(i)] = (i + 1) * WeightScale;
    if (game == 2)
        job.game.memory = MemoryRule::NotNeighbourAfterSame;
    if (game == 3)
        job.ratio = 15000;
    job.size = static_cast<int>(state.range(0));
    job.threads = 2;
    job.points = PointsPerRound;
    PosterGrid grid(job.size);
    Touch(grid);
    const std::atomic<bool> cancel{false};
    for (auto _ : state)
        CountPosterPoints(job, grid, cancel);
    state.SetItemsProcessed(state.iterations() * PointsPerRound);
}
BENCHMARK(BM_PosterCountWholeGame)
    ->ArgNames({"size", "game"})
    ->ArgsProduct({{2048, 8192}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole poster at its default points, split into counting and writing the PNG (deflated on as
// many threads as counted).
void BM_PosterWhole(benchmark::State& state)
{
    PosterJob job;
    job.vertices = Triangle;
    job.size = static_cast<int>(state.range(0));
    job.threads = static_cast<int>(state.range(1));
    job.points = DefaultPosterPoints(job.size);
    const QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("poster.png"));
    const std::atomic<bool> cancel{false};
    double counting = 0, writing = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        PosterGrid grid(job.size);
        CountPosterPoints(job, grid, cancel);
        const auto counted = Clock::now();
        QString error;
        if (!WritePosterPng(grid, job.density, file, cancel, &error, {}, 0.0, job.threads))
            state.SkipWithError(error.toUtf8().constData());
        const auto written = Clock::now();
        counting += std::chrono::duration<double>(counted - start).count();
        writing += std::chrono::duration<double>(written - counted).count();
    }
    state.counters["count_s"] = counting / static_cast<double>(state.iterations());
    state.counters["png_s"] = writing / static_cast<double>(state.iterations());
    state.counters["png_share"] = writing / (counting + writing);
    // The goal: the whole poster at most 1.15 times its counting.
    state.counters["whole_per_count"] = (counting + writing) / counting;
    state.SetItemsProcessed(state.iterations() * job.points);
}
BENCHMARK(BM_PosterWhole)
    ->ArgsProduct({{4096, 8192}, {1, 2, 4, 8, static_cast<long>(std::thread::hardware_concurrency())}})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
