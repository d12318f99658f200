#pragma once
// The sweep of a row as a WAV file: the built-in synthesizer rendering it offline.
#include "sonifier/SweepScore.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <vector>

// Everything the rendering needs, taken from the grid and the sound options on the window's
// thread, so that the rendering itself can run on any thread.
struct WaveJob {
    std::vector<ScoreNote> notes;
    int stepDelay = 0;
    int channel = 1;
    int instrument = 0;
};

// The sweep of `row` at `stepDelay` ms a column, over the grid as it stands.
WaveJob SweepWaveJob(int row, int stepDelay);
// The WAV file's bytes; empty when `cancel` was set. `progress` hears the share done (0..1).
QByteArray RenderWave(const WaveJob& job, const std::atomic<bool>& cancel,
                      const std::function<void(double)>& progress = {});
// Both at once, on the window's thread.
QByteArray SweepWave(int row, int stepDelay);
