#pragma once
// The notes a sweep of one row plays over the grid as it stands, for the exports: the MIDI file
// and the WAV both take their notes from here, as the live sweep would play them.
#include "sonifier/SoundOptions.h"

#include <cstdint>
#include <vector>

// One note of a sweep: in column `column` (due after column + 1 steps), ending `length` steps
// later, or with no Note Off when `length` is 0, on MIDI channel `channel` (1..16).
struct ScoreNote {
    int column;
    int key;
    int velocity;
    int length;
    int channel;
};

// The notes a sweep of `row` plays, in column order; none for a row outside the grid. Raises
// "Division by zero" when the grid is empty. Changes no state.
std::vector<ScoreNote> SweepScore(int row, const SoundOptions& options);

// The Program Changes a score needs, one a channel in channel order: the chosen instrument on the
// chosen channel; with voices by vertex each channel the notes use (the first vertex's when none
// does) with its vertex's voice.
std::vector<ChannelProgram> SweepPrograms(const std::vector<ScoreNote>& notes, const SoundOptions& options);
