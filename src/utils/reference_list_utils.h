#pragma once

#include <QJsonObject>
#include <QList>

namespace dorlemix {

// A reference list (delivery types and the like) without duplicate names,
// in display order: keyed by the trimmed lower-cased name, else the id;
// rows with neither are dropped, the first of equal keys stays; sorted by
// the integer part of "sort_order", then by the raw name.
QList<QJsonObject> dedupeReferenceByName(const QList<QJsonObject> &rows);

} // namespace dorlemix
