/*
 * Puts Qt on the offscreen platform, places a fixed triangle, shifts drawing-area points through
 * Form1, which must exist by then, and counts a widget's paints with an event filter.
 */
#include "bench/BenchWindow.h"

#include "chaos/Chaos.h"


void UseOffscreenUnlessSet()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    // False passes the event on, so the watched object still handles it.
    return false;
}
