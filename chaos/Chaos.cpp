#include "chaos/Chaos.h"

#include "app/Unit1.h"

#include <limits>

std::int32_t VertexX[MaxVertices];
std::int32_t VertexY[MaxVertices];
std::int32_t VertexCount = 0;
std::int32_t PointX = 0;
std::int32_t PointY = 0;
std::int32_t HitGrid[GridSize][GridSize];
RandomGenerator RandomSource;

namespace {
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);
} // namespace

void AddVertex(int x, int y)
{
    if (VertexCount == MaxVertices)
        return;
    VertexX[VertexCount] = x;
    VertexY[VertexCount] = y;
    ++VertexCount;
    Form1->PaintBox1->setPixel(x, y, Black);
}

int RandomVertexIndex(int n)
{
    if (n == 0)
        return 0;
    return static_cast<int>(RandomSource() % static_cast<unsigned>(n));
}

void RunIterations()
{
    platform::PaintBox& area = *Form1->PaintBox1;
    for (int step = 0; step < IterationsPerRun; ++step) {
        const int i = RandomVertexIndex(VertexCount);
        PointX = (VertexX[i] + PointX) / 2;
        PointY = (VertexY[i] + PointY) / 2;
        std::int32_t& hits = HitGrid[PointX][PointY];
        // One vertex piles every hit on one cell; stop at the top instead of overflowing.
        if (hits != std::numeric_limits<std::int32_t>::max())
            ++hits;
        area.setPixel(PointX, PointY, Red);
    }
}

void ResetSimulation()
{
    VertexCount = 0;
    Form1->Repaint();
    for (auto& column : HitGrid)
        for (std::int32_t& hits : column)
            hits = 0;
}
