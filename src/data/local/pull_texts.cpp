#include "data/local/pull_texts.h"

#include "data/local/compact_json.h"
#include "data/models/local_record.h"

#include <QJsonValue>

#include <algorithm>
#include <deque>
#include <utility>

namespace dorlemix {

QString indexedListName(const QString &module, const QString &collection)
{
    return module + u'\n' + collection;
}

bool isIndexedList(const IndexedLists &indexed, const QString &module, const QString &collection)
{
    return !indexed || indexed->contains(indexedListName(module, collection));
}

IndexedAt::IndexedAt(const RowInstant &instant) : length(formatRowInstant(instant, buffer)) {}

int compareStoredKeys(const std::string &a, const std::string &b)
{
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end())
        return ib == b.end() ? 0 : -1;
    if (ib == b.end())
        return 1;
    // UTF-8 bytes sort as code points. UTF-16 differs in one place: code
    // points above U+FFFF (lead bytes F0-F4) are written as surrogates
    // D800-DFFF, so they come after U+D7FF (lead byte ED) and before
    // U+E000-U+FFFF (lead bytes EE, EF). Where two valid texts first differ,
    // both bytes are lead bytes or both are continuation bytes.
    const auto weight = [](unsigned char c) { return c >= 0xF0 ? 0xED * 2 + 1 : c * 2; };
    return weight(static_cast<unsigned char>(*ia)) < weight(static_cast<unsigned char>(*ib)) ? -1 : 1;
}

namespace {

// Lists are written in runs of this many elements, side by side.
constexpr qsizetype RunLength = 2048;

bool keyBefore(const RecordEntry &a, const RecordEntry &b)
{
    return compareStoredKeys(a.storedKey, b.storedKey) < 0;
}

// Sorted runs of entries merged into one batch in key order; of equal keys,
// the entry of the later run.
RecordBatch mergeSortedRuns(std::vector<std::vector<RecordEntry>> &runs)
{
    struct Cursor {
        std::size_t run;
        std::size_t at;
    };
    // Smallest key first; of equal keys the later run first, so it is the
    // one kept.
    const auto after = [&runs](const Cursor &a, const Cursor &b) {
        const int order = compareStoredKeys(runs[a.run][a.at].storedKey, runs[b.run][b.at].storedKey);
        if (order != 0)
            return order > 0;
        return a.run < b.run;
    };
    std::vector<Cursor> heap;
    std::size_t total = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        total += runs[r].size();
        if (!runs[r].empty())
            heap.push_back(Cursor{r, 0});
    }
    std::make_heap(heap.begin(), heap.end(), after);
    RecordBatch batch;
    batch.keys.reserve(total);
    batch.texts.reserve(total);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        Cursor cursor = heap.back();
        heap.pop_back();
        RecordEntry &entry = runs[cursor.run][cursor.at];
        if (batch.keys.empty() || batch.keys.back() != entry.storedKey) {
            batch.keys.push_back(std::move(entry.storedKey));
            batch.texts.push_back(std::move(entry.text));
        }
        if (++cursor.at < runs[cursor.run].size()) {
            heap.push_back(cursor);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    }
    return batch;
}

// One run of a list written: its elements' text, commas between, and the
// records of its rows in key order (of a key that comes twice, the later
// row).
struct WrittenRun {
    QByteArray text;
    std::vector<RecordEntry> entries;
};

WrittenRun writeRun(const QJsonArray &list, qsizetype begin, qsizetype end, const QByteArray *prefix, bool withText,
                    const IndexedAt &indexedAt)
{
    WrittenRun run;
    CompactJsonWriter writer((end - begin) * 256);
    RowTimeParser times;
    const std::string_view prefixText =
        prefix ? std::string_view(prefix->constData(), static_cast<std::size_t>(prefix->size())) : std::string_view();
    if (prefix)
        run.entries.reserve(static_cast<std::size_t>(end - begin));
    for (qsizetype i = begin; i < end; ++i) {
        if (i > begin)
            writer.put(',');
        const qsizetype start = writer.size();
        const QJsonValue v = list.at(i);
        writer.write(v);
        // The record wraps the row's text just written.
        if (prefix && v.isObject()) {
            std::optional<RecordEntry> entry =
                recordEntryOf(prefixText, v.toObject(), writer.view(start, writer.size() - start), indexedAt.text(), times);
            if (entry)
                run.entries.push_back(std::move(*entry));
        }
    }
    if (prefix) {
        std::stable_sort(run.entries.begin(), run.entries.end(), keyBefore);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < run.entries.size(); ++i) {
            if (i + 1 < run.entries.size() && run.entries[i + 1].storedKey == run.entries[i].storedKey)
                continue;
            if (kept != i)
                run.entries[kept] = std::move(run.entries[i]);
            ++kept;
        }
        run.entries.resize(kept);
    }
    if (withText)
        run.text = writer.take();
    return run;
}

// The compact text of one value, as the JSON writer puts it inside a list.
QByteArray valueText(const QJsonValue &value)
{
    CompactJsonWriter writer;
    writer.write(value);
    return writer.take();
}

// A piece of the snapshot's text: bytes as they are, or a run of a list.
struct Piece {
    QByteArray bytes; // a run's text once written
    bool isRun = false;
    QJsonArray list;
    qsizetype begin = 0;
    qsizetype end = 0;
    const QByteArray *prefix = nullptr; // "module:collection:" of an indexed list (UTF-8)
    std::vector<RecordEntry> entries;
};

enum class Place { Top, Modules, Module, Other };

class Planner {
public:
    Planner(bool withText, const IndexedLists &indexed, const WrittenLists &written)
        : withText(withText), indexed(indexed), written(written)
    {
    }

    void object(const QJsonObject &object, int depth, Place place, const QString &module)
    {
        literal(QByteArrayLiteral("{"));
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (withText) {
                QByteArray head = first ? QByteArray() : QByteArrayLiteral(",");
                head += valueText(it.key());
                head += ':';
                literal(std::move(head));
            }
            first = false;
            const QJsonValue value = it.value();
            if (place == Place::Top && it.key() == u"modules" && value.isObject())
                this->value(value, depth + 1, Place::Modules, QString(), QString());
            else if (place == Place::Modules && value.isObject())
                this->value(value, depth + 1, Place::Module, it.key(), QString());
            else
                this->value(value, depth + 1, Place::Other, module, place == Place::Module ? it.key() : QString());
        }
        literal(QByteArrayLiteral("}"));
    }

    std::vector<Piece> pieces;

private:
    // `collection` is set for a value of a module map.
    void value(const QJsonValue &value, int depth, Place place, const QString &module, const QString &collection)
    {
        // The snapshot's lists sit a few levels down ({"modules": {module:
        // {collection: [rows]}}}); deeper values are written whole.
        if (depth < 4 && value.isObject()) {
            object(value.toObject(), depth, place, module);
            return;
        }
        const bool isList = !collection.isNull() && value.isArray();
        if (isList) {
            const auto made = written.constFind(indexedListName(module, collection));
            if (made != written.cend()) {
                literal(QByteArrayLiteral("["));
                for (qsizetype i = 0; i < made->size(); ++i) {
                    if (i > 0)
                        literal(QByteArrayLiteral(","));
                    literal(made->at(i));
                }
                literal(QByteArrayLiteral("]"));
                return;
            }
        }
        const bool isIndexed = isList && isIndexedList(indexed, module, collection);
        if (value.isArray() && (isIndexed || (withText && depth < 4 && value.toArray().size() > RunLength))) {
            const QJsonArray list = value.toArray();
            if (list.isEmpty()) {
                literal(QByteArrayLiteral("[]"));
                return;
            }
            const QByteArray *prefix =
                isIndexed ? &prefixes.emplace_back((module + u':' + collection + u':').toUtf8()) : nullptr;
            literal(QByteArrayLiteral("["));
            for (qsizetype begin = 0; begin < list.size(); begin += RunLength) {
                if (begin > 0)
                    literal(QByteArrayLiteral(","));
                Piece run;
                run.isRun = true;
                run.list = list;
                run.begin = begin;
                run.end = std::min(list.size(), begin + RunLength);
                run.prefix = prefix;
                pieces.push_back(std::move(run));
            }
            literal(QByteArrayLiteral("]"));
            return;
        }
        if (withText)
            literal(valueText(value));
    }

    void literal(const QByteArray &bytes)
    {
        if (!withText)
            return;
        // Neighbouring short literals are joined: fewer pieces.
        if (!pieces.empty() && !pieces.back().isRun && pieces.back().bytes.size() < 4096 && bytes.size() < 4096) {
            pieces.back().bytes += bytes;
        } else {
            Piece piece;
            piece.bytes = bytes;
            pieces.push_back(std::move(piece));
        }
    }

    const bool withText;
    const IndexedLists &indexed;
    const WrittenLists &written;
    std::deque<QByteArray> prefixes; // the runs point into it: its elements never move
};

std::string joinText(const std::vector<Piece> &pieces)
{
    std::size_t total = 0;
    for (const Piece &piece : pieces)
        total += static_cast<std::size_t>(piece.bytes.size());
    std::string text;
    text.reserve(total);
    for (const Piece &piece : pieces)
        text.append(piece.bytes.constData(), static_cast<std::size_t>(piece.bytes.size()));
    return text;
}

} // namespace

RecordBatch mergeRecordBatches(std::vector<RecordBatch> batches)
{
    std::vector<std::vector<RecordEntry>> runs(batches.size());
    for (std::size_t b = 0; b < batches.size(); ++b) {
        runs[b].reserve(batches[b].size());
        for (std::size_t i = 0; i < batches[b].size(); ++i)
            runs[b].push_back(RecordEntry{std::move(batches[b].keys[i]), std::move(batches[b].texts[i])});
    }
    return mergeSortedRuns(runs);
}

ListTexts makeListTexts(const QJsonArray &list, const QString &prefix, bool indexed, bool withText,
                        const IndexedAt &indexedAt, const ParallelPieces &parallel)
{
    const QByteArray prefixText = prefix.toUtf8();
    const auto runCount = static_cast<std::size_t>((list.size() + RunLength - 1) / RunLength);
    std::vector<WrittenRun> runs(runCount);
    parallel(runCount, [&](std::size_t r) {
        const qsizetype begin = static_cast<qsizetype>(r) * RunLength;
        runs[r] = writeRun(list, begin, std::min(list.size(), begin + RunLength), indexed ? &prefixText : nullptr, withText,
                           indexedAt);
    });
    ListTexts texts;
    std::vector<std::vector<RecordEntry>> entries(runCount);
    for (std::size_t r = 0; r < runCount; ++r) {
        if (withText)
            texts.runs.append(std::move(runs[r].text));
        entries[r] = std::move(runs[r].entries);
    }
    if (indexed)
        texts.records = mergeSortedRuns(entries);
    return texts;
}

PullTexts makePullTexts(const QJsonObject &snapshot, bool withSnapshotText, const IndexedLists &indexed,
                        const IndexedAt &indexedAt, const ParallelPieces &parallel, const WrittenLists &written)
{
    Planner planner(withSnapshotText, indexed, written);
    planner.object(snapshot, 0, Place::Top, QString());
    std::vector<Piece> &pieces = planner.pieces;

    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].isRun)
            runs.push_back(i);
    }
    parallel(runs.size(), [&](std::size_t k) {
        Piece &piece = pieces[runs[k]];
        WrittenRun run = writeRun(piece.list, piece.begin, piece.end, piece.prefix, withSnapshotText, indexedAt);
        piece.bytes = std::move(run.text);
        piece.entries = std::move(run.entries);
        // The rows are let go here, on this thread.
        piece.list = QJsonArray();
    });

    // The batch and the text are put together side by side.
    PullTexts texts;
    parallel(2, [&](std::size_t k) {
        if (k == 0) {
            std::vector<std::vector<RecordEntry>> entries;
            for (Piece &piece : pieces) {
                if (!piece.entries.empty())
                    entries.push_back(std::move(piece.entries));
            }
            texts.records = mergeSortedRuns(entries);
        } else if (withSnapshotText) {
            texts.snapshot = joinText(pieces);
        }
    });
    return texts;
}

} // namespace dorlemix
