#include "data/models/local_record.h"

#include "core/json_values.h"
#include "data/local/pull_merge.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <limits>
#include <vector>

namespace dorlemix {

QJsonObject LocalRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("key"), key},
        {QStringLiteral("data"), data},
        {QStringLiteral("updated_at"), formatRowInstant(updatedAt)},
        {QStringLiteral("is_synced"), isSynced},
        {QStringLiteral("server_updated_at"), formatRowInstant(serverUpdatedAt)},
    };
}

LocalRecord LocalRecord::fromRow(const QString &module, const QString &collection, const QString &id,
                                 const QJsonObject &row, const RowInstant &indexedAt, RowTimeParser &times)
{
    LocalRecord record;
    record.key = module + u':' + collection + u':' + id;
    record.data = row;
    record.updatedAt = indexedAt;
    const QJsonValue updated = row.value(QStringLiteral("updated_at"));
    if (!updated.isNull() && !updated.isUndefined()) {
        if (const auto t = times.parse(textForm(updated)))
            record.updatedAt = *t;
    }
    record.serverUpdatedAt = indexedAt;
    return record;
}

namespace {

void appendJsonString(QByteArray &out, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            escaped += u'\\';
            escaped += c;
        } else if (u < 0x20) {
            // The short forms first, as the JSON writer has them.
            switch (u) {
            case u'\b': escaped += QStringLiteral("\\b"); break;
            case u'\f': escaped += QStringLiteral("\\f"); break;
            case u'\n': escaped += QStringLiteral("\\n"); break;
            case u'\r': escaped += QStringLiteral("\\r"); break;
            case u'\t': escaped += QStringLiteral("\\t"); break;
            default: escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            }
        } else {
            escaped += c;
        }
    }
    escaped += u'"';
    out += escaped.toUtf8();
}

} // namespace

namespace {

// One run of rows of one collection.
struct RecordRun {
    QString prefix; // "module:collection:"
    QJsonArray rows;
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The text of LocalRecord::toJson, put together directly: this runs for
// every row of the snapshot after every pull. Keys in the order a JSON map
// of the record would write them.
void appendRecords(const RecordRun &run, const QByteArray &indexedText, QList<QPair<QString, QByteArray>> &entries)
{
    static const QString UpdatedAt = QStringLiteral("updated_at");
    RowTimeParser times;
    for (qsizetype i = run.begin; i < run.end; ++i) {
        const QJsonValue v = run.rows.at(i);
        if (!v.isObject())
            continue;
        const QJsonObject row = v.toObject();
        const QString id = pullmerge::rowId(row);
        if (id.isEmpty())
            continue;
        QByteArray updatedText = indexedText;
        const QJsonValue updated = row.value(UpdatedAt);
        if (!updated.isNull() && !updated.isUndefined()) {
            if (const auto t = times.parse(updated.isString() ? updated.toString() : textForm(updated)))
                updatedText = formatRowInstant(*t).toLatin1();
        }
        const QString key = run.prefix + id;
        // The engine refuses keys over 255 bytes, and one such key would
        // fail the whole batch: the row stays in the snapshot, only unindexed.
        if (key.toUtf8().size() > MaxRecordKeyBytes)
            continue;
        const QByteArray data = QJsonDocument(row).toJson(QJsonDocument::Compact);
        QByteArray text;
        text.reserve(data.size() + key.size() + 120);
        text += "{\"data\":";
        text += data;
        text += ",\"is_synced\":true,\"key\":";
        appendJsonString(text, key);
        text += ",\"server_updated_at\":\"";
        text += indexedText;
        text += "\",\"updated_at\":\"";
        text += updatedText;
        text += "\"}";
        entries.append({key, text});
    }
}

// The collections' rows in snapshot order, cut into runs of at most
// `runLength` rows.
std::vector<RecordRun> recordRuns(const QJsonObject &snapshot, qsizetype runLength)
{
    std::vector<RecordRun> runs;
    const QJsonObject modules = snapshot.value(QStringLiteral("modules")).toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c) {
            if (!c.value().isArray())
                continue;
            const QString prefix = m.key() + u':' + c.key() + u':';
            const QJsonArray rows = c.value().toArray();
            for (qsizetype begin = 0; begin < rows.size(); begin += runLength)
                runs.push_back(RecordRun{prefix, rows, begin, std::min(rows.size(), begin + runLength)});
        }
    }
    return runs;
}

} // namespace

QList<QPair<QString, QByteArray>> recordIndexEntries(const QJsonObject &snapshot, const RowInstant &indexedAt)
{
    const QByteArray indexedText = formatRowInstant(indexedAt).toLatin1();
    QList<QPair<QString, QByteArray>> entries;
    for (const RecordRun &run : recordRuns(snapshot, std::numeric_limits<qsizetype>::max()))
        appendRecords(run, indexedText, entries);
    return entries;
}

std::vector<QList<QPair<QString, QByteArray>>> recordIndexEntryRuns(
    const QJsonObject &snapshot, const RowInstant &indexedAt,
    const std::function<void(std::size_t, const std::function<void(std::size_t)> &)> &parallel,
    const std::function<void(QList<QPair<QString, QByteArray>> &)> &finishRun)
{
    const QByteArray indexedText = formatRowInstant(indexedAt).toLatin1();
    const std::vector<RecordRun> runs = recordRuns(snapshot, 2048);
    std::vector<QList<QPair<QString, QByteArray>>> parts(runs.size());
    parallel(runs.size(), [&](std::size_t i) {
        appendRecords(runs[i], indexedText, parts[i]);
        if (finishRun)
            finishRun(parts[i]);
    });
    return parts;
}

} // namespace dorlemix
