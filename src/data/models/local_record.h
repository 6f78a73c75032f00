#pragma once

#include "data/local/row_time.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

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

// The longest key, in UTF-8 bytes, that the storage engine accepts.
constexpr qsizetype MaxRecordKeyBytes = 255;

// What "records" holds for one row: its key as the engine stores it (UTF-8)
// and the compact JSON text of LocalRecord::toJson.
struct RecordEntry {
    std::string storedKey;
    std::string text;
};

// The entry of a row of the list whose keys start with `prefix`
// ("module:collection:" in UTF-8), given the row's compact JSON text and
// the time of indexing as written in a record; none for a row that is not
// indexed (no id, or a key the engine refuses: the row stays in the
// snapshot, only unindexed).
std::optional<RecordEntry> recordEntryOf(std::string_view prefix, const QJsonObject &row, std::string_view rowText,
                                         std::string_view indexedText, RowTimeParser &times);

// Key and compact JSON text of every indexable row of the snapshot (map rows
// with an id, in lists of map modules), in snapshot order; a later row with
// the same key follows the earlier one, so writing them in order leaves the
// later one.
QList<QPair<QString, QByteArray>> recordIndexEntries(const QJsonObject &snapshot, const RowInstant &indexedAt);

} // namespace dorlemix
