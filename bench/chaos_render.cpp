// The chaos game and the heat map, each beside the least work that could do the same job.
#include "bench/BenchWindow.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A device that drops every message: these benchmarks make no sound.
unsigned SilentDevice = platform::NoMidiOutput;

constexpr int TriangleX[] = {250, 20, 480};
constexpr int TriangleY[] = {20, 480, 480};

// Lets the window paint what the last round drew, outside the timed part, so that every round
// starts from a painted window as a user's next click would.
void PaintOutsideTiming(benchmark::State& state)
{
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
}

void BM_RunIterations(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    PlaceTriangle();
    for (auto _ : state) {
        RunIterations();
        PaintOutsideTiming(state);
    }
    state.SetItemsProcessed(state.iterations() * IterationsPerRun);
}
BENCHMARK(BM_RunIterations)->Unit(benchmark::kMillisecond);

// Run on a regular pentagon with the game's options, against the same Run with none. Args: the
// rule (0 any, 1 not-same, 2 not-next, 3 not-neighbour) and the ratio in ten-thousandths.
void BM_RunWithOptions(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    PlacePolygon(5);
    ChosenRule = static_cast<VertexRule>(state.range(0));
    JumpRatio = static_cast<int>(state.range(1));
    for (auto _ : state) {
        RunIterations();
        PaintOutsideTiming(state);
    }
    state.SetItemsProcessed(state.iterations() * IterationsPerRun);
}
BENCHMARK(BM_RunWithOptions)
    ->ArgNames({"rule", "ratio"})
    ->Args({0, HalfwayRatio})
    ->Args({1, HalfwayRatio})
    ->Args({2, HalfwayRatio})
    ->Args({3, HalfwayRatio})
    ->Args({0, 6180})
    ->Args({1, 6180})
    ->Args({2, 6180})
    ->Args({3, 6180})
    ->Unit(benchmark::kMillisecond);

// Run of the whole game beside the plain one, in one run so that the machine's load falls on both.
// Arg: 0 the plain pentagon (as BM_RunWithOptions/rule:0/ratio:5000), 1 the pentagon with weights,
// 2 with the memory rule not-neighbour-after-same, 3 at ratio 1.5, 4 the Barnsley fern's maps,
// 5 the Sierpinski carpet's eight.
void BM_RunWholeGame(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    const int game = static_cast<int>(state.range(0));
    if (game < 4)
        PlacePolygon(5);
    if (game == 1)
        for (int i = 0; i < 5; ++i)
            ChosenSlots.weight[static_cast<std::size_t>(i)] = (i + 1) * WeightScale;
    if (game == 2)
        ChosenSlots.memory = MemoryRule::NotNeighbourAfterSame;
    if (game == 3)
        JumpRatio = 15000;
    if (game == 4)
        ApplyGamePreset(*GamePresetNamed(QStringLiteral("barnsley-fern")));
    if (game == 5)
        ApplyGamePreset(*GamePresetNamed(QStringLiteral("sierpinski-carpet")));
    for (auto _ : state) {
        RunIterations();
        PaintOutsideTiming(state);
    }
    state.SetItemsProcessed(state.iterations() * IterationsPerRun);
}
BENCHMARK(BM_RunWholeGame)->ArgName("game")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Run as it was before it kept the counts by vertex: the same steps, landings and pixels, without
// VertexHits, for the cost of the counts beside BM_RunIterations (vertices 3) and
// BM_RunWithOptions/rule:0/ratio:5000 (vertices 5). Arg: 3, the triangle; 5, the regular pentagon.
void BM_RunWithoutVertexCounts(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    if (state.range(0) == 3)
        PlaceTriangle();
    else
        PlacePolygon(static_cast<int>(state.range(0)));
    platform::PaintBox& area = *Form1->PaintBox1;
    for (auto _ : state) {
        for (int step = 0; step < IterationsPerRun; ++step) {
            const int i = RandomVertexIndex(VertexCount);
            PointX = (VertexX[i] + PointX) / 2;
            PointY = (VertexY[i] + PointY) / 2;
            std::int32_t& hits = HitGrid[PointX][PointY];
            if (hits != std::numeric_limits<std::int32_t>::max())
                ++hits;
            area.setPixel(PointX, PointY, qRgb(255, 0, 0));
        }
        PaintOutsideTiming(state);
    }
    state.SetItemsProcessed(state.iterations() * IterationsPerRun);
}
BENCHMARK(BM_RunWithoutVertexCounts)->ArgName("vertices")->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

// The same halving steps with the same generator into a plain array: no drawing, no globals.
void BM_BareChaosLoop(benchmark::State& state)
{
    static int grid[GridSize][GridSize];
    std::memset(grid, 0, sizeof grid);
    RandomGenerator random;
    int vx[3], vy[3];
    std::copy(std::begin(TriangleX), std::end(TriangleX), vx);
    std::copy(std::begin(TriangleY), std::end(TriangleY), vy);
    int n = 3;
    // The vertices and their number are the user's, unknown to the compiler.
    benchmark::DoNotOptimize(vx);
    benchmark::DoNotOptimize(vy);
    benchmark::DoNotOptimize(n);
    int px = 0, py = 0;
    for (auto _ : state) {
        for (int step = 0; step < IterationsPerRun; ++step) {
            const int i = static_cast<int>(random() % static_cast<unsigned>(n));
            px = (vx[i] + px) / 2;
            py = (vy[i] + py) / 2;
            ++grid[px][py];
        }
        benchmark::DoNotOptimize(grid);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * IterationsPerRun);
}
BENCHMARK(BM_BareChaosLoop)->Unit(benchmark::kMillisecond);

// Arg: vertices placed before one Run. 3 gives a triangle; 1 piles about 100,000 hits on one
// cell, which puts that cell past the colour table.
void BM_RenderDensity(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    for (int v = 0; v < state.range(0); ++v)
        AddVertex(TriangleX[v], TriangleY[v]);
    RunIterations();
    QApplication::processEvents();
    for (auto _ : state) {
        RenderDensity();
        PaintOutsideTiming(state);
    }
    state.counters["MaxHits"] = MaxHits;
    state.SetItemsProcessed(state.iterations() * GridSize * GridSize);
}
BENCHMARK(BM_RenderDensity)->ArgName("vertices")->Arg(3)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor for painting a heat map: 250,000 colours already worked out, copied scan line by
// scan line into an image like the drawing area's.
void BM_CopyColoursToImage(benchmark::State& state)
{
    std::vector<QRgb> colours(GridSize * GridSize);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = DensityColor(static_cast<std::int32_t>(i % 64), 63);
    QImage image(GridSize, GridSize, QImage::Format_RGB32);
    for (auto _ : state) {
        for (int y = 0; y < GridSize; ++y)
            std::memcpy(image.scanLine(y), &colours[static_cast<std::size_t>(y) * GridSize], GridSize * sizeof(QRgb));
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * GridSize * GridSize);
}
BENCHMARK(BM_CopyColoursToImage)->Unit(benchmark::kMicrosecond);

// A press of Render through the window until the drawing area has painted the heat map. The
// per-press times go into counters so that their median is reported, not only their mean.
void BM_RenderPressToPaint(benchmark::State& state)
{
    RestoreProgramStartState(SilentDevice);
    PlaceTriangle();
    RunIterations();
    QApplication::processEvents();
    PaintCounter counter(Form1->PaintBox1);
    QWindow* window = Form1->windowHandle();
    const QPoint render = Form1->ButtonRender->geometry().center();
    std::vector<double> samples;
    bool painted = true;
    for (auto _ : state) {
        const int before = counter.paints;
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(window, Qt::LeftButton, {}, render);
        // The click handles pending events itself; wait here only if the paint was not among them.
        const auto giveUp = start + std::chrono::seconds(2);
        while (counter.paints == before && std::chrono::steady_clock::now() < giveUp)
            QApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        painted = painted && counter.paints > before;
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (!painted) {
        state.SkipWithError("a press of Render did not paint the drawing area");
        return;
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.back();
    state.counters["paints"] = counter.paints;
}
BENCHMARK(BM_RenderPressToPaint)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    platform::Application app(argc, argv);
    platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
    SilentDevice = platform::addMidiOutputDevice(QStringLiteral("Benchmark (silent)"), [](platform::MidiWord) {});
    RestoreProgramStartState(SilentDevice);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
