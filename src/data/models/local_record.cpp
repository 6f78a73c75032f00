#include "data/models/local_record.h"

#include "data/local/pull_merge.h"
#include "utils/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>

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

QList<QPair<QString, QByteArray>> recordIndexEntries(const QJsonObject &snapshot, const RowInstant &indexedAt)
{
    QList<QPair<QString, QByteArray>> entries;
    RowTimeParser times;
    const QJsonObject modules = snapshot.value(QStringLiteral("modules")).toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c) {
            if (!c.value().isArray())
                continue;
            for (const QJsonValue &v : c.value().toArray()) {
                if (!v.isObject())
                    continue;
                const QJsonObject row = v.toObject();
                const QString id = pullmerge::rowId(row);
                if (id.isEmpty())
                    continue;
                const LocalRecord record = LocalRecord::fromRow(m.key(), c.key(), id, row, indexedAt, times);
                entries.append({record.key, QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact)});
            }
        }
    }
    return entries;
}

} // namespace dorlemix
