#include "visualizer/Visualizer.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"

#include <algorithm>
#include <stdexcept>

std::int32_t MaxHits = 0;

namespace {

// 1792 = 7 bands of 256 steps. The product is formed in 64 bits so that counts above about
// 1.2 million, which overflow 32 bits, keep their place on the ramp.
constexpr std::int64_t RampLength = 1792;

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

QRgb DensityColor(std::int32_t count, std::int32_t max)
{
    if (max == 0)
        throw std::domain_error("Division by zero");
    const std::int64_t a = count * RampLength / max;
    // qRgb keeps the low 8 bits of each component.
    const auto colour = [](std::int64_t r, std::int64_t g, std::int64_t b) {
        return qRgb(static_cast<int>(r & 0xff), static_cast<int>(g & 0xff), static_cast<int>(b & 0xff));
    };
    if (a < 256)
        return colour(0, 0, a);
    if (a < 512)
        return colour(0, a - 256, 255);
    if (a < 768)
        return colour(0, 255, 767 - a);
    if (a < 1024)
        return colour(a - 768, 255, 0);
    if (a < 1280)
        return colour(255, 1279 - a, 0);
    if (a < 1536)
        return colour(255, 0, a - 1280);
    return colour(255, std::min<std::int64_t>(a - 1536, 255), 255);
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
