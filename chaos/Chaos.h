#pragma once
// The chaos game: up to 17 vertices, one wandering point, and a count of landings per pixel.
#include <cstdint>
#include <random>

constexpr int GridSize = 500;
constexpr int MaxVertices = 17;
constexpr int IterationsPerRun = 100000;

extern std::int32_t VertexX[MaxVertices];
extern std::int32_t VertexY[MaxVertices];
extern std::int32_t VertexCount;
extern std::int32_t PointX;
extern std::int32_t PointY;
// x-major: the 500 cells of column x lie next to each other, HitGrid[x][y].
extern std::int32_t HitGrid[GridSize][GridSize];

// Never seeded from anything that varies: the same clicks give the same picture on every start.
using RandomGenerator = std::minstd_rand0;
extern RandomGenerator RandomSource;

void AddVertex(int x, int y);
void RunIterations();
void ResetSimulation();
int RandomVertexIndex(int n);
