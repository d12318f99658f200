#pragma once
// The sweep of a row as a WAV file: its sound (SweepSound) whole, as 16-bit PCM.
#include "export/SweepSound.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <vector>

// The sweep of `row` at `stepDelay` ms a column, or at the sound options' tempo when they have one,
// over the grid as it stands.
WaveJob SweepWaveJob(int row, int stepDelay);
// The WAV file's bytes; empty when `cancel` was set. `progress` hears the share done (0..1).
QByteArray RenderWave(const WaveJob& job, const std::atomic<bool>& cancel,
                      const std::function<void(double)>& progress = {});
// Both at once, on the window's thread.
QByteArray SweepWave(int row, int stepDelay);
