// The outbox part of the local database: the queued operations in the box
// "sync_queue" and the settlement of a push's results and conflicts in the
// snapshot.

#include "data/local/local_database.h"

#include "core/json_values.h"
#include "core/json_worker.h"
#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"
#include "data/local/push_settlement.h"

#include <algorithm>
#include <stdexcept>

namespace dorlemix {


namespace {

// Keeps operations made on the device in a box until the server has settled them, and brings the
// snapshot's rows into line with what the server answers. An operation enters through enqueueSync,
// is listed for sending by getPendingSyncOps, and leaves by being marked synced and then removed.
// Every path that changes the queue builds its entries first, calls outboxChanged to drop the
// cached list and raise the generation, and then applies one batch to the box. Rows are changed
// through patchModuleCollection, one collection at a time.
const QString CarpetModule = QStringLiteral("crm_carpet");
const QString DryCleaningModule = QStringLiteral("crm_dry_cleaning");
// A row made offline is looked up under this prefix plus the id of the operation that made it:
// operation "42" belongs to row "local:42". The settlement code rebuilds the local id that way
// from a result's "operation_id".
const QString LocalIdPrefix = QStringLiteral("local:");
const QString ConflictWithoutVersion = QStringLiteral("conflict: нет server_version с сервера");

// queueEntry and decodeQueued both choose by this test which payloads have their password sealed,
// so a change here applies to writing and reading alike.
bool carriesStaffPassword(const SyncOperation &op)
{
    return op.module == CarpetModule && op.type == u"staff_save";
}

} // namespace

// An absent key gives an undefined value, which callers take to mean that no such operation is
// queued.
QJsonValue LocalDatabase::queueValue(const QString &id) const
{
    return syncQueueBox->value(id);
}

// Accepts an entry stored as JSON text or as a map; any other kind, and text or fields that fail
// to parse, give none instead of an exception. Only getPendingSyncOps asks for unsealed secrets.
// Callers that rewrite an entry pass false, so a sealed password goes back into the box as it was.
std::optional<SyncOperation> LocalDatabase::decodeQueued(const QJsonValue &stored, bool unsealSecrets) const
{
    QJsonObject json;
    if (stored.isString()) {
        try {
            json = decodeJsonMapFromString(stored.toString());
        } catch (const std::exception &) {
            return std::nullopt;
        }
    } else if (stored.isObject()) {
        json = stored.toObject();
    } else {
        return std::nullopt;
    }
    SyncOperation op;
    try {
        op = SyncOperation::fromJson(json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (unsealSecrets && carriesStaffPassword(op)) {
        const QJsonValue password = op.payload.value(u"password");
        if (password.isString() && isProtectedText(password.toString())) {
            // A password that cannot be unsealed is not sent as its sealed bytes.
            op.payload.insert(QStringLiteral("password"),
                              unprotectText(tokens->protector(), password.toString()).value_or(QString()));
        }
    }
    return op;
}

// Works on a copy, so the caller's operation keeps its plain password. An empty password and one
// already sealed are left alone; without the second check, each rewrite of an entry decoded with
// its secret still sealed would seal it again.
MirroredBox::Change LocalDatabase::queueEntry(const QString &key, const SyncOperation &op) const
{
    SyncOperation stored = op;
    if (carriesStaffPassword(stored)) {
        const QJsonValue password = stored.payload.value(u"password");
        // Taken as text, so a password that arrived as another JSON type, such as a number, is
        // sealed too.
        const QString plain = textOf(password);
        if (!plain.isEmpty() && !(password.isString() && isProtectedText(plain)))
            stored.payload.insert(QStringLiteral("password"), protectText(tokens->protector(), plain));
    }
    return MirroredBox::Change{key, QJsonValue(encodeJsonMapToString(stored.toJson()))};
}

QCoro::Task<void> LocalDatabase::putQueueEntry(QString key, SyncOperation op)
{
    std::vector<MirroredBox::Change> changes;
    // Encoded before outboxChanged, so an exception from sealing or encoding leaves both the queue
    // and its cached list untouched.
    changes.push_back(queueEntry(key, op));
    outboxChanged();
    auto write = syncQueueBox->apply(std::move(changes));
    co_await write;
}

QCoro::Task<void> LocalDatabase::enqueueSync(SyncOperation op)
{
    // A dialog opened before a push may still name the local id of an order
    // that the push gave its server id; the server knows only the latter.
    if (op.module == CarpetModule || op.module == DryCleaningModule) {
        const QJsonValue orderId = op.payload.value(u"order_id");
        if (!orderId.isUndefined() && !orderId.isNull()) {
            const QString current = textForm(orderId);
            const QString resolved = resolveOrderId(op.module, current);
            // With "local:42" already mapped to "907", an operation naming "local:42" is stored
            // with "907". An id without a mapping comes back equal, and the payload then keeps its
            // original JSON type, so a numeric id stays a number.
            if (resolved != current)
                op.payload.insert(QStringLiteral("order_id"), resolved);
        }
    }
    // The operation's own id is the box key, which is how markSynced and setSyncOpLastError find
    // the entry from the id in a server reply.
    auto write = putQueueEntry(op.id, op);
    co_await write;
}

// The module is part of the key, so equal local ids in two modules do not share a mapping.
QString LocalDatabase::resolveOrderId(const QString &module, const QString &orderId) const
{
    return remappedOrderIds.value(module + u'\n' + orderId, orderId);
}

// Uses two caches. pendingOps answers repeated calls until outboxChanged resets it; after that,
// decodedQueue supplies each entry whose stored value is unchanged. With 50 entries and one
// rewritten, 49 are reused and one is decoded.
QList<SyncOperation> LocalDatabase::getPendingSyncOps()
{
    if (pendingOps)
        return *pendingOps;
    QList<SyncOperation> ops;
    QHash<QString, DecodedEntry> decoded;
    const QMap<QString, QJsonValue> &entries = syncQueueBox->all();
    decoded.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        auto known = decodedQueue.constFind(it.key());
        // Comparing the stored value itself means decodedQueue needs no separate invalidation. An
        // entry that failed to decode is remembered with no operation, so it is not tried again
        // until its value changes.
        DecodedEntry entry = known != decodedQueue.cend() && known->stored == it.value()
            ? *known
            : DecodedEntry{it.value(), decodeQueued(it.value(), true)};
        if (entry.op && !entry.op->isSynced)
            ops.append(*entry.op);
        decoded.insert(it.key(), std::move(entry));
    }
    // Replacing the whole map also forgets keys that are no longer in the box.
    decodedQueue = std::move(decoded);
    // The entries were visited in key order and the sort is stable, which is what keeps equal
    // times in key order. A missing time counts as the earliest possible: a at 10:05, b without a
    // time and c at 10:00 come out as b, c, a.
    std::stable_sort(ops.begin(), ops.end(), [](const SyncOperation &a, const SyncOperation &b) {
        return a.queuedAt.value_or(Clock::TimePoint::min()) < b.queuedAt.value_or(Clock::TimePoint::min());
    });
    pendingOps = ops;
    return ops;
}

int LocalDatabase::pendingSyncCount()
{
    return static_cast<int>(getPendingSyncOps().size());
}

// Flags the entry and leaves its deletion to removeSyncedOps. An unknown id returns before
// outboxChanged, so nobody is notified of a change that did not happen.
QCoro::Task<void> LocalDatabase::markSynced(QString id)
{
    if (!syncQueueBox->isOpen())
        throw std::logic_error("The local database is not initialised.");
    const QJsonValue stored = queueValue(id);
    if (stored.isUndefined())
        co_return;
    std::optional<MirroredBox::Change> rewritten;
    try {
        if (auto op = decodeQueued(stored, false)) {
            op->isSynced = true;
            rewritten = queueEntry(id, *op);
        }
    } catch (const std::exception &) {
    }
    outboxChanged();
    std::vector<MirroredBox::Change> changes;
    // An entry that cannot be decoded or encoded again cannot carry the flag, so it is deleted
    // instead; a change without a value removes its key.
    changes.push_back(rewritten ? *rewritten : MirroredBox::Change{id, std::nullopt});
    auto write = syncQueueBox->apply(std::move(changes));
    co_await write;
}

// Deletes only entries that decode and carry the synced flag; an unreadable entry stays in the
// box.
QCoro::Task<void> LocalDatabase::removeSyncedOps()
{
    if (!syncQueueBox->isOpen())
        throw std::logic_error("The local database is not initialised.");
    // Collected first and applied after the loop, because apply changes the entries being walked.
    std::vector<MirroredBox::Change> removals;
    const QMap<QString, QJsonValue> &entries = syncQueueBox->all();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        auto op = decodeQueued(it.value(), false);
        if (op && op->isSynced)
            removals.push_back(MirroredBox::Change{it.key(), std::nullopt});
    }
    outboxChanged();
    auto write = syncQueueBox->apply(std::move(removals));
    co_await write;
}

// Records the conflict on the queued operation. Unlike markSynced, it leaves an entry it cannot
// decode or rewrite exactly as stored.
QCoro::Task<void> LocalDatabase::setSyncOpLastError(QString id)
{
    const QJsonValue stored = queueValue(id);
    if (stored.isUndefined())
        co_return;
    std::optional<MirroredBox::Change> rewritten;
    try {
        auto op = decodeQueued(stored, false);
        if (!op)
            co_return;
        op->lastError = ConflictWithoutVersion;
        // Keeps the operation in the list getPendingSyncOps returns.
        op->isSynced = false;
        rewritten = queueEntry(id, *op);
    } catch (const std::exception &) {
        co_return;
    }
    outboxChanged();
    std::vector<MirroredBox::Change> changes;
    changes.push_back(*rewritten);
    auto write = syncQueueBox->apply(std::move(changes));
    co_await write;
}

// Lets remapLocalId pass over collections without the row, which would otherwise save a new
// snapshot for no change.
bool LocalDatabase::holdsRow(const QString &module, const QString &collection, const QString &id)
{
    for (const QJsonObject &row : getModuleList(module, collection))
        if (textOf(row.value(u"id")) == id)
            return true;
    return false;
}

QCoro::Task<void> LocalDatabase::remapLocalId(QString module, QStringList collections, QString localId, QString serverId,
                                              QStringList referenceKeys)
{
    // An empty local id must stop here: textOf also gives an empty text for a row without an id,
    // so such rows would match.
    if (localId.isEmpty() || serverId.isEmpty())
        co_return;
    for (const QString &collection : std::as_const(collections)) {
        if (!holdsRow(module, collection, localId))
            continue;
        std::function<void(RowList &)> edit = [localId, serverId](RowList &rows) {
            settlement::renameRow(rows, localId, serverId,
                                  [](QJsonObject &row) { row.insert(QStringLiteral("pending_offline"), true); });
        };
        auto patch = patchModuleCollection(module, collection, edit);
        co_await patch;
    }
    std::vector<MirroredBox::Change> rewrites;
    // Read after the row patches have been awaited, so operations queued during those waits are
    // rewritten too.
    const QMap<QString, QJsonValue> &entries = syncQueueBox->all();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        try {
            // The password stays sealed, since the operation is only written back and not sent.
            // Synced operations are skipped because they are already settled.
            auto op = decodeQueued(it.value(), false);
            if (!op || op->isSynced || op->module != module)
                continue;
            if (!settlement::rewriteReferences(op->payload, referenceKeys, localId, serverId))
                continue;
            rewrites.push_back(queueEntry(it.key(), *op));
        } catch (const std::exception &) {
            // One entry that cannot be rewritten does not stop the others.
        }
    }
    if (rewrites.empty())
        co_return;
    outboxChanged();
    auto write = syncQueueBox->apply(std::move(rewrites));
    co_await write;
}

QCoro::Task<void> LocalDatabase::remapOrderId(QString module, QStringList collections, QString localId, QString serverId)
{
    if (localId.isEmpty() || serverId.isEmpty())
        co_return;
    // Recorded before the first wait, so an operation passed to enqueueSync while the rows and the
    // queue are being rewritten already gets the server's id.
    remappedOrderIds.insert(module + u'\n' + localId, serverId);
    auto remap = remapLocalId(module, collections, localId, serverId, {QStringLiteral("order_id")});
    co_await remap;
    if (module != DryCleaningModule)
        co_return;
    // The local sale of a payment follows its order, as the queued payment
    // does: it is kept while that payment waits, and a second payment made
    // here replaces it.
    bool follows = false;
    for (const QJsonObject &row : getModuleList(QStringLiteral("sales"), QStringLiteral("orders")))
        follows = follows || textOf(row.value(u"dry_cleaning_order_id")) == localId;
    // Without a matching sale the patch would save a snapshot that differs in nothing.
    if (!follows)
        co_return;
    std::function<void(RowList &)> edit = [localId, serverId](RowList &rows) {
        for (QJsonObject &row : rows)
            if (textOf(row.value(u"dry_cleaning_order_id")) == localId)
                row.insert(QStringLiteral("dry_cleaning_order_id"), serverId);
    };
    auto patch = patchModuleCollection(QStringLiteral("sales"), QStringLiteral("orders"), edit);
    co_await patch;
}

// Deletes unsynced operations that belong to the order, except exceptOpId, the cancellation whose
// result is being settled; its entry is left in the queue.
QCoro::Task<void> LocalDatabase::dropQueuedOpsOfLocalOrder(QString localOrderId, QString exceptOpId)
{
    std::vector<MirroredBox::Change> removals;
    const QMap<QString, QJsonValue> &entries = syncQueueBox->all();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        auto op = decodeQueued(it.value(), false);
        if (op && !op->isSynced && op->id != exceptOpId && settlement::belongsToLocalCarpetOrder(*op, localOrderId))
            removals.push_back(MirroredBox::Change{it.key(), std::nullopt});
    }
    if (removals.empty())
        co_return;
    outboxChanged();
    auto write = syncQueueBox->apply(std::move(removals));
    co_await write;
}

// The order may stand in both lists, so each is filtered by id; a list without it loses nothing.
QCoro::Task<void> LocalDatabase::removeLocalCarpetOrder(QString entityId)
{
    for (const char *collection : {"orders", "database_orders"}) {
        std::function<void(RowList &)> edit = [entityId](RowList &rows) {
            rows.removeIf([&](const QJsonObject &row) { return textOf(row.value(u"id")) == entityId; });
        };
        auto patch = patchModuleCollection(CarpetModule, QString::fromLatin1(collection), edit);
        co_await patch;
    }
}

QCoro::Task<void> LocalDatabase::clearClientPendingOffline(QString clientId)
{
    // An empty id would match rows that have no id and clear their marks.
    if (clientId.isEmpty())
        co_return;
    std::function<void(RowList &)> edit = [clientId](RowList &rows) {
        for (QJsonObject &row : rows)
            if (textOf(row.value(u"id")) == clientId)
                row.insert(QStringLiteral("pending_offline"), false);
    };
    auto patch = patchModuleCollection(QStringLiteral("core"), QStringLiteral("clients"), edit);
    co_await patch;
}

// For sale operation "7" answered with "512", row "local:7" becomes "512", no longer pending and
// marked synced. With no server id, row "local:7" is removed.
QCoro::Task<void> LocalDatabase::clearSalesOrderPending(QString localId, QString serverId)
{
    std::function<void(RowList &)> edit = [localId, serverId](RowList &rows) {
        if (serverId.isEmpty()) {
            // Without the server's id the local row could never be matched
            // with the server's copy that the next pull brings: it would stay
            // beside it and the sale would count twice.
            rows.removeIf([&](const QJsonObject &row) { return textOf(row.value(u"id")) == localId; });
            return;
        }
        settlement::renameRow(rows, localId, serverId, [](QJsonObject &row) {
            row.insert(QStringLiteral("pending_offline"), false);
            row.insert(QStringLiteral("is_synced"), true);
        });
    };
    auto patch = patchModuleCollection(QStringLiteral("sales"), QStringLiteral("orders"), edit);
    co_await patch;
}

// Settles results one by one, each awaited before the next, so a later result sees the ids an
// earlier one replaced. Anything but an object with status "ok" is skipped. Only rows, references
// and dropped operations are handled here; the settled operation itself is not marked synced.
QCoro::Task<void> LocalDatabase::applyPushResults(QJsonArray results)
{
    for (const QJsonValue &element : std::as_const(results)) {
        if (!element.isObject())
            continue;
        const QJsonObject result = element.toObject();
        if (textOf(result.value(u"status")) != u"ok")
            continue;
        const QString module = textOf(result.value(u"module"));
        const QString type = textOf(result.value(u"type"));
        const QString opId = textOf(result.value(u"operation_id"));
        const QString entityId = textOf(result.value(u"entity_id"));
        if (module == CarpetModule && !opId.isEmpty()) {
            if (type == u"create_order" && !entityId.isEmpty()) {
                auto remap = remapOrderId(CarpetModule, {QStringLiteral("orders"), QStringLiteral("database_orders")},
                                          LocalIdPrefix + opId, entityId);
                co_await remap;
            } else if (type == u"cancel_order") {
                const QJsonValue localOnly = result.value(u"local_only");
                // Removal needs both a JSON true and an id with the local prefix, so an order
                // known by a server id is not removed by this branch.
                if (localOnly.isBool() && localOnly.toBool() && entityId.startsWith(LocalIdPrefix)) {
                    auto removal = removeLocalCarpetOrder(entityId);
                    co_await removal;
                    // The server never knew the order: a creation it refused
                    // earlier must not be sent again and bring it back.
                    auto dropping = dropQueuedOpsOfLocalOrder(entityId, opId);
                    co_await dropping;
                }
            } else if (type == u"staff_save" && !entityId.isEmpty()) {
                // Queued payloads may name a staff member under any of these three keys. If
                // "local:9" becomes "31", each of them holding "local:9" has to follow.
                auto remap = remapLocalId(CarpetModule, {QStringLiteral("staff")}, LocalIdPrefix + opId, entityId,
                                          {QStringLiteral("staff_id"), QStringLiteral("driver_staff_id"),
                                           QStringLiteral("partner_staff_id")});
                co_await remap;
            } else if (type == u"salary_save_entry" && !entityId.isEmpty()) {
                // Here the reference is the payload's own "id", as in a queued change to the same
                // entry.
                auto remap = remapLocalId(CarpetModule, {QStringLiteral("salary_entries")}, LocalIdPrefix + opId,
                                          entityId, {QStringLiteral("id")});
                co_await remap;
            }
        } else if (module == DryCleaningModule && type == u"create_order" && !opId.isEmpty() && !entityId.isEmpty()) {
            auto remap = remapOrderId(DryCleaningModule, {QStringLiteral("orders")}, LocalIdPrefix + opId, entityId);
            co_await remap;
        } else if (module == DryCleaningModule && type == u"pay_order" && !opId.isEmpty()) {
            try {
                // The client's id is taken from the queued payload, so this works only while the
                // operation is still in the box; once it is gone, decoding gives none and the mark
                // is left alone.
                if (auto op = decodeQueued(queueValue(opId), false)) {
                    auto clearing = clearClientPendingOffline(textOf(op->payload.value(u"client_id")));
                    co_await clearing;
                }
            } catch (const std::exception &) {
                // The client's mark goes at the next pull at the latest.
            }
        } else if (module == u"sales" && type == u"create_sale" && !opId.isEmpty()) {
            // Unlike the creation branches above, an empty entity id is passed on, because
            // clearSalesOrderPending handles that case itself.
            auto clearing = clearSalesOrderPending(LocalIdPrefix + opId, entityId);
            co_await clearing;
        }
    }
}

// Searches all three order lists by id, without regard to the conflict's module. The server's
// fields are laid over the row one by one, so fields it did not send survive: {status: "new",
// note: "x"} with {status: "done"} gives {status: "done", note: "x"}.
QCoro::Task<void> LocalDatabase::patchEntityByConflict(QString entityId, QJsonObject serverVersion)
{
    const std::pair<const char *, const char *> targets[] = {
        {"crm_carpet", "orders"}, {"crm_carpet", "database_orders"}, {"crm_dry_cleaning", "orders"}};
    for (const auto &[module, collection] : targets) {
        std::function<void(RowList &)> edit = [entityId, serverVersion](RowList &rows) {
            for (QJsonObject &row : rows) {
                if (textOf(row.value(u"id")) != entityId)
                    continue;
                for (auto it = serverVersion.begin(); it != serverVersion.end(); ++it)
                    row.insert(it.key(), it.value());
                // Set after the server's fields, so a mark among them cannot leave the row
                // pending.
                row.insert(QStringLiteral("pending_offline"), false);
            }
        };
        auto patch = patchModuleCollection(QString::fromLatin1(module), QString::fromLatin1(collection), edit);
        co_await patch;
    }
}

QCoro::Task<void> LocalDatabase::applyPushConflicts(QJsonArray conflicts)
{
    for (const QJsonValue &element : std::as_const(conflicts)) {
        if (!element.isObject())
            continue;
        const QJsonObject conflict = element.toObject();
        const QString opId = textOf(conflict.value(u"operation_id"));
        const QString entityId = textOf(conflict.value(u"entity_id"));
        const QJsonValue serverVersion = conflict.value(u"server_version");
        if (!entityId.isEmpty() && serverVersion.isObject()) {
            auto patch = patchEntityByConflict(entityId, serverVersion.toObject());
            co_await patch;
            // Marked only after the rows are patched: if the patch throws, the operation is still
            // queued as unsynced.
            if (!opId.isEmpty()) {
                auto marking = markSynced(opId);
                co_await marking;
            }
        } else if (!opId.isEmpty()) {
            // Without a server version, or without an entity id, there is nothing to lay over a
            // row, so the operation stays queued with an error.
            auto recording = setSyncOpLastError(opId);
            co_await recording;
        }
    }
    // Runs once after the loop, even for an empty list, and so also clears operations marked
    // synced before this call.
    auto removal = removeSyncedOps();
    co_await removal;
}

} // namespace dorlemix
