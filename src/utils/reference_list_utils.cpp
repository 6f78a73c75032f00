/*
 * Removes repeated entries in one pass and sorts afterwards, so which duplicate stays depends on
 * the incoming order and not on "sort_order".
 */
#include "utils/reference_list_utils.h"

#include "core/json_values.h"

#include <QSet>

#include <algorithm>

namespace dorlemix {

namespace {

// Read leniently (a number or a numeric text), cut to its integer part.
qint64 sortOrderOf(const QJsonObject &row)
{
    return readInt(row.value(QStringLiteral("sort_order")), 0);
}

} // namespace

QList<QJsonObject> dedupeReferenceByName(const QList<QJsonObject> &rows)
{
    QList<QJsonObject> kept;
    QSet<QString> seen;
    for (const QJsonObject &row : rows) {
        QString key = textOf(row.value(QStringLiteral("name"))).trimmed().toLower();
        // Names and ids share one set of seen keys, so a nameless row is also dropped when its id
        // equals an earlier key.
        if (key.isEmpty())
            key = textOf(row.value(QStringLiteral("id")));
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(row);
    }
    // Stable: rows equal in both order and name keep their incoming order.
    std::stable_sort(kept.begin(), kept.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const qint64 sa = sortOrderOf(a);
        const qint64 sb = sortOrderOf(b);
        if (sa != sb)
            return sa < sb;
        return textOf(a.value(QStringLiteral("name"))) < textOf(b.value(QStringLiteral("name")));
    });
    return kept;
}

} // namespace dorlemix
