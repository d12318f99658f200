#include "visualizer/Visualizer.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

std::int32_t MaxHits = 0;
PictureColours ChosenColours;

namespace {

// Every count up to this has its colour looked up; past it (more than 65,536 landings on one
// pixel, which few cells reach) a count's place on the ramp is divided out.
constexpr std::int32_t ColorTableSize = 1 << 16;
QRgb ColorTable[ColorTableSize];

// The colour at each of the ramp's places, 0 to RampLength.
const std::array<QRgb, RampLength + 1> RampColors = [] {
    std::array<QRgb, RampLength + 1> colors{};
    for (std::size_t place = 0; place < colors.size(); ++place)
        colors[place] = DensityColor(static_cast<std::int32_t>(place), static_cast<std::int32_t>(RampLength));
    return colors;
}();

// [from, to) <- colour, four colours a store: the whole table, filled one colour a store, took a
// fifth of a heat map's time.
void FillColours(QRgb* from, QRgb* to, QRgb colour)
{
    using Four = QRgb __attribute__((vector_size(16)));
    const Four four = {colour, colour, colour, colour};
    for (; to - from >= 4; from += 4)
        std::memcpy(from, &four, sizeof four);
    for (; from < to; ++from)
        *from = colour;
}

// ColorTable[count] = DensityColor(count, max) for the counts below `end`: the counts that share a
// place on the ramp, count * RampLength / max, are a run, filled at once, so that the table costs
// one division a place rather than one a count.
void FillColorTable(std::int32_t end, std::int32_t max)
{
    const auto firstAt = [max](std::int64_t place) { return (place * max + RampLength - 1) / RampLength; };
    for (std::int64_t place = 0; place <= RampLength && firstAt(place) < end; ++place) {
        const std::int64_t next = std::min<std::int64_t>(firstAt(place + 1), end);
        FillColours(ColorTable + firstAt(place), ColorTable + next, RampColors[static_cast<std::size_t>(place)]);
    }
}

} // namespace

std::int32_t LargestHitCount()
{
    return LargestHits;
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

void KeepWheelSumsForRuns(bool keep)
{
    KeepWheelSums = keep;
    for (int count = 0; count <= MaxVertices; ++count)
        for (int slot = 0; slot < MaxVertices; ++slot) {
            const WheelPoint point = slot < count ? VertexWheelPoint(slot, count) : WheelPoint{0.0, 0.0};
            WheelPointA[count][slot] = static_cast<std::int32_t>(std::lround(point.a * (1 << WheelPointShift)));
            WheelPointB[count][slot] = static_cast<std::int32_t>(std::lround(point.b * (1 << WheelPointShift)));
        }
}

QImage DensityPicture(const PictureColours& colours)
{
    QImage picture(GridSize, GridSize, QImage::Format_RGB32);
    const std::int32_t max = std::max(MaxHits, 1);
    if (colours.map == ColourMap::Vertex) {
        // Each cell its landings' mean colour coordinate, at the brightness of its density.
        for (int y = 0; y < GridSize; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < GridSize; ++x) {
                const std::int32_t hits = HitGrid[x][y];
                const double landings = static_cast<double>(hits) * (1 << WheelSumShift);
                line[x] = hits == 0 ? qRgb(0, 0, 0)
                                    : WheelColour(static_cast<double>(WheelSumA[x][y]) / landings,
                                                  static_cast<double>(WheelSumB[x][y]) / landings,
                                                  GammaShare(static_cast<double>(hits) / max, colours.gamma));
            }
        }
        return picture;
    }
    const bool heat = colours.map == ColourMap::Heat;
    const int tableEnd = static_cast<int>(std::min<std::int64_t>(std::int64_t{max} + 1, 1 << 12));
    const auto colourOf = [&](std::int32_t hits) {
        if (heat)
            return DensityColor(hits, max);
        const double share = static_cast<double>(hits) / max;
        return PaletteColour(colours.map, GammaShare(share, colours.gamma));
    };
    std::vector<QRgb> table(static_cast<std::size_t>(tableEnd));
    for (int count = 0; count < tableEnd; ++count)
        table[static_cast<std::size_t>(count)] = colourOf(count);
    for (int y = 0; y < GridSize; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < GridSize; ++x) {
            const std::int32_t hits = HitGrid[x][y];
            line[x] = hits < tableEnd ? table[static_cast<std::size_t>(hits)] : colourOf(hits);
        }
    }
    return picture;
}

void RenderDensity()
{
    FindMaxHits();
    // An empty grid fails here, before any pixel is written.
    (void)DensityColor(0, MaxHits);
    const std::int32_t max = MaxHits;
    const std::int32_t tableEnd = max < ColorTableSize ? max + 1 : ColorTableSize;
    FillColorTable(tableEnd, max);
    Form1->PaintBox1->setPixelsFromColumns(&HitGrid[0][0], max, ColorTable, tableEnd, [max](std::int32_t hits) {
        return RampColors[static_cast<std::size_t>(std::int64_t{hits} * RampLength / max)];
    });
}
