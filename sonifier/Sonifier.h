#pragma once
// The row sonifier: a play head crosses one row of the hit grid and every cell with hits sounds
// a note pitched by its density, as the sound options say.
#include "sonifier/SoundOptions.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr int SweepColumns = 500;
constexpr int DelayPerSliderStep = 15;   // milliseconds

// Milliseconds before each column, as the slider sets them; a tempo in the sound options sets the
// step instead while it is chosen (StepLength.h).
extern std::int32_t StepDelay;
extern std::int32_t SweepRow;
// Every column of every sweep, nested ones included, is one step; Note Offs fall due by it.
extern std::int64_t SweepStep;

// A right or middle press at row y: sweeps that row, unless it lies outside the grid.
// `rendered` hears of the closing render as it is painted, before the last notes' tail lets
// other actions run: what the area shows from then on starts from that heat map.
void SweepRowAt(int y, const std::function<void()>& rendered = {});
void SonifyRow(const std::function<void()>& rendered = {});
// A followed clock's Start plays row SweepRow from its first column; its Continue, from the column
// at which its Stop ended the last sweep.
void ResumeSweep(bool continued, const std::function<void()>& rendered = {});
void SetStepDelay(int sliderPosition);
// The key a sweep plays for a cell, by the live sound options: (count x 47) / max + 35 with the
// defaults. Raises "Division by zero" when max is 0; keys stay within 0..127.
int NoteForCount(std::int32_t count, std::int32_t max);
// The channel cell (x, y)'s note goes out on: the chosen one, or with voices by vertex the channel
// of the vertex most of its landings jumped toward.
int ChannelForCell(int x, int y, const SoundOptions& options);

// New sound options, from the next column on; a new instrument or channel is announced at once
// with a Program Change, and the window tells its followers.
void ChangeSound(const SoundOptions& options);

// True while a sweep plays, nested ones and the last notes of a row included.
bool SweepPlaying();

// Closing the window waits for the sweep in progress: false, and the window closes when the
// sweep has played its last column.
bool CloseAllowedNow();

// The state at program start: 60 ms a column, row 0, no steps taken, the default sound.
void RestoreSonifierStartState();
