/*
 * Swaps the id of an offline-made row for the server's, in row lists and in operation payloads,
 * and tells which queued carpet operations concern such an order. The functions work on the values
 * passed in and don't call one another. Storing the changed values is left to the caller.
 */
#include "data/local/push_settlement.h"

#include "core/json_values.h"

namespace dorlemix::settlement {

namespace {

const QString LocalPrefix = QStringLiteral("local:");

} // namespace

bool renameRow(QList<QJsonObject> &rows, const QString &localId, const QString &serverId,
               const std::function<void(QJsonObject &)> &edit)
{
    if (localId.isEmpty() || serverId.isEmpty())
        return false;
    qsizetype renamed = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (textOf(rows.at(i).value(u"id")) == localId) {
            renamed = i;
            break;
        }
    }
    // Until here nothing is written, so false means the list is unchanged.
    if (renamed < 0)
        return false;
    QJsonObject row = rows.at(renamed);
    row.insert(QStringLiteral("id"), serverId);
    // Runs after the id is set, so the callback sees the server's id.
    if (edit)
        edit(row);
    rows[renamed] = row;
    // Two rows with one id would show the same sale or order twice.
    QList<QJsonObject> kept;
    kept.reserve(rows.size());
    // The renamed row is spared by index, as its id now equals serverId: renaming local:7 to 31 in
    // [local:7, 5, 31] leaves [31, 5].
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i != renamed) {
            const QString id = textOf(rows.at(i).value(u"id"));
            if (id == serverId || id == localId)
                continue;
        }
        kept.append(rows.at(i));
    }
    rows = kept;
    return true;
}

bool rewriteReferences(QJsonObject &payload, const QStringList &keys, const QString &localId, const QString &serverId)
{
    bool changed = false;
    for (const QString &key : keys) {
        const QJsonValue value = payload.value(key);
        // Skipping absent keys means none is added.
        if (value.isUndefined() || value.isNull() || textOf(value) != localId)
            continue;
        payload.insert(key, serverId);
        changed = true;
    }
    return changed;
}

bool belongsToLocalCarpetOrder(const SyncOperation &op, const QString &localOrderId)
{
    if (op.module != u"crm_carpet" || !localOrderId.startsWith(LocalPrefix))
        return false;
    const QString bare = localOrderId.mid(LocalPrefix.size());
    if (op.type == u"create_order" && op.id == bare)
        return true;
    // For "local:42", both "local:42" and "42" match.
    const QString named = textOf(op.payload.value(u"order_id"));
    return !named.isEmpty() && (named == localOrderId || named == bare);
}

} // namespace dorlemix::settlement
