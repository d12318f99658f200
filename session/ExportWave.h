#pragma once
// The sweep of a row as a WAV file: the built-in synthesizer rendering it offline.
#include <QByteArray>

// The sweep of `row` at `stepDelay` ms a column, over the grid as it stands.
QByteArray SweepWave(int row, int stepDelay);
