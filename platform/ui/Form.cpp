#include "platform/ui/Form.h"

#include "platform/ui/Accessible.h"
#include "platform/ui/PaintBox.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <forward_list>

namespace platform {

Form::Form(QWidget* parent)
    : QWidget(parent)
{
    accessibility::install();
    setAutoFillBackground(true);
}

void Form::setColor(const QColor& color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, color);
    setPalette(colours);
}

void Form::Repaint()
{
    for (PaintBox* box : findChildren<PaintBox*>())
        box->erase();
    repaint();
}

void Form::paintEvent(QPaintEvent* event)
{
    // The drawing areas cover their part of the window, so the toolkit leaves them out of the
    // window's own region; the bounding rectangle tells whether they are part of this paint.
    std::forward_list<PaintBox::PaintClip> clips;
    for (PaintBox* box : findChildren<PaintBox*>())
        clips.emplace_front(box, event->rect().translated(-box->pos()));
    emit paint();
}

void Form::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    emit closeQuery(canClose);
    event->setAccepted(canClose);
}

} // namespace platform
