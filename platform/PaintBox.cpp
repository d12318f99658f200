#include "platform/PaintBox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace platform {

PaintBox::PaintBox(QWidget* parent)
    : QWidget(parent)
    , pixels_(std::make_unique<QRgb[]>(Size * Size))
{
    // The area covers itself completely: painting it never needs the window behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFixedSize(Size, Size);
    erase();
}

QRgb PaintBox::pixel(int x, int y) const
{
    return x >= 0 && x < Size && y >= 0 && y < Size ? pixels_[y * Size + x] : 0;
}

QImage PaintBox::image() const
{
    const QImage view(reinterpret_cast<const uchar*>(pixels_.get()), Size, Size, Size * sizeof(QRgb),
                      QImage::Format_RGB32);
    return view.copy();
}

void PaintBox::moveTo(int x, int y)
{
    penPosition_ = {x, y};
}

void PaintBox::lineTo(int x, int y)
{
    // Bresenham from the pen to (x, y), leaving out (x, y) itself.
    int x0 = penPosition_.x();
    int y0 = penPosition_.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int error = dx + dy;
    while (x0 != x || y0 != y) {
        setPixel(x0, y0, qRgb(0, 0, 0));
        const int doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x0 += sx;
        }
        if (doubled <= dx) {
            error += dx;
            y0 += sy;
        }
    }
    penPosition_ = {x, y};
}

void PaintBox::erase()
{
    std::fill_n(pixels_.get(), Size * Size, palette().color(QPalette::Window).rgb());
    scheduleUpdate();
}

void PaintBox::scheduleUpdate()
{
    updatePending_ = true;
    update();
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    updatePending_ = false;
    // A read-only view: the toolkit cannot write to the buffer or keep a share of it.
    const QImage view(reinterpret_cast<const uchar*>(pixels_.get()), Size, Size, Size * sizeof(QRgb),
                      QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(event->rect(), view, event->rect());
}

void PaintBox::mousePressEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)
        return;
    const QPoint at = event->position().toPoint();
    // A left press counts only over the area: the toolkit would also deliver one made elsewhere
    // while another button holds the mouse here.
    if (button == Qt::LeftButton && !rect().contains(at))
        return;
    emit mousePressed(button, at.x(), at.y());
}

void PaintBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void PaintBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit mouseMoved(at.x(), at.y());
}

PaintBox::PaintClip::PaintClip(PaintBox* box, const QRect& rectInBox)
    : box_(box)
    , saved_(box->clip_)
{
    box_->clip_ = saved_.intersected(rectInBox);
}

PaintBox::PaintClip::~PaintClip()
{
    box_->clip_ = saved_;
}

} // namespace platform
