#include "visualizer/Visualizer.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"

#include <algorithm>

std::int32_t MaxHits = 0;

namespace {

// Most cells hold small counts; their colours are worked out once per render.
constexpr int ColorTableSize = 1024;
QRgb ColorTable[ColorTableSize];

} // namespace

std::int32_t LargestHitCount()
{
    // A local the compiler keeps in a register, rather than a store at every new high.
    std::int32_t max = 0;
    for (const auto& column : HitGrid)
        for (const std::int32_t hits : column)
            max = std::max(max, hits);
    return max;
}

void FindMaxHits()
{
    MaxHits = LargestHitCount();
    Form1->EditMax->setText(QString::number(MaxHits));
}

void RestoreVisualizerStartState()
{
    MaxHits = 0;
}

void RenderDensity()
{
    FindMaxHits();
    // An empty grid fails here, before any pixel is written.
    const int tableEnd = static_cast<int>(std::min<std::int64_t>(std::int64_t{MaxHits} + 1, ColorTableSize));
    for (int count = 0; count < tableEnd; ++count)
        ColorTable[count] = DensityColor(count, MaxHits);

    // Column by column, x outer and y inner, like every scan of the grid.
    Form1->PaintBox1->setPixels([tableEnd](int x, int y) {
        const std::int32_t hits = HitGrid[x][y];
        return static_cast<std::uint32_t>(hits) < static_cast<std::uint32_t>(tableEnd) ? ColorTable[hits]
                                                                                        : DensityColor(hits, MaxHits);
    });
}
