// Sessions and exports: replaying a session of 100 Runs against the 100 Runs alone, and the WAV
// export of a 500-column sweep against the time the sweep takes to play.
#include "bench/BenchWindow.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "export/Export.h"
#include "session/Session.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {

unsigned SilentDevice = platform::NoMidiOutput;

SessionFile HundredRuns()
{
    SessionFile session;
    SessionProblem problem;
    ParseSession("zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 100\nrender\nrow 300\n", &session,
                 &problem);
    return session;
}

void BM_ReplaySessionOf100Runs(benchmark::State& state)
{
    const SessionFile session = HundredRuns();
    for (auto _ : state) {
        ApplySession(session);
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReplaySessionOf100Runs)->Unit(benchmark::kMillisecond);

// The same work without the session: the start state, the clicks and the Runs called directly.
void BM_The100RunsAlone(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        RestoreProgramStartState(SilentDevice);
        Form1->Repaint();
        QApplication::processEvents();
        state.ResumeTiming();
        PlaceTriangle();
        for (int n = 0; n < 100; ++n)
            RunIterations();
        RenderDensity();
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_The100RunsAlone)->Unit(benchmark::kMillisecond);

// The argument is the step delay in ms. At 60 ms every note falls on the start of one of the
// synthesizer's 64-frame blocks; at 30 ms on two places within a block, at 45 ms on four, each of
// which takes a synthesizer of its own.
void BM_WaveExportOf500Columns(benchmark::State& state)
{
    ApplySession(HundredRuns());
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = SweepWave(300, static_cast<int>(state.range(0))).size();
    // 16-bit stereo at 48 kHz: the sweep and the decay after it.
    const double seconds = static_cast<double>(bytes - 44) / (48000.0 * 4);
    state.counters["audio_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveExportOf500Columns)->Arg(60)->Arg(30)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    platform::Application app(argc, argv);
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
