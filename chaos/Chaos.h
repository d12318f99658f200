#pragma once
// The chaos game: up to 17 vertices, one wandering point, and a count of landings per pixel.
#include "chaos/GameOptions.h"

#include <cstdint>
#include <random>

constexpr int MaxVertices = 17;
constexpr int IterationsPerRun = 100000;

extern std::int32_t VertexX[MaxVertices];
extern std::int32_t VertexY[MaxVertices];
extern std::int32_t VertexCount;
extern std::int32_t PointX;
extern std::int32_t PointY;
// x-major: the 500 cells of column x lie next to each other, HitGrid[x][y].
extern std::int32_t HitGrid[GridSize][GridSize];
// The largest count of HitGrid, kept by every Run and Reset. Whoever writes HitGrid otherwise
// (a test setting up a grid) calls RecountLargestHits after.
extern std::int32_t LargestHits;
void RecountLargestHits();
// The landings of each cell by the vertex slot they jumped toward, VertexHits[slot][x][y]; over the
// slots they add up to HitGrid. A plane per slot: the landings toward one vertex crowd into its own
// part of the area, so a Run touches little more memory than HitGrid's.
extern std::int32_t VertexHits[MaxVertices][GridSize][GridSize];

// For pictures coloured by vertex (a video's): each landing's colour coordinate, a point of a
// colour wheel that moves at every jump toward the wheel point of the vertex jumped toward, by the
// jump's own ratio, summed per cell in units of 2^-WheelSumShift of the wheel's radius. Kept only
// while KeepWheelSums is set, since it costs Run time; WheelPointA/B[n][i] is vertex slot i's point
// among n placed, in units of 2^-WheelPointShift, filled by whoever sets it.
constexpr int WheelPointShift = 20;
constexpr int WheelSumShift = 10;
extern bool KeepWheelSums;
extern std::int32_t WheelPointA[MaxVertices + 1][MaxVertices];
extern std::int32_t WheelPointB[MaxVertices + 1][MaxVertices];
extern std::int64_t WheelSumA[GridSize][GridSize];
extern std::int64_t WheelSumB[GridSize][GridSize];

// Never seeded from anything that varies: the same clicks give the same picture on every start.
using RandomGenerator = std::minstd_rand0;
extern RandomGenerator RandomSource;

// The game's options, taking effect at the next Run: halfway and any vertex unless chosen.
extern int JumpRatio;            // in ten-thousandths
extern VertexRule ChosenRule;
// The slot chosen at the last step; -1 when none was (at start, after a Reset).
extern int PreviousVertex;
// Away from halfway the point moves in real numbers; (PointX, PointY) is where it lands.
extern double PointRealX;
extern double PointRealY;

void AddVertex(int x, int y);
// The slot most of cell (x, y)'s landings jumped toward, the lower of two with as many; -1 for a
// cell with none.
int DominantVertex(int x, int y);
void RunIterations();
void ResetSimulation();
int RandomVertexIndex(int n);
// Places the n corners of a regular polygon as clicks would; raises an error, placing none, when
// they would make more than MaxVertices.
void PlacePolygon(int n);
// The state at program start: no vertices, the point at (0, 0), an empty grid, the generator as
// never used, halfway toward any vertex with no previous vertex.
void RestoreChaosStartState();
