#pragma once
// The heat map: every cell of the hit grid painted from a seven-band ramp scaled to the
// densest cell.
#include "visualizer/DensityRamp.h"

#include <cstdint>

extern std::int32_t MaxHits;

// The largest count of the grid as it stands, 0 for an empty grid; changes nothing. The sweep's
// score and the exports measure against it, as the render does.
std::int32_t LargestHitCount();
// MaxHits <- LargestHitCount(), shown beside "Max".
void FindMaxHits();
void RenderDensity();
// No maximum, as at program start.
void RestoreVisualizerStartState();
