#pragma once

// The texts a synchronisation stores: the snapshot's compact JSON text and
// the "records" entries of its rows. Every row is written as JSON once; its
// record wraps that same text. A list can be written as soon as the merge
// has made it, while other lists are still being merged.

#include "data/local/row_time.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorlemix {

// Entries of "records" in the engine's key order (texts by UTF-16 code
// units), each key once: of a key that comes twice, the later row in
// snapshot order.
struct RecordBatch {
    std::vector<std::string> keys; // as the engine stores them (UTF-8)
    std::vector<std::string> texts;

    std::size_t size() const { return keys.size(); }
    bool empty() const { return keys.empty(); }
};

// The batches merged into one, in key order; of a key in several batches,
// the entry of the later batch.
RecordBatch mergeRecordBatches(std::vector<RecordBatch> batches);

// Orders two keys as the engine does, given as it stores them (UTF-8):
// negative, zero or positive.
int compareStoredKeys(const std::string &a, const std::string &b);

// Runs body(0) ... body(count - 1) in any order, on any threads, and
// returns when all have run.
using ParallelPieces = std::function<void(std::size_t count, const std::function<void(std::size_t)> &body)>;

// Which lists get entries in "records": those of map modules that the set
// names as "module" + '\n' + "collection", every one when there is none.
using IndexedLists = std::optional<QSet<QString>>;
QString indexedListName(const QString &module, const QString &collection);
bool isIndexedList(const IndexedLists &indexed, const QString &module, const QString &collection);

// The time of indexing as records write it.
struct IndexedAt {
    explicit IndexedAt(const RowInstant &instant);
    std::string_view text() const { return std::string_view(buffer, static_cast<std::size_t>(length)); }

private:
    char buffer[RowInstantTextCapacity];
    int length = 0;
};

// One list of a module written: its text as runs of elements (the list's
// text is "[" + the runs joined by "," + "]") and, when it is indexed under
// `prefix` ("module:collection:"), the records of its rows.
struct ListTexts {
    QByteArrayList runs;
    RecordBatch records;
};
ListTexts makeListTexts(const QJsonArray &list, const QString &prefix, bool indexed, bool withText,
                        const IndexedAt &indexedAt, const ParallelPieces &parallel);

struct PullTexts {
    // encodeJsonMapToUtf8(snapshot), when it was asked for.
    std::optional<std::string> snapshot;
    // The records of the indexed lists not among the lists written before.
    RecordBatch records;
};

// Texts of lists written before (by indexedListName), used as they are:
// their records are not made again.
using WrittenLists = QHash<QString, QByteArrayList>;

// The snapshot's text (when `withSnapshotText`) and the records of the
// indexed lists, stamped with `indexedAt`. Long lists are written in runs
// through `parallel`.
PullTexts makePullTexts(const QJsonObject &snapshot, bool withSnapshotText, const IndexedLists &indexed,
                        const IndexedAt &indexedAt, const ParallelPieces &parallel, const WrittenLists &written = {});

} // namespace dorlemix
