#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#ifndef DORLEMIX_SCREENSHOT_DIR
#define DORLEMIX_SCREENSHOT_DIR "build/screenshots"
#endif

namespace dorlemix::test {

void settleLayouts()
{
    // A layout settles through a chain of posted requests: a row shown asks
    // its page for room, the page asks its scroll area, which then shows its
    // bar. One pass of the event loop leaves the later links waiting.
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

QString saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(DORLEMIX_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return QString();
    settleLayouts();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    return widget.grab().save(path) ? path : QString();
}

} // namespace dorlemix::test
