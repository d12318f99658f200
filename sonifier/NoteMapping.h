#pragma once
// How a cell's count becomes the key and velocity of its note, as the sound options say.
#include "sonifier/SoundOptions.h"

#include <cstdint>

// The key of a cell: raises "Division by zero" when max is 0, as the heat map does. A count above
// max (a Run during a sweep makes one) rises past the top of the range, as the program's own voice
// always has; keys never leave 0..127. With the default options it is (count x 47) / max + 35.
int KeyForCount(std::int32_t count, std::int32_t max, const SoundOptions& options);
// The velocity of a cell: fixed, or 32 + 95 * log(1 + count) / log(1 + max), rounded, at most 127.
int VelocityForCount(std::int32_t count, std::int32_t max, const SoundOptions& options);
