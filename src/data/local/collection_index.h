#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace dorlemix {

// Per-collection lookups of the snapshot's larger lists, rebuilt with the
// module lists. Kept only for the collections below.
class CollectionIndexRegistry {
public:
    // The list keys ("module:collection") that are indexed.
    static bool isIndexed(const QString &listKey);

    // Replaces the collection's entries: rows by id, ids by "status" (an
    // empty text when absent) in row order, and ids newest first by
    // "updated_at", else "created_at", else "date" (a missing or unreadable
    // time counts as the epoch start).
    void rebuild(const QString &module, const QString &collection, const QList<QJsonObject> &rows);
    void clear();

    QHash<QString, QHash<QString, QJsonObject>> byId;
    QHash<QString, QHash<QString, QStringList>> idsByStatus;
    QHash<QString, QStringList> idsNewestFirst;
};

} // namespace dorlemix
