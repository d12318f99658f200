// The WAV export of a 500-column sweep against `fluidsynth -F` rendering the same notes from our
// MIDI export of the same sweep, at the slider's 30, 60 and 150 ms a column, side by side in one
// run: ours is RenderWave() in this process (the synthesizers made, the SoundFont read, the sound
// rendered and encoded), theirs FluidSynth's own program timed from fork to exit (package
// fluidsynth), writing a 48 kHz WAV with the same SoundFont. Each speed is run alternately
// --runs times (default 5); the medians and their ratio are printed.
//
//   bench_wave_export [--runs N] [--fluidsynth PATH]
#include "bench/BenchWindow.h"
#include "bench/ChildRun.h"

#include "export/ExportMidi.h"
#include "export/ExportWave.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "platform/ui/Application.h"
#include "session/Session.h"
#include "session/SessionFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::string fluidsynth = "/usr/bin/fluidsynth";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--fluidsynth") == 0)
            fluidsynth = argv[i + 1];
    }
    if (access(fluidsynth.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no %s: install the package fluidsynth\n", fluidsynth.c_str());
        return 1;
    }
    UseOffscreenUnlessSet();
    platform::Application app(argc, argv);
    RestoreProgramStartState(platform::NoMidiOutput);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    SessionFile session;
    SessionProblem problem;
    ParseSession("zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 100\nrender\nrow 300\n", &session,
                 &problem);
    ApplySession(session);
    QString soundFont;
    if (!platform::SoftSynth::findSoundFont(platform::soundFont(), &soundFont)) {
        std::fprintf(stderr, "no SoundFont: install the package fluid-soundfont-gm\n");
        return 1;
    }

    QTemporaryDir folder;
    const std::string midi = QDir(folder.path()).filePath(QStringLiteral("sweep.mid")).toStdString();
    const std::string theirs = QDir(folder.path()).filePath(QStringLiteral("fluidsynth.wav")).toStdString();
    const std::atomic<bool> never{false};
    std::printf("%u hardware threads; %d runs a speed, alternately\n", std::thread::hardware_concurrency(), runs);
    std::printf("ms a column  audio (s)  zentrove WAV  fluidsynth -F  fluidsynth / zentrove\n");
    for (const int stepDelay : {30, 60, 150}) {
        QFile file(QString::fromStdString(midi));
        if (!file.open(QIODevice::WriteOnly) || file.write(SweepMidiFile(300, stepDelay)) < 0)
            return 1;
        file.close();
        std::vector<double> ours, reference, ratios;
        qsizetype bytes = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            bytes = RenderWave(SweepWaveJob(300, stepDelay), never).size();
            ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            reference.push_back(SecondsOrExit({fluidsynth, "-ni", "-q", "-F", theirs, "-r", "48000", "-T", "wav",
                                           soundFont.toStdString(), midi}));
            ratios.push_back(reference.back() / ours.back());
        }
        std::printf("%11d  %9.1f  %10.3f s  %11.3f s  %8.2f (median of the runs' ratios; of the medians %.2f)\n",
                    stepDelay, static_cast<double>(bytes - 44) / (48000.0 * 4), Median(ours), Median(reference),
                    Median(ratios), Median(reference) / Median(ours));
        std::fflush(stdout);
    }
    return 0;
}
