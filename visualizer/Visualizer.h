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

// The largest count of the grid as it stands, 0 for an empty grid, as the Runs keep it
// (LargestHits): no scan. The sweep's score and the exports measure against it, as the render does.
std::int32_t LargestHitCount();
// MaxHits <- LargestHitCount(), shown beside "Max".
void FindMaxHits();
void RenderDensity();
// ChosenColours <- colours, told to whoever follows the options.
void ChangeColours(const PictureColours& colours);
// The heat map of the grid as it stands, scaled to MaxHits as Render left it, in `colours`: a
// video's Render frames. Colour by vertex takes the wheel sums, which only Runs made while they
// were kept have (KeepWheelSumsForRuns); a session coloured by vertex keeps them as it replays.
QImage DensityPicture(const PictureColours& colours);
// Whether the Runs from now on keep their landings' colour coordinates, which a picture coloured
// by vertex needs (see KeepWheelSums); the wheel's points are those VertexWheelPoint gives.
void KeepWheelSumsForRuns(bool keep);
// No maximum and the heat map's colours, as at program start.
void RestoreVisualizerStartState();
