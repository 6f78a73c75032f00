/*
 * Converts a queued operation to and from its stored JSON, and to the smaller map meant for the
 * server. toJson and fromJson have to agree on field names and on how a missing time or error is
 * written, since one reads back what the other wrote.
 */
#include "data/models/sync_operation.h"

#include "core/json_values.h"
#include "core/timestamps.h"

namespace dorlemix {

QJsonObject SyncOperation::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("module"), module},
        {QStringLiteral("type"), type},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("is_synced"), isSynced},
        {QStringLiteral("queued_at"), queuedAt ? QJsonValue(formatLocalTimestamp(*queuedAt)) : QJsonValue(QJsonValue::Null)},
    };
    if (lastError)
        json.insert(QStringLiteral("last_error"), *lastError);
    return json;
}

SyncOperation SyncOperation::fromJson(const QJsonObject &json)
{
    SyncOperation op;
    op.id = textOf(json.value(u"id"));
    op.module = textOf(json.value(u"module"));
    op.type = textOf(json.value(u"type"));
    const QJsonValue payload = json.value(u"payload");
    // An absent payload leaves the empty map, but an explicit null is not undefined and so throws
    // like any other non-map.
    if (payload.isObject())
        op.payload = payload.toObject();
    else if (!payload.isUndefined())
        throw std::invalid_argument("The operation's payload is not a map.");
    const QJsonValue synced = json.value(u"is_synced");
    // Only a JSON true counts: 1 or "true" reads as not synced.
    op.isSynced = synced.isBool() && synced.toBool();
    const QJsonValue queued = json.value(u"queued_at");
    if (!queued.isNull() && !queued.isUndefined())
        op.queuedAt = parseTimestamp(textForm(queued));
    const QJsonValue error = json.value(u"last_error");
    if (!error.isNull() && !error.isUndefined())
        op.lastError = textForm(error);
    return op;
}

// Leaves out is_synced, queued_at and last_error, which are local bookkeeping.
QJsonObject SyncOperation::toApiPayload() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("module"), module},
        {QStringLiteral("type"), type},
        {QStringLiteral("payload"), payload},
    };
}

} // namespace dorlemix
