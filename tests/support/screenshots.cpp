#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#ifndef DORLEMIX_SOURCE_DIR
#define DORLEMIX_SOURCE_DIR "."
#endif

namespace dorlemix::test {

QString saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(DORLEMIX_SOURCE_DIR "/build/screenshots");
    if (!QDir().mkpath(folder))
        return QString();
    QApplication::processEvents();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    return widget.grab().save(path) ? path : QString();
}

} // namespace dorlemix::test
