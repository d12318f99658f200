#include "bench/BenchWindow.h"

#include "chaos/Chaos.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <cstring>

void UseOffscreenUnlessSet()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void ResetProgramState(unsigned midiDevice)
{
    std::memset(VertexX, 0, sizeof VertexX);
    std::memset(VertexY, 0, sizeof VertexY);
    VertexCount = 0;
    PointX = 0;
    PointY = 0;
    std::memset(HitGrid, 0, sizeof HitGrid);
    RandomSource = RandomGenerator{};
    MaxHits = 0;
    std::memset(MidiMessage, 0, sizeof MidiMessage);
    MidiOutputDevice = midiDevice;
    StepDelay = 60;
    SweepRow = 0;
}

void PlaceTriangle()
{
    AddVertex(250, 20);
    AddVertex(20, 480);
    AddVertex(480, 480);
}

QPoint InWindow(int x, int y)
{
    return QPoint(x, y) + Form1->PaintBox1->pos();
}

PaintCounter::PaintCounter(QObject* watched)
    : watched_(watched)
{
    watched_->installEventFilter(this);
}

PaintCounter::~PaintCounter()
{
    watched_->removeEventFilter(this);
}

bool PaintCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_ && event->type() == QEvent::Paint) {
        ++paints;
        lastPaint = std::chrono::steady_clock::now();
        if (onPaint)
            onPaint();
    }
    return false;
}
