#include "visualizer/Visualizer.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"

#include <algorithm>

std::int32_t MaxHits = 0;
PictureColours ChosenColours;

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
    ChosenColours = {};
}

void ChangeColours(const PictureColours& colours)
{
    ChosenColours = colours;
    NotifyOptionsChanged();
}

QImage DensityPicture(const PictureColours& colours)
{
    QImage picture(GridSize, GridSize, QImage::Format_RGB32);
    const std::int32_t max = std::max(MaxHits, 1);
    const bool heat = colours.map == ColourMap::Heat || colours.map == ColourMap::Vertex;
    const int tableEnd = static_cast<int>(std::min<std::int64_t>(std::int64_t{max} + 1, ColorTableSize));
    const auto colourOf = [&](std::int32_t hits) {
        if (heat)
            return DensityColor(hits, max);
        const double share = static_cast<double>(hits) / max;
        return PaletteColour(colours.map, GammaShare(share, colours.gamma));
    };
    QRgb table[ColorTableSize];
    for (int count = 0; count < tableEnd; ++count)
        table[count] = colourOf(count);
    for (int y = 0; y < GridSize; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < GridSize; ++x) {
            const std::int32_t hits = HitGrid[x][y];
            line[x] = hits < tableEnd ? table[hits] : colourOf(hits);
        }
    }
    return picture;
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
