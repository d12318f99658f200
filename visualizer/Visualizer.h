#pragma once
// The heat map: every cell of the hit grid painted from a seven-band ramp scaled to the
// densest cell.
#include "visualizer/ColourMaps.h"
#include "visualizer/DensityRamp.h"

#include <QImage>

#include <cstdint>

extern std::int32_t MaxHits;
// The colours posters and videos paint with, a setting of the session; Render keeps the heat map.
extern PictureColours ChosenColours;

// The largest count of the grid as it stands, 0 for an empty grid; changes nothing. The sweep's
// score and the exports measure against it, as the render does.
std::int32_t LargestHitCount();
// MaxHits <- LargestHitCount(), shown beside "Max".
void FindMaxHits();
void RenderDensity();
// ChosenColours <- colours, told to whoever follows the options.
void ChangeColours(const PictureColours& colours);
// The heat map of the grid as it stands, scaled to MaxHits as Render left it, in `colours`: a
// video's Render frames. Colour by vertex needs where each landing came from, which the window's
// Run does not keep, so it paints as the heat map.
QImage DensityPicture(const PictureColours& colours);
// No maximum and the heat map's colours, as at program start.
void RestoreVisualizerStartState();
