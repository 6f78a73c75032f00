#pragma once

#include <QString>

class QWidget;

namespace dorlemix::test {

// Lets every layout waiting to be redone settle, so a picture shows the
// screen as it stays, not halfway through.
void settleLayouts();

// Saves what the widget shows to build/screenshots/<name>.png under the
// source tree, for a person to look at; answers the path, or an empty text
// when it could not be written.
QString saveScreenshot(QWidget &widget, const QString &name);

} // namespace dorlemix::test
