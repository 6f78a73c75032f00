/*
 * Turns snapshot rows into index records, either as a LocalRecord or directly as JSON text.
 * recordIndexEntries walks modules, lists and rows, writes each row as compact JSON once and
 * passes that text to recordEntryOf, which wraps it in the record's fields or refuses the row. One
 * time parser and one formatted indexing time serve the whole walk.
 */
#include "data/models/local_record.h"

#include "core/json_values.h"
#include "data/local/pull_merge.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace dorlemix {

// recordEntryOf writes these same five fields by hand, so a field added, renamed or formatted
// differently here has to change there too, at its sorted place among the keys.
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
    // The time of indexing even when the row carries its own "updated_at"; only updatedAt follows
    // the row.
    record.serverUpdatedAt = indexedAt;
    return record;
}

namespace {

// UTF-8 text as a JSON string literal, escaped as the JSON writer escapes
// it (bytes of other characters pass as they are).
void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where plain char is signed, a byte such as 0xD0 would be negative, pass the test below
        // 0x20 and be escaped as a control character, breaking UTF-8 text.
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // The short forms first, as the JSON writer has them.
            switch (u) {
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += Hex[u >> 4];
                out += Hex[u & 0xF];
            }
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

// The text of LocalRecord::toJson, put together directly: this runs for
// every row of the snapshot after every pull. Keys in the order a JSON map
// of the record would write them.
std::optional<RecordEntry> recordEntryOf(std::string_view prefix, const QJsonObject &row, std::string_view rowText,
                                         std::string_view indexedText, RowTimeParser &times)
{
    static const QString UpdatedAt = QStringLiteral("updated_at");
    const QString id = pullmerge::rowId(row);
    if (id.isEmpty())
        return std::nullopt;
    // The limit counts UTF-8 bytes, not characters: behind a 16-byte prefix, an id of 120 Cyrillic
    // letters takes 240 bytes, and the total of 256 is refused.
    const QByteArray idText = id.toUtf8();
    // The engine refuses keys over 255 bytes, and one such key would fail
    // the whole batch.
    if (static_cast<qsizetype>(prefix.size()) + idText.size() > MaxRecordKeyBytes)
        return std::nullopt;
    RecordEntry entry;
    entry.storedKey.reserve(prefix.size() + static_cast<std::size_t>(idText.size()));
    entry.storedKey += prefix;
    entry.storedKey.append(idText.constData(), static_cast<std::size_t>(idText.size()));

    // updatedText may point into this buffer, so the buffer has to live until the text is appended
    // at the end.
    char updatedBuffer[RowInstantTextCapacity];
    std::string_view updatedText = indexedText;
    const QJsonValue updated = row.value(UpdatedAt);
    if (!updated.isNull() && !updated.isUndefined()) {
        if (const auto t = times.parse(updated.isString() ? updated.toString() : textForm(updated)))
            updatedText = std::string_view(updatedBuffer, static_cast<std::size_t>(formatRowInstant(*t, updatedBuffer)));
    }
    std::string &text = entry.text;
    // The key counts twice because a quote or backslash in it becomes two bytes. The fixed pieces,
    // with the key's quotes, come to 74 bytes, within the 80. Control characters can take six
    // bytes each; the string then simply grows.
    text.reserve(rowText.size() + 2 * entry.storedKey.size() + indexedText.size() + updatedText.size() + 80);
    text += "{\"data\":";
    // The row's text and both times go in unescaped: rowText must already be valid JSON, and the
    // times must hold no quote or backslash.
    text += rowText;
    text += ",\"is_synced\":true,\"key\":";
    appendJsonString(text, entry.storedKey);
    text += ",\"server_updated_at\":\"";
    text += indexedText;
    text += "\",\"updated_at\":\"";
    text += updatedText;
    text += "\"}";
    return entry;
}

QList<QPair<QString, QByteArray>> recordIndexEntries(const QJsonObject &snapshot, const RowInstant &indexedAt)
{
    // Formatted once for all rows; indexedText is a view of this buffer, which therefore stays in
    // scope for the whole walk.
    char indexedBuffer[RowInstantTextCapacity];
    const std::string_view indexedText(indexedBuffer, static_cast<std::size_t>(formatRowInstant(indexedAt, indexedBuffer)));
    RowTimeParser times;
    QList<QPair<QString, QByteArray>> entries;
    const QJsonObject modules = snapshot.value(QStringLiteral("modules")).toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c) {
            if (!c.value().isArray())
                continue;
            // Module "notes" with list "items" gives "notes:items:", and a row with id 7 ends up
            // under "notes:items:7".
            const QString prefix = m.key() + u':' + c.key() + u':';
            const QByteArray prefixText = prefix.toUtf8();
            for (const QJsonValue &v : c.value().toArray()) {
                if (!v.isObject())
                    continue;
                const QJsonObject row = v.toObject();
                const QByteArray data = QJsonDocument(row).toJson(QJsonDocument::Compact);
                const auto entry = recordEntryOf(std::string_view(prefixText.constData(), static_cast<std::size_t>(prefixText.size())),
                                                 row, std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                                                 indexedText, times);
                // The key is rebuilt here as a QString from the same prefix and id that
                // recordEntryOf joined in UTF-8, so the two forms must be changed together.
                if (entry)
                    entries.append({prefix + pullmerge::rowId(row), QByteArray::fromStdString(entry->text)});
            }
        }
    }
    return entries;
}

} // namespace dorlemix
