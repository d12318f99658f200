#pragma once
// What the benchmarks share: the program's state at its start values, the window on the
// offscreen platform unless a display is chosen, and a count of the drawing area's paints.
#include "app/Unit1.h"
#include "app/StartState.h"

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <chrono>
#include <functional>

// Qt's offscreen platform, unless QT_QPA_PLATFORM already names one. Call before the
// application object exists.
void UseOffscreenUnlessSet();

// Three vertices spread over the area, as a user would place them for a Sierpinski triangle.
void PlaceTriangle();

// A position on the drawing area in the window's coordinates.
QPoint InWindow(int x, int y);

// Counts the paint events that reach a widget, and when the last one arrived.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject* watched);
    ~PaintCounter() override;
    int paints = 0;
    std::chrono::steady_clock::time_point lastPaint;
    // Called as each paint event arrives, before the widget paints.
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* watched_;
};
