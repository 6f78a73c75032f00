#pragma once

#include <QString>

class QWidget;

namespace dorlemix::test {

// Saves what the widget shows to build/screenshots/<name>.png under the
// source tree, for a person to look at; answers the path, or an empty text
// when it could not be written.
QString saveScreenshot(QWidget &widget, const QString &name);

} // namespace dorlemix::test
