#include "data/local/pull_merge.h"

#include "core/json_values.h"
#include "data/local/row_time.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace dorlemix::pullmerge {

namespace {

const QString IdKey = QStringLiteral("id");
const QString PendingKey = QStringLiteral("pending_offline");
const QString LocalPrefix = QStringLiteral("local:");
const QString ModulesKey = QStringLiteral("modules");
const QString StatusKey = QStringLiteral("status");
const QString ImagePathKey = QStringLiteral("image_local_path");
const QString BonusBalance = QStringLiteral("bonus_balance");
const QString BonusPoints = QStringLiteral("bonus_points");

const QString Core = QStringLiteral("core");
const QString Carpet = QStringLiteral("crm_carpet");
const QString DryCleaning = QStringLiteral("crm_dry_cleaning");

// Text of a value as ids and statuses are compared; nothing for null.
QString valueText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isNull() || v.isUndefined())
        return QString();
    return textForm(v);
}

bool isAbsent(const QJsonValue &v) { return v.isNull() || v.isUndefined(); }

QJsonValue firstPresent(std::initializer_list<QJsonValue> values)
{
    for (const QJsonValue &v : values) {
        if (!isAbsent(v))
            return v;
    }
    return QJsonValue(QJsonValue::Null);
}

bool isReplacedOnPull(const QString &module, const QString &collection)
{
    if (module == Carpet)
        return collection == u"delivery_types" || collection == u"roles" || collection == u"order_statuses";
    if (module == Core)
        return collection == u"categories";
    return false;
}

bool isClosedCarpetStatus(const QString &status)
{
    return status == u"pickup_done" || status == u"measured" || status == u"cancelled";
}

struct TimedRow {
    QJsonObject row;
    qint64 time = 0;
};

QJsonArray newestFirst(QList<TimedRow> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const TimedRow &a, const TimedRow &b) { return a.time > b.time; });
    QJsonArray out;
    for (const TimedRow &r : rows)
        out.append(r.row);
    return out;
}

} // namespace

QString rowId(const QJsonObject &row)
{
    return valueText(row.value(IdKey));
}

bool isPendingMarked(const QJsonObject &row)
{
    const QJsonValue v = row.value(PendingKey);
    return v.isBool() && v.toBool();
}

QString referencedEntityId(const QJsonObject &payload)
{
    return valueText(firstPresent({payload.value(QStringLiteral("order_id")), payload.value(IdKey),
                                   payload.value(QStringLiteral("entity_id"))}));
}

Protection Protection::fromPendingOps(const QList<PendingOp> &ops)
{
    Protection p;
    for (const PendingOp &op : ops) {
        if (!op.id.isEmpty())
            p.opIds.insert(op.id);
        const QString id = referencedEntityId(op.payload);
        if (!id.isEmpty())
            p.idsByModule[op.module].insert(id);
        if (op.module == DryCleaning && op.type == u"pay_order") {
            const QString client = valueText(op.payload.value(QStringLiteral("client_id")));
            if (!client.isEmpty())
                p.payClients.insert(client);
            const QString order = valueText(op.payload.value(QStringLiteral("order_id")));
            if (!order.isEmpty())
                p.paidDryOrders.insert(order);
        }
        if (op.module == Carpet) {
            if (op.type == u"create_order")
                p.carpetCreated.insert(op.id);
            const QString orderId = valueText(op.payload.value(QStringLiteral("order_id")));
            if (!orderId.isEmpty())
                p.carpetReferenced.insert(orderId);
            // An edit of a staff account names it by "staff_id".
            if (op.type == u"staff_save") {
                const QString staffId = valueText(op.payload.value(QStringLiteral("staff_id")));
                if (!staffId.isEmpty())
                    p.idsByModule[op.module].insert(staffId);
            }
        }
    }
    return p;
}

const QSet<QString> &Protection::pendingIds(const QString &module) const
{
    const auto it = idsByModule.constFind(module);
    return it == idsByModule.cend() ? none : *it;
}

bool Protection::isProtected(const QJsonObject &row, const QString &id, const QString &module) const
{
    const QSet<QString> &named = pendingIds(module);
    if (named.contains(id) || (module == Core && payClients.contains(id)))
        return true;
    if (!id.startsWith(LocalPrefix))
        return false;
    // Made here: kept while the operation that made it, or one that names
    // it by its operation id, is still queued.
    const QString rest = id.mid(LocalPrefix.size());
    if (opIds.contains(rest) || named.contains(rest))
        return true;
    // The local sale of a dry-cleaning payment lives as long as the payment.
    static const QString DryPrefix = QStringLiteral("dry_");
    if (rest.startsWith(DryPrefix)) {
        const QString order = valueText(row.value(QStringLiteral("dry_cleaning_order_id")));
        return paidDryOrders.contains(rest.mid(DryPrefix.size())) || (!order.isEmpty() && paidDryOrders.contains(order));
    }
    return false;
}

QList<QJsonObject> mapRows(const QJsonValue &collection)
{
    QList<QJsonObject> rows;
    if (!collection.isArray())
        return rows;
    const QJsonArray list = collection.toArray();
    rows.reserve(list.size());
    for (const QJsonValue &v : list) {
        if (v.isObject())
            rows.append(v.toObject());
    }
    return rows;
}

QJsonArray mergeListsLww(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                         const Protection &protection, const QString &module)
{
    struct Entry {
        TimedRow timed;
        bool fromServer = false;
        qint64 serverTime = 0;
    };
    RowTimeParser times;
    QList<Entry> entries;
    entries.reserve(server.size() + local.size());
    QHash<QString, qsizetype> index;
    index.reserve(server.size() + local.size());

    for (const QJsonObject &row : server) {
        const QString id = rowId(row);
        if (id.isEmpty())
            continue;
        const qint64 t = times.rowMicros(row);
        const auto it = index.constFind(id);
        if (it != index.cend()) {
            entries[*it] = Entry{TimedRow{row, t}, true, t};
        } else {
            index.insert(id, entries.size());
            entries.append(Entry{TimedRow{row, t}, true, t});
        }
    }

    for (const QJsonObject &row : local) {
        const QString id = rowId(row);
        if (id.isEmpty())
            continue;
        const bool isProtected = protection.isProtected(row, id, module);
        // Its operation has left the outbox: the server's copy, under the
        // server's id, takes its place.
        if (!isProtected && id.startsWith(LocalPrefix))
            continue;
        const qint64 t = times.rowMicros(row);
        const auto it = index.constFind(id);
        if (it != index.cend()) {
            Entry &e = entries[*it];
            if (e.fromServer && !isProtected && t <= e.serverTime)
                continue;
            e.timed = TimedRow{row, t};
        } else {
            index.insert(id, entries.size());
            entries.append(Entry{TimedRow{row, t}, false, 0});
        }
    }

    QList<TimedRow> rows;
    rows.reserve(entries.size());
    for (Entry &e : entries)
        rows.append(std::move(e.timed));
    return newestFirst(rows);
}

QJsonArray mergeActiveSnapshot(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                               const Protection &protection, const QString &module)
{
    RowTimeParser times;
    QList<TimedRow> serverRows;
    serverRows.reserve(server.size());
    QHash<QString, qsizetype> firstIndex;
    firstIndex.reserve(server.size());
    for (const QJsonObject &row : server) {
        const QString id = rowId(row);
        if (!id.isEmpty() && !firstIndex.contains(id))
            firstIndex.insert(id, serverRows.size());
        serverRows.append(TimedRow{row, times.rowMicros(row)});
    }

    QList<TimedRow> front; // in local order; each one goes in front of the ones before it
    for (const QJsonObject &row : local) {
        const QString id = rowId(row);
        if (id.isEmpty())
            continue;
        if (!protection.isProtected(row, id, module))
            continue;
        const auto it = firstIndex.constFind(id);
        if (it != firstIndex.cend())
            serverRows[*it] = TimedRow{row, times.rowMicros(row)};
        else
            front.append(TimedRow{row, times.rowMicros(row)});
    }

    QList<TimedRow> rows;
    rows.reserve(front.size() + serverRows.size());
    for (auto it = front.rbegin(); it != front.rend(); ++it)
        rows.append(std::move(*it));
    for (TimedRow &r : serverRows)
        rows.append(std::move(r));
    return newestFirst(rows);
}

QJsonArray mergeClients(const QList<QJsonObject> &local, const QList<QJsonObject> &server, const QSet<QString> &payProtectedIds)
{
    QHash<QString, QJsonObject> localById;
    localById.reserve(local.size());
    for (const QJsonObject &row : local) {
        const QString id = rowId(row);
        if (!id.isEmpty())
            localById.insert(id, row);
    }

    static const QString CardNumber = QStringLiteral("card_number");
    static const QString UpdatedAt = QStringLiteral("updated_at");

    QJsonArray out;
    QSet<QString> serverIds;
    serverIds.reserve(server.size());
    for (const QJsonObject &serverRow : server) {
        const QString id = rowId(serverRow);
        if (id.isEmpty())
            continue;
        serverIds.insert(id);
        QJsonObject row = serverRow;
        const auto twin = localById.constFind(id);
        if (twin != localById.cend() && (isPendingMarked(*twin) || payProtectedIds.contains(id))) {
            // The bonus was spent or earned offline and the server has not
            // seen it yet: keep the local figures until the push lands.
            const QJsonObject &l = *twin;
            row.insert(BonusBalance, firstPresent({l.value(BonusBalance), l.value(BonusPoints), serverRow.value(BonusBalance)}));
            row.insert(BonusPoints, firstPresent({l.value(BonusPoints), l.value(BonusBalance), serverRow.value(BonusPoints)}));
            row.insert(CardNumber, firstPresent({l.value(CardNumber), serverRow.value(CardNumber)}));
            row.insert(UpdatedAt, firstPresent({l.value(UpdatedAt), serverRow.value(UpdatedAt)}));
            row.insert(PendingKey, true);
        } else {
            // A figure sent as text is still a figure; one that is no number
            // at all must not sink the whole pull.
            double bonus = 0;
            if (const auto b = tryReadDouble(serverRow.value(BonusBalance)))
                bonus = *b;
            else if (const auto p = tryReadDouble(serverRow.value(BonusPoints)))
                bonus = *p;
            row.insert(BonusBalance, bonus);
            row.insert(BonusPoints, bonus);
            row.insert(PendingKey, false);
        }
        out.append(row);
    }

    for (const QJsonObject &row : local) {
        const QString id = rowId(row);
        if (id.isEmpty() || serverIds.contains(id))
            continue;
        if (id.startsWith(LocalPrefix) || isPendingMarked(row))
            out.append(row);
    }
    return out;
}

QJsonObject reconcileCarpetActiveOrders(const QJsonObject &carpetModule, const Protection &protection)
{
    static const QString Orders = QStringLiteral("orders");
    static const QString DatabaseOrders = QStringLiteral("database_orders");

    QSet<QString> closedIds;
    for (const QJsonObject &row : mapRows(carpetModule.value(DatabaseOrders))) {
        if (isClosedCarpetStatus(valueText(row.value(StatusKey)))) {
            const QString id = rowId(row);
            if (!id.isEmpty())
                closedIds.insert(id);
        }
    }

    QJsonArray kept;
    for (const QJsonObject &row : mapRows(carpetModule.value(Orders))) {
        if (isClosedCarpetStatus(valueText(row.value(StatusKey))))
            continue;
        const QString id = rowId(row);
        if (closedIds.contains(id) && !protection.isProtected(row, id, Carpet))
            continue;
        kept.append(row);
    }
    QJsonObject module = carpetModule;
    module.insert(Orders, kept);
    return module;
}

QList<QJsonObject> replaceKeepingProtected(const QList<QJsonObject> &local, const QList<QJsonObject> &fresh,
                                           const Protection &protection, const QString &module)
{
    QHash<QString, QJsonObject> kept;
    QList<QJsonObject> front;
    QSet<QString> freshIds;
    for (const QJsonObject &row : fresh) {
        const QString id = rowId(row);
        if (!id.isEmpty())
            freshIds.insert(id);
    }
    for (const QJsonObject &row : local) {
        const QString id = rowId(row);
        if (id.isEmpty() || !protection.isProtected(row, id, module))
            continue;
        if (freshIds.contains(id)) {
            if (!kept.contains(id))
                kept.insert(id, row);
        } else {
            front.append(row);
        }
    }
    QList<QJsonObject> out = front;
    out.reserve(front.size() + fresh.size());
    for (const QJsonObject &row : fresh) {
        const auto twin = kept.constFind(rowId(row));
        out.append(twin != kept.cend() ? *twin : row);
    }
    return out;
}

QJsonObject dropUntrustedImagePaths(const QJsonObject &reply, const ImagePathCheck &check)
{
    const QJsonValue modulesValue = reply.value(ModulesKey);
    if (!modulesValue.isObject())
        return reply;
    QJsonObject modules = modulesValue.toObject();
    bool modulesChanged = false;
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        QJsonObject module = m.value().toObject();
        bool moduleChanged = false;
        for (auto c = module.begin(); c != module.end(); ++c) {
            if (!c.value().isArray())
                continue;
            QJsonArray rows = c.value().toArray();
            bool rowsChanged = false;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const QJsonValue v = rows.at(i);
                if (!v.isObject())
                    continue;
                const QJsonObject row = v.toObject();
                const auto path = row.constFind(ImagePathKey);
                if (path == row.constEnd())
                    continue;
                const QString text = valueText(path.value());
                if (!text.isEmpty() && check && check(text))
                    continue;
                QJsonObject cleaned = row;
                cleaned.remove(ImagePathKey);
                rows.replace(i, cleaned);
                rowsChanged = true;
            }
            if (rowsChanged) {
                c.value() = rows;
                moduleChanged = true;
            }
        }
        if (moduleChanged) {
            m.value() = module;
            modulesChanged = true;
        }
    }
    if (!modulesChanged)
        return reply;
    QJsonObject out = reply;
    out.insert(ModulesKey, modules);
    return out;
}

namespace {

QJsonValue mergedCollection(const QString &module, const QString &collection, const QJsonValue &serverValue,
                            const QJsonValue &localValue, const Protection &protection)
{
    if (!serverValue.isArray())
        return serverValue;
    const QJsonArray list = serverValue.toArray();
    if (list.isEmpty())
        return QJsonArray();
    if (!list.first().isObject())
        return serverValue;

    QList<QJsonObject> server;
    server.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue v = list.at(i);
        if (!v.isObject())
            throw MergeError(QStringLiteral("sync/pull: %1/%2: element %3 is not a record")
                                 .arg(module, collection)
                                 .arg(i));
        server.append(v.toObject());
    }
    if (isReplacedOnPull(module, collection))
        return list;

    const QList<QJsonObject> local = mapRows(localValue);
    if (module == Core && collection == u"clients")
        return mergeClients(local, server, protection.payProtectedClientIds());
    if (module == Carpet && collection == u"orders")
        return mergeActiveSnapshot(local, server, protection, module);
    return mergeListsLww(local, server, protection, module);
}

} // namespace

PullMergeResult mergePull(const std::optional<QJsonObject> &stored, const QJsonObject &reply, const Protection &protection,
                          const ParallelFor &parallel)
{
    if (!stored)
        return PullMergeResult{reply, true};

    QJsonObject modules = stored->value(ModulesKey).toObject();
    const QJsonObject replyModules = reply.value(ModulesKey).toObject();

    // Every collection of a map module of the reply, with what it merges.
    struct Job {
        QString module;
        QString collection;
        QJsonValue server;
        QJsonValue local;
        QJsonValue merged;
        std::exception_ptr error;
    };
    std::vector<Job> jobs;
    for (auto m = replyModules.begin(); m != replyModules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        // A stored module that is not a map holds nothing to keep.
        const QJsonObject local = modules.value(m.key()).toObject();
        const QJsonObject replyModule = m.value().toObject();
        for (auto c = replyModule.begin(); c != replyModule.end(); ++c)
            jobs.push_back(Job{m.key(), c.key(), c.value(), local.value(c.key()), QJsonValue(), nullptr});
    }
    const std::function<void(std::size_t)> mergeOne = [&jobs, &protection](std::size_t i) {
        Job &job = jobs[i];
        try {
            job.merged = mergedCollection(job.module, job.collection, job.server, job.local, protection);
        } catch (...) {
            job.error = std::current_exception();
        }
    };
    if (parallel) {
        parallel(jobs.size(), mergeOne);
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            mergeOne(i);
    }
    for (const Job &job : jobs) {
        if (job.error)
            std::rethrow_exception(job.error);
    }

    std::size_t next = 0;
    for (auto m = replyModules.begin(); m != replyModules.end(); ++m) {
        const QString moduleName = m.key();
        if (!m.value().isObject()) {
            modules.insert(moduleName, m.value());
            continue;
        }
        QJsonObject module = modules.value(moduleName).toObject();
        for (; next < jobs.size() && jobs[next].module == moduleName; ++next)
            module.insert(jobs[next].collection, jobs[next].merged);
        modules.insert(moduleName, module);
    }

    const QJsonValue carpet = modules.value(Carpet);
    if (carpet.isObject())
        modules.insert(Carpet, reconcileCarpetActiveOrders(carpet.toObject(), protection));

    QJsonObject snapshot = reply;
    snapshot.insert(ModulesKey, modules);
    return PullMergeResult{snapshot, false};
}

const QList<QPair<QString, QStringList>> &deletionCheckCollections()
{
    static const QList<QPair<QString, QStringList>> table = {
        {Core, {QStringLiteral("products"), QStringLiteral("clients")}},
        {Carpet,
         {QStringLiteral("orders"), QStringLiteral("database_orders"), QStringLiteral("counterparties"),
          QStringLiteral("staff"), QStringLiteral("roles"), QStringLiteral("salary_entries")}},
        {DryCleaning, {QStringLiteral("orders")}},
        {QStringLiteral("sales"), {QStringLiteral("orders")}},
        {QStringLiteral("receiving"), {QStringLiteral("orders")}},
        {QStringLiteral("shipments"), {QStringLiteral("shipments")}},
        {QStringLiteral("online_catalog"), {QStringLiteral("orders")}},
    };
    return table;
}

QJsonObject collectLocalEntityIds(const std::optional<QJsonObject> &snapshot, const QStringList &modules)
{
    QJsonObject out;
    if (!snapshot)
        return out;
    const QJsonObject stored = snapshot->value(ModulesKey).toObject();
    for (const QString &moduleName : modules) {
        const auto table = std::find_if(deletionCheckCollections().begin(), deletionCheckCollections().end(),
                                        [&](const auto &entry) { return entry.first == moduleName; });
        if (table == deletionCheckCollections().end())
            continue;
        const QJsonValue moduleValue = stored.value(moduleName);
        if (!moduleValue.isObject())
            continue;
        const QJsonObject module = moduleValue.toObject();
        QJsonObject collections;
        for (const QString &collection : table->second) {
            const QJsonValue value = module.value(collection);
            if (!value.isArray())
                continue;
            QJsonArray ids;
            for (const QJsonObject &row : mapRows(value)) {
                const QString id = rowId(row);
                if (id.isEmpty() || id.startsWith(LocalPrefix))
                    continue;
                ids.append(id);
            }
            if (!ids.isEmpty())
                collections.insert(collection, ids);
        }
        if (!collections.isEmpty())
            out.insert(moduleName, collections);
    }
    return out;
}

DeletionResult applyDeletedIds(const QJsonObject &snapshot, const QJsonObject &deleted, const Protection &protection)
{
    DeletionResult result;
    result.snapshot = snapshot;
    QJsonObject modules = snapshot.value(ModulesKey).toObject();
    for (auto m = deleted.begin(); m != deleted.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QString moduleName = m.key();
        const QJsonValue storedModule = modules.value(moduleName);
        if (!storedModule.isObject())
            continue; // nothing stored that could be deleted
        QJsonObject module = storedModule.toObject();
        const QJsonObject collections = m.value().toObject();
        for (auto c = collections.begin(); c != collections.end(); ++c) {
            if (!c.value().isArray() || c.value().toArray().isEmpty())
                continue;
            const QJsonValue storedRows = module.value(c.key());
            if (!storedRows.isArray())
                continue;
            QSet<QString> gone;
            for (const QJsonValue &v : c.value().toArray()) {
                const QString id = valueText(v);
                if (!id.isEmpty())
                    gone.insert(id);
            }
            QJsonArray kept;
            for (const QJsonObject &row : mapRows(storedRows)) {
                const QString id = rowId(row);
                if (gone.contains(id) && !id.startsWith(LocalPrefix) && !protection.isProtected(row, id, moduleName)) {
                    ++result.removed;
                    result.removedRecordKeys.append(moduleName + u':' + c.key() + u':' + id);
                    continue;
                }
                kept.append(row);
            }
            module.insert(c.key(), kept);
        }
        modules.insert(moduleName, module);
    }
    if (result.removed > 0)
        result.snapshot.insert(ModulesKey, modules);
    return result;
}

int pruneStaleLocalCarpetRows(QList<QJsonObject> &rows, const Protection &protection)
{
    const QSet<QString> &created = protection.carpetCreatedOpIds();
    const QSet<QString> &referenced = protection.carpetReferencedOrderIds();
    const qsizetype removed = rows.removeIf([&](const QJsonObject &row) {
        const QString id = rowId(row);
        if (!id.startsWith(LocalPrefix))
            return false;
        const QString rest = id.mid(LocalPrefix.size());
        return !(created.contains(rest) || referenced.contains(id) || referenced.contains(rest));
    });
    return static_cast<int>(removed);
}

} // namespace dorlemix::pullmerge
