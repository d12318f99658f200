#include "platform/ui/Form.h"

#include "platform/ui/PaintBox.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPaintEvent>
#include <forward_list>

namespace platform {

namespace {

// A screen reader announces a top-level window as a frame with its title, not as a filler.
QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(Form::staticMetaObject.className()) && object != nullptr
        && static_cast<QWidget*>(object)->isWindow())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Installed before any window exists: an object's accessible interface is made once, when first
// asked for, which may be while the window is still being built.
const bool FormAccessibleInstalled = (QAccessible::installFactory(&FormAccessibleFactory), true);

} // namespace

Form::Form(QWidget* parent)
    : QWidget(parent)
{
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
