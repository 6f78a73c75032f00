#pragma once

#include "data/local/row_time.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace dorlemix {

// One row of the snapshot as the "records" box indexes it, under
// "module:collection:id".
struct LocalRecord {
    QString key;
    QJsonObject data;
    RowInstant updatedAt;
    bool isSynced = true;
    RowInstant serverUpdatedAt;

    QJsonObject toJson() const;

    // The record of a row indexed at `indexedAt`: its "updated_at" when that
    // reads as a time, else the time of indexing.
    static LocalRecord fromRow(const QString &module, const QString &collection, const QString &id,
                               const QJsonObject &row, const RowInstant &indexedAt, RowTimeParser &times);
};

// Key and compact JSON text of every indexable row of the snapshot (map rows
// with an id, in lists of map modules), in snapshot order; a later row with
// the same key follows the earlier one, so writing them in order leaves the
// later one.
// The longest key, in UTF-8 bytes, that the storage engine accepts.
constexpr qsizetype MaxRecordKeyBytes = 255;

QList<QPair<QString, QByteArray>> recordIndexEntries(const QJsonObject &snapshot, const RowInstant &indexedAt);

// The same, the rows cut into runs whose texts are built through
// `parallel` (runs body(0) ... body(count - 1) in any order, on any threads,
// and returns when all have run): one list per run, in snapshot order, each
// handed to `finishRun` on the thread that built it.
std::vector<QList<QPair<QString, QByteArray>>> recordIndexEntryRuns(
    const QJsonObject &snapshot, const RowInstant &indexedAt,
    const std::function<void(std::size_t, const std::function<void(std::size_t)> &)> &parallel,
    const std::function<void(QList<QPair<QString, QByteArray>> &)> &finishRun = {});

} // namespace dorlemix
