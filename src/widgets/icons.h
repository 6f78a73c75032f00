#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dorlemix {

// The application's line icons, bundled as SVG and drawn in any colour.
// Names are the file names under src/widgets/icons without ".svg" (e.g.
// "sync", "cloud_off"); an unknown name draws nothing.
QIcon themedIcon(const QString &name, const QColor &color);
QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
bool hasIcon(const QString &name);

} // namespace dorlemix
