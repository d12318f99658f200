#include "platform/ui/Accessible.h"

#include "platform/ui/Form.h"
#include "platform/ui/PaintBox.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace platform::accessibility {

namespace {

// What assistive technology sees of the area: a canvas whose description is asked for afresh,
// focusable although Tab passes it by (a key of the window gives it the focus).
class PaintBoxAccessible : public QAccessibleWidget {
public:
    explicit PaintBoxAccessible(PaintBox* box)
        : QAccessibleWidget(box, QAccessible::Canvas)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<const PaintBox*>(widget())->description();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = true;
        return state;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (object == nullptr)
        return nullptr;
    if (className == QLatin1String(PaintBox::staticMetaObject.className()))
        return new PaintBoxAccessible(static_cast<PaintBox*>(object));
    // A screen reader announces a top-level window as a frame with its title, not as a filler.
    if (className == QLatin1String(Form::staticMetaObject.className())
        && static_cast<QWidget*>(object)->isWindow())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = (QAccessible::installFactory(&Factory), true);
    (void)installed;
}

void tellDescriptionChanged(QWidget* widget)
{
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace platform::accessibility
