#include "platform/ui/PaintBox.h"

#include "platform/ui/Accessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// Page Up/Down and Home/End move the cursor this many cells, a tenth of the area.
constexpr int LargeStep = 50;

QPoint IntoArea(QPoint at)
{
    return {std::clamp(at.x(), 0, PaintBox::Size - 1), std::clamp(at.y(), 0, PaintBox::Size - 1)};
}

} // namespace

PaintBox::PaintBox(QWidget* parent)
    : QWidget(parent)
    , store_(Size, Size, QImage::Format_RGB32)
    , pixels_(reinterpret_cast<QRgb*>(store_.bits()))
{
    // Rows of 500 pixels are 2000 bytes, a multiple of the 4 that QImage aligns its rows to, so
    // the buffer is one row after another with nothing between them.
    static_assert(Size * sizeof(QRgb) % 4 == 0);
    accessibility::install();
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
    lent_ = true;
    return store_;
}

void PaintBox::takeBack()
{
    lent_ = false;
    // bits() copies the buffer if an image handed out still shares it.
    pixels_ = reinterpret_cast<QRgb*>(store_.bits());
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
    std::fill_n(ownPixels(), Size * Size, palette().color(QPalette::Window).rgb());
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
    const QImage view(reinterpret_cast<const uchar*>(pixels_), Size, Size, Size * sizeof(QRgb),
                      QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(event->rect(), view, event->rect());
    if (hasFocus()) {
        // A black ring around a white one, so the cursor shows on every colour of the picture.
        const QPoint at = cursor_;
        painter.setPen(Qt::black);
        painter.drawRect(at.x() - 3, at.y() - 3, 6, 6);
        painter.setPen(Qt::white);
        painter.drawRect(at.x() - 2, at.y() - 2, 4, 4);
    }
}

QRect PaintBox::cursorOutline() const
{
    return {cursor_.x() - 4, cursor_.y() - 4, 9, 9};
}

void PaintBox::followPointer(QPoint at)
{
    const QPoint cell = IntoArea(at);
    if (cell == cursor_)
        return;
    if (hasFocus())
        update(cursorOutline());
    cursor_ = cell;
    if (hasFocus())
        update(cursorOutline());
}

void PaintBox::moveCursor(QPoint to)
{
    followPointer(to);
    emit cursorMoved(cursor_.x(), cursor_.y());
    // A move is told even right after a change of focus.
    focusChanged_ = false;
    announceDescription();
}

void PaintBox::keyPressEvent(QKeyEvent* event)
{
    const QPoint at = cursor_;
    switch (event->key()) {
    case Qt::Key_Left: moveCursor(at + QPoint(-1, 0)); break;
    case Qt::Key_Right: moveCursor(at + QPoint(1, 0)); break;
    case Qt::Key_Up: moveCursor(at + QPoint(0, -1)); break;
    case Qt::Key_Down: moveCursor(at + QPoint(0, 1)); break;
    case Qt::Key_PageUp: moveCursor(at + QPoint(0, -LargeStep)); break;
    case Qt::Key_PageDown: moveCursor(at + QPoint(0, LargeStep)); break;
    case Qt::Key_Home: moveCursor(at + QPoint(-LargeStep, 0)); break;
    case Qt::Key_End: moveCursor(at + QPoint(LargeStep, 0)); break;
    // A held key repeats; it must not pile up vertices or start sweep after sweep.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat())
            emit mousePressed(Qt::LeftButton, at.x(), at.y());
        break;
    case Qt::Key_Space:
        if (!event->isAutoRepeat())
            emit mousePressed(Qt::RightButton, at.x(), at.y());
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// The description names the cursor's cell only while the area has the focus. The focus event has
// assistive technology read it anew, so the change needs no event of its own. (Nor is it asked for
// here: the area also loses the focus while its window is being destroyed.)
void PaintBox::focusInEvent(QFocusEvent* event)
{
    update(cursorOutline());
    focusChanged_ = true;
    QWidget::focusInEvent(event);
}

void PaintBox::focusOutEvent(QFocusEvent* event)
{
    update(cursorOutline());
    focusChanged_ = true;
    QWidget::focusOutEvent(event);
}

void PaintBox::setDescriber(std::function<QString()> describe)
{
    describe_ = std::move(describe);
}

QString PaintBox::description() const
{
    return describe_ ? describe_() : accessibleDescription();
}

void PaintBox::announceDescription()
{
    QString now = description();
    const bool quiet = std::exchange(focusChanged_, false);
    if (now == announced_)
        return;
    announced_ = std::move(now);
    if (quiet)
        return;
    accessibility::tellDescriptionChanged(this);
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
    followPointer(at);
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
    followPointer(at);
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
