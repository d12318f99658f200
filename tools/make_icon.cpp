// Draws the program's icon with its own engine and renderer: a three-vertex heat map, scaled
// down from the drawing area. Run it and check in the PNGs it writes:
//   make_icon app/icons
#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "sonifier/MidiOutput.h"
#include "visualizer/Visualizer.h"

#include <QDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

namespace {

// Each icon pixel is a block of the grid, coloured by the renderer for the block's typical
// count: the median of its visited cells, or black where few cells were visited.
QImage Shrink(int size)
{
    QImage icon(size, size, QImage::Format_RGB32);
    std::vector<std::int32_t> counts;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            counts.clear();
            int cells = 0;
            for (int gx = x * GridSize / size; gx < (x + 1) * GridSize / size; ++gx) {
                for (int gy = y * GridSize / size; gy < (y + 1) * GridSize / size; ++gy) {
                    ++cells;
                    if (HitGrid[gx][gy] != 0)
                        counts.push_back(HitGrid[gx][gy]);
                }
            }
            std::int32_t typical = 0;
            if (counts.size() * 6 >= static_cast<std::size_t>(cells)) {
                std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
                typical = counts[counts.size() / 2];
            }
            icon.setPixel(x, y, DensityColor(typical, MaxHits));
        }
    }
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::Application app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    MidiOutputDevice = platform::NoMidiOutput;
    TForm1 form;

    AddVertex(250, 4);
    AddVertex(4, 496);
    AddVertex(496, 496);
    // One Run leaves the counts uneven enough for the blue and cyan bands.
    RunIterations();
    RenderDensity();

    for (const int size : {32, 128}) {
        const QString file = folder.filePath(QStringLiteral("zentrove-%1.png").arg(size));
        if (!Shrink(size).save(file)) {
            QTextStream(stderr) << "make_icon: cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}
