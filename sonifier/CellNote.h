#pragma once
// The keyboard's play head on the drawing area: the note of one cell, as a sweep would play it.

// Sounds the note a sweep started now would play for cell (x, y): its key and velocity, on the
// chosen instrument and channel; nothing for a cell with no landings. When the sound options give
// notes a length, the cell's note ends after that many play-head steps, or at the next cell played.
void PlayCell(int x, int y);
