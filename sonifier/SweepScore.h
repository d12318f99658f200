#pragma once
// The notes a sweep of one row plays over the grid as it stands, for the exports: the MIDI file
// and the WAV both take their notes from here.
#include <cstdint>
#include <vector>

struct ScoreNote {
    int column;     // sounds after column + 1 steps
    int key;
    int velocity;
};

// The largest count of the grid, as the sweep's opening render finds it (0 for an empty grid).
std::int32_t SweepMaximum();
// Every column of `row` with hits, left to right, with the key and velocity a sweep sends.
// Empty when the grid is empty, as a sweep then plays nothing.
std::vector<ScoreNote> SweepScore(int row);
