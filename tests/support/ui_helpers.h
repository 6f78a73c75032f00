#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

#include "support/qt_printers.h"
#include "support/screenshots.h"

namespace dorlemix::test {

// Screenshots of UI tests land in build/screenshots/<name>.png under the
// source tree.
inline QString screenshotPath(const QString &name)
{
    const QString dir = QStringLiteral(DORLEMIX_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Saves what the widget's window shows now.
inline void screenshot(QWidget *widget, const QString &name)
{
    ASSERT_NE(widget, nullptr);
    QWidget *w = widget->window();
    settleLayouts();
    EXPECT_TRUE(w->grab().save(screenshotPath(name))) << name.toStdString();
}

// Waits until the condition holds, running the event loop; false on time-out.
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// The visible widget of that type and object name under `root`, or null.
template <typename T = QWidget>
T *findVisible(QWidget *root, const QString &name)
{
    if (!root)
        return nullptr;
    const auto found = root->findChildren<T *>(name);
    for (T *w : found)
        if (w->isVisible())
            return w;
    return nullptr;
}

// Waits for a visible widget of that type and name; null on time-out.
template <typename T = QWidget>
T *waitForVisible(QWidget *root, const QString &name, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    T *found = nullptr;
    waitUntil([&] { return (found = findVisible<T>(root, name)) != nullptr; }, timeout);
    return found;
}

// A left click in the middle of the widget.
inline void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Types key by key into the widget, as a user would; letters outside ASCII
// (Cyrillic) arrive as key events carrying their text.
inline void typeKeys(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && c.unicode() >= 0x20) {
            QTest::keyClick(widget, char(c.unicode()));
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }
}

// Focuses the field and types into it key by key.
inline void typeInto(QWidget *field, const QString &text)
{
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::OtherFocusReason);
    typeKeys(field, text);
}

inline void pointerEnters(QWidget *widget)
{
    QEnterEvent enter(QPointF(widget->rect().center()), QPointF(widget->mapTo(widget->window(), widget->rect().center())),
                      QPointF(widget->mapToGlobal(widget->rect().center())));
    QApplication::sendEvent(widget, &enter);
}

inline void pointerLeaves(QWidget *widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// The text of a label or button found by name, or a marker when missing.
inline QString textOf(QWidget *root, const QString &name)
{
    if (auto *l = findVisible<QLabel>(root, name))
        return l->text();
    if (auto *b = findVisible<QAbstractButton>(root, name))
        return b->text();
    if (auto *e = findVisible<QLineEdit>(root, name))
        return e->text();
    return QStringLiteral("<no visible %1>").arg(name);
}

} // namespace dorlemix::test
