#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <QWidget>

namespace dorlemix::test {

// build/screenshots under the source tree the test program was built in.
inline QString screenshotFolder()
{
    QDir dir(QCoreApplication::applicationDirPath());
    while (!QFileInfo::exists(dir.filePath(QStringLiteral("CMakePresets.json")))) {
        if (!dir.cdUp())
            return QDir::temp().filePath(QStringLiteral("screenshots"));
    }
    return dir.filePath(QStringLiteral("build/screenshots"));
}

// Lays the widget out at the given size and saves what it shows as
// build/screenshots/<name>.png.
inline bool saveScreenshot(QWidget &widget, const QString &name, QSize size = QSize())
{
    if (size.isValid())
        widget.resize(size);
    else
        widget.adjustSize();
    widget.ensurePolished();
    if (!widget.isVisible())
        widget.show();
    QCoreApplication::processEvents();
    const QString folder = screenshotFolder();
    QDir().mkpath(folder);
    return widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Types text key by key, Cyrillic included (QTest::keyClicks knows ASCII
// only).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace dorlemix::test
