#include "widgets/control_habits.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace dorlemix {

namespace {

// Enough rows for any list of the application; longer ones scroll.
constexpr int MostVisibleEntries = 30;

class ControlHabits : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto *widget = qobject_cast<QWidget *>(watched))
                polish(widget);
            return false;
        case QEvent::Wheel:
            return passWheelOn(qobject_cast<QWidget *>(watched), static_cast<QWheelEvent *>(event));
        default:
            return false;
        }
    }

private:
    static void polish(QWidget *widget)
    {
        if (QWidget *control = wheelGuardedControl(widget)) {
            // The wheel would otherwise give the focus first, and with it
            // the right to change the value.
            if (control->focusPolicy() & Qt::WheelFocus)
                control->setFocusPolicy(Qt::StrongFocus);
        }
        if (auto *combo = qobject_cast<QComboBox *>(widget))
            combo->setMaxVisibleItems(std::max(combo->maxVisibleItems(), MostVisibleEntries));
    }

    // A wheel over an unfocused control goes to what holds it instead.
    static bool passWheelOn(QWidget *widget, QWheelEvent *wheel)
    {
        QWidget *control = widget ? wheelGuardedControl(widget) : nullptr;
        if (!control || control != widget || control->hasFocus())
            return false;
        // Up the holders until one takes it (a scroll area's viewport does),
        // as the wheel goes up from a widget that ignores it.
        for (QWidget *holder = control->isWindow() ? nullptr : control->parentWidget(); holder;
             holder = holder->isWindow() ? nullptr : holder->parentWidget()) {
            if (!holder->isEnabled())
                continue;
            QWheelEvent passed(holder->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                               wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                               wheel->phase(), wheel->inverted(), wheel->source());
            passed.ignore();
            QCoreApplication::sendEvent(holder, &passed);
            if (passed.isAccepted())
                break;
        }
        return true;
    }
};

} // namespace

QWidget *wheelGuardedControl(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
        return widget;
    if (qobject_cast<QAbstractSlider *>(widget) && !qobject_cast<QScrollBar *>(widget))
        return widget;
    return nullptr;
}

void installControlHabits(QApplication &app)
{
    static QPointer<QObject> installed;
    if (installed && installed->parent() == &app)
        return;
    installed = new ControlHabits(&app);
    app.installEventFilter(installed);
    // Controls made before now keep the habits too.
    for (QWidget *widget : QApplication::allWidgets())
        if (wheelGuardedControl(widget) && (widget->focusPolicy() & Qt::WheelFocus))
            widget->setFocusPolicy(Qt::StrongFocus);
}

} // namespace dorlemix
