/*
 * Merges a server reply into the stored snapshot while keeping the local rows that queued
 * operations still need. Protection is built from those operations and tells the merges which rows
 * they are. mergePull checks the reply's lists, merges one job per collection, possibly side by
 * side, derives the active carpet orders from both order lists and assembles the snapshot in reply
 * order. Row facts are read in parallel into slots by index, while matching by id stays
 * sequential. Other functions remove refused image paths, collect ids for a deletion check and
 * apply deletions.
 */
#include "data/local/pull_merge.h"

#include "core/json_values.h"
#include "data/local/row_time.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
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
const QString Reports = QStringLiteral("reports");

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

// Null and undefined are passed over; 0, false and an empty text count as present. When nothing is
// present the answer is null, so inserting it into an object still creates the key.
QJsonValue firstPresent(std::initializer_list<QJsonValue> values)
{
    for (const QJsonValue &v : values) {
        if (!isAbsent(v))
            return v;
    }
    return QJsonValue(QJsonValue::Null);
}

// Lists named here are taken from the server as they come, without asking the protection.
// mergedCollection handles an empty server list before it asks this, so there protected rows stay
// even in these collections.
bool isReplacedOnPull(const QString &module, const QString &collection)
{
    if (module == Carpet)
        return collection == u"delivery_types" || collection == u"roles" || collection == u"order_statuses";
    if (module == Core)
        return collection == u"categories";
    // Report lists (sales by category and the like) are figures the server
    // works out for a period: rows without ids, nothing made here to keep.
    if (module == Reports)
        return true;
    return false;
}

bool isClosedCarpetStatus(const QString &status)
{
    return status == u"pickup_done" || status == u"measured" || status == u"cancelled";
}

// Rows are worked on in runs of this many when the caller offers threads:
// a run is long enough to be worth handing over and short enough that the
// longest collection of a pull spreads over every thread.
constexpr qsizetype RowRun = 2048;

// Runs body(begin, end) over [0, count) cut into runs, side by side through
// `parallel` when there is more than one run.
void forRuns(qsizetype count, const ParallelFor &parallel, const std::function<void(qsizetype, qsizetype)> &body)
{
    // Without `parallel`, or with at most 2048 rows, the body runs once on the calling thread.
    // That includes a count of 0, where it gets an empty range.
    if (!parallel || count <= RowRun) {
        body(0, count);
        return;
    }
    // Rounded up so the remainder gets a run of its own: 5000 rows give (5000 + 2047) / 2048 = 3
    // runs, namely 0 to 2048, 2048 to 4096 and 4096 to 5000.
    const auto runs = static_cast<std::size_t>((count + RowRun - 1) / RowRun);
    // The lambda refers to locals of this call, so `parallel` must not return before every run has
    // finished.
    parallel(runs, [&](std::size_t r) {
        const qsizetype begin = static_cast<qsizetype>(r) * RowRun;
        body(begin, std::min(count, begin + RowRun));
    });
}

// What the merge asks of one row. Worked out for every row in runs side by
// side before the rows are matched, which is the part that must stay in
// order: reading ids and times is most of a merge's work.
struct RowFacts {
    QString id;
    qint64 time = 0;
    bool isProtected = false;
};

// The id of every row; its row time when `withTime`; whether the outbox
// protects it when a protection is given.
std::vector<RowFacts> rowFacts(const QList<QJsonObject> &rows, bool withTime, const Protection *protection,
                               const QString &module, const ParallelFor &parallel)
{
    // Sized in full before the runs start. Each run then writes its own elements and the vector
    // never grows, so no lock is needed.
    std::vector<RowFacts> facts(static_cast<std::size_t>(rows.size()));
    forRuns(rows.size(), parallel, [&](qsizetype begin, qsizetype end) {
        // Each run has its own parser, so none is shared between threads.
        RowTimeParser times;
        for (qsizetype i = begin; i < end; ++i) {
            const QJsonObject &row = rows.at(i);
            RowFacts &f = facts[static_cast<std::size_t>(i)];
            f.id = rowId(row);
            if (withTime)
                f.time = times.rowMicros(row);
            // A row without an id is left unprotected; no operation could name it.
            if (protection && !f.id.isEmpty())
                f.isProtected = protection->isProtected(row, f.id, module);
        }
    });
    return facts;
}

struct TimedRow {
    // Points into a list the caller holds, which must stay unchanged until newestFirst has copied
    // the row.
    const QJsonObject *row = nullptr;
    qint64 time = 0;
};

QList<QJsonObject> newestFirst(std::vector<TimedRow> &rows)
{
    // Stable, so rows with equal times keep the order they were handed over in;
    // mergeActiveSnapshot uses this to put local rows before server rows.
    std::stable_sort(rows.begin(), rows.end(), [](const TimedRow &a, const TimedRow &b) { return a.time > b.time; });
    QList<QJsonObject> out;
    out.reserve(static_cast<qsizetype>(rows.size()));
    for (const TimedRow &r : rows)
        out.append(*r.row);
    return out;
}

QJsonArray arrayOf(const QList<QJsonObject> &rows)
{
    QJsonArray out;
    for (const QJsonObject &row : rows)
        out.append(row);
    return out;
}

} // namespace

// Empty when the id is missing or null. The merges treat an empty id as no identity and match no
// row by it.
QString rowId(const QJsonObject &row)
{
    return valueText(row.value(IdKey));
}

// Only a real boolean true counts; a 1 or the text "true" does not.
bool isPendingMarked(const QJsonObject &row)
{
    const QJsonValue v = row.value(PendingKey);
    return v.isBool() && v.toBool();
}

// "order_id" wins over "id", and "id" over "entity_id": a payload with order_id "A" and id "B"
// refers to "A".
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
        // The payment belongs to the dry-cleaning module but touches rows elsewhere: the client,
        // kept among the core rows, and the local sale made for the order. Both are remembered
        // apart from idsByModule, which covers a single module.
        if (op.module == DryCleaning && op.type == u"pay_order") {
            const QString client = valueText(op.payload.value(QStringLiteral("client_id")));
            if (!client.isEmpty())
                p.payClients.insert(client);
            const QString order = valueText(op.payload.value(QStringLiteral("order_id")));
            if (!order.isEmpty())
                p.paidDryOrders.insert(order);
        }
        if (op.module == Carpet) {
            // The order this operation creates carries the id "local:" plus the operation id, and
            // pruneStaleLocalCarpetRows finds it by that.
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

// Returns a reference, either into the hash or to the empty set `none`, so a module without
// pending operations needs no special handling by the caller.
const QSet<QString> &Protection::pendingIds(const QString &module) const
{
    const auto it = idsByModule.constFind(module);
    return it == idsByModule.cend() ? none : *it;
}

bool Protection::isProtected(const QJsonObject &row, const QString &id, const QString &module) const
{
    const QSet<QString> &named = pendingIds(module);
    // The collection is not known here, so a client with a pending payment protects any core row
    // with the same id, whichever list it is in.
    if (named.contains(id) || (module == Core && payClients.contains(id)))
        return true;
    if (!id.startsWith(LocalPrefix))
        return false;
    // Made here: kept while the operation that made it, or one that names
    // it by its operation id, is still queued.
    const QString rest = id.mid(LocalPrefix.size());
    // For "local:42" the rest is "42". It is compared with the operation ids of all modules, but
    // with the named ids of this module alone.
    if (opIds.contains(rest) || named.contains(rest))
        return true;
    // The local sale of a dry-cleaning payment lives as long as the payment.
    static const QString DryPrefix = QStringLiteral("dry_");
    if (rest.startsWith(DryPrefix)) {
        // "local:dry_17" is kept while a payment for order 17 is queued. The order named in the
        // row itself counts too, for when the id's ending is not the one the payment names.
        const QString order = valueText(row.value(QStringLiteral("dry_cleaning_order_id")));
        return paidDryOrders.contains(rest.mid(DryPrefix.size())) || (!order.isEmpty() && paidDryOrders.contains(order));
    }
    return false;
}

// Elements that are not objects are dropped, so an index into the result need not match the index
// in the array. Anything but an array gives an empty list.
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

// Joins both lists by id. A protected local row replaces the server's copy, an unprotected one
// gives way to it, and one the server did not send stays unless its id starts with "local:". Times
// decide the order of the result, not which copy wins. Rows without an id are left out from both
// sides.
QList<QJsonObject> mergeListsLww(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                 const Protection &protection, const QString &module, const ParallelFor &parallel)
{
    struct Entry {
        TimedRow timed;
        bool fromServer = false;
    };
    const std::vector<RowFacts> serverFacts = rowFacts(server, true, nullptr, module, parallel);
    const std::vector<RowFacts> localFacts = rowFacts(local, true, &protection, module, parallel);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(server.size() + local.size()));
    QHash<QString, std::size_t> index;
    index.reserve(server.size() + local.size());

    for (qsizetype i = 0; i < server.size(); ++i) {
        const RowFacts &f = serverFacts[static_cast<std::size_t>(i)];
        if (f.id.isEmpty())
            continue;
        const Entry entry{TimedRow{&server.at(i), f.time}, true};
        const auto it = index.constFind(f.id);
        // When the server sends an id twice, the later row wins but takes the place of the earlier
        // one.
        if (it != index.cend()) {
            entries[*it] = entry;
        } else {
            index.insert(f.id, entries.size());
            entries.push_back(entry);
        }
    }

    for (qsizetype i = 0; i < local.size(); ++i) {
        const RowFacts &f = localFacts[static_cast<std::size_t>(i)];
        if (f.id.isEmpty())
            continue;
        // Its operation has left the outbox: the server's copy, under the
        // server's id, takes its place.
        if (!f.isProtected && f.id.startsWith(LocalPrefix))
            continue;
        const auto it = index.constFind(f.id);
        if (it != index.cend()) {
            Entry &e = entries[*it];
            // Nothing of it waits in the outbox: whatever was changed here
            // has reached the server, which answered with its current row.
            // Times are not compared: a local row's time may come from this
            // device's clock, which says nothing about the server's order of
            // changes (a clock running ahead would keep a stale row forever).
            if (e.fromServer && !f.isProtected)
                continue;
            // fromServer stays true, so a further local row with this id takes the place only if
            // it is protected itself.
            e.timed = TimedRow{&local.at(i), f.time};
        } else {
            index.insert(f.id, entries.size());
            // A row missing from the reply is not taken as deleted; deletions arrive separately
            // through applyDeletedIds.
            entries.push_back(Entry{TimedRow{&local.at(i), f.time}, false});
        }
    }

    std::vector<TimedRow> rows;
    rows.reserve(entries.size());
    for (const Entry &e : entries)
        rows.push_back(e.timed);
    return newestFirst(rows);
}

// Here the server's list decides which rows exist: an unprotected local row disappears when the
// server does not send it, where mergeListsLww would keep one with a server id. A protected local
// row replaces the server's copy or is added. Server rows without an id, and repeated ones, stay.
QList<QJsonObject> mergeActiveSnapshot(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                       const Protection &protection, const QString &module, const ParallelFor &parallel)
{
    const std::vector<RowFacts> serverFacts = rowFacts(server, true, nullptr, module, parallel);
    const std::vector<RowFacts> localFacts = rowFacts(local, true, &protection, module, parallel);
    std::vector<TimedRow> serverRows;
    serverRows.reserve(static_cast<std::size_t>(server.size()));
    QHash<QString, std::size_t> firstIndex;
    firstIndex.reserve(server.size());
    for (qsizetype i = 0; i < server.size(); ++i) {
        const RowFacts &f = serverFacts[static_cast<std::size_t>(i)];
        // The first row with an id is the one a protected local row replaces; further server rows
        // with that id are left as they are.
        if (!f.id.isEmpty() && !firstIndex.contains(f.id))
            firstIndex.insert(f.id, serverRows.size());
        serverRows.push_back(TimedRow{&server.at(i), f.time});
    }

    std::vector<TimedRow> front; // in local order; each one goes in front of the ones before it
    for (qsizetype i = 0; i < local.size(); ++i) {
        const RowFacts &f = localFacts[static_cast<std::size_t>(i)];
        if (f.id.isEmpty() || !f.isProtected)
            continue;
        const TimedRow timed{&local.at(i), f.time};
        const auto it = firstIndex.constFind(f.id);
        if (it != firstIndex.cend())
            serverRows[*it] = timed;
        else
            front.push_back(timed);
    }

    std::vector<TimedRow> rows;
    rows.reserve(front.size() + serverRows.size());
    // Reversed, so the last local row comes first. If the local rows A and B and the server row S
    // share one time, the result is B, A, S; with different times the sort decides.
    rows.insert(rows.end(), front.rbegin(), front.rend());
    rows.insert(rows.end(), serverRows.begin(), serverRows.end());
    return newestFirst(rows);
}

// The result lists the server's clients in server order, then the local ones worth keeping in
// local order. It is not sorted by time, so no row times are read.
QList<QJsonObject> mergeClients(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                const QSet<QString> &payProtectedIds, const ParallelFor &parallel)
{
    const QString module = Core;
    const std::vector<RowFacts> localFacts = rowFacts(local, false, nullptr, module, parallel);
    const std::vector<RowFacts> serverFacts = rowFacts(server, false, nullptr, module, parallel);
    QHash<QString, const QJsonObject *> localById;
    localById.reserve(local.size());
    for (qsizetype i = 0; i < local.size(); ++i) {
        const QString &id = localFacts[static_cast<std::size_t>(i)].id;
        // When a local id occurs twice, the later row is the one the server's row is compared
        // with.
        if (!id.isEmpty())
            localById.insert(id, &local.at(i));
    }

    static const QString CardNumber = QStringLiteral("card_number");
    static const QString UpdatedAt = QStringLiteral("updated_at");

    // Each server row becomes its merged row on its own: the runs are made
    // side by side.
    std::vector<QJsonObject> mergedRows(static_cast<std::size_t>(server.size()));
    forRuns(server.size(), parallel, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const QString &id = serverFacts[static_cast<std::size_t>(i)].id;
            if (id.isEmpty())
                continue;
            const QJsonObject &serverRow = server.at(i);
            QJsonObject row = serverRow;
            const auto twin = localById.constFind(id);
            // Both are needed: a client with a pending payment but no local row has no local
            // figures to keep, and takes the server's.
            if (twin != localById.cend() && payProtectedIds.contains(id)) {
                // The bonus was spent or earned offline and the server has not
                // seen it yet: keep the local figures until the push lands.
                // The mark alone keeps nothing: it stays on a client whose
                // payment the server settled otherwise.
                const QJsonObject &l = **twin;
                // Each figure falls back to its other name before the server's value is used. A
                // local row with bonus_points 50 and no bonus_balance gives 50 for both, even if
                // the server still says 80.
                row.insert(BonusBalance, firstPresent({l.value(BonusBalance), l.value(BonusPoints), serverRow.value(BonusBalance)}));
                row.insert(BonusPoints, firstPresent({l.value(BonusPoints), l.value(BonusBalance), serverRow.value(BonusPoints)}));
                row.insert(CardNumber, firstPresent({l.value(CardNumber), serverRow.value(CardNumber)}));
                row.insert(UpdatedAt, firstPresent({l.value(UpdatedAt), serverRow.value(UpdatedAt)}));
                row.insert(PendingKey, true);
            } else {
                // A figure sent as text is still a figure; one that is no number
                // at all must not sink the whole pull.
                double bonus = 0;
                // bonus_balance is tried before bonus_points, and 0 stands when neither can be
                // read. The result is written under both names, so readers of either see the same
                // figure.
                if (const auto b = tryReadDouble(serverRow.value(BonusBalance)))
                    bonus = *b;
                else if (const auto p = tryReadDouble(serverRow.value(BonusPoints)))
                    bonus = *p;
                row.insert(BonusBalance, bonus);
                row.insert(BonusPoints, bonus);
                row.insert(PendingKey, false);
            }
            mergedRows[static_cast<std::size_t>(i)] = std::move(row);
        }
    });

    QList<QJsonObject> out;
    out.reserve(server.size());
    QSet<QString> serverIds;
    serverIds.reserve(server.size());
    for (qsizetype i = 0; i < server.size(); ++i) {
        const QString &id = serverFacts[static_cast<std::size_t>(i)].id;
        if (id.isEmpty())
            continue;
        serverIds.insert(id);
        // The runs are finished, so the rows can be moved out. Slots of rows without an id were
        // never filled and are skipped above.
        out.append(std::move(mergedRows[static_cast<std::size_t>(i)]));
    }

    for (qsizetype i = 0; i < local.size(); ++i) {
        const QString &id = localFacts[static_cast<std::size_t>(i)].id;
        if (id.isEmpty() || serverIds.contains(id))
            continue;
        const QJsonObject &row = local.at(i);
        // A client the server did not send stays if it was made here or carries the pending mark;
        // other local rows are dropped.
        if (id.startsWith(LocalPrefix) || isPendingMarked(row))
            out.append(row);
    }
    return out;
}

// Drops an order whose own status is closed, protected or not. An order that is still open here
// but closed in the order database is dropped as well, unless a queued operation protects it. A
// row without an id is judged by its own status alone.
QList<QJsonObject> activeCarpetOrders(const QList<QJsonObject> &orders, const QList<QJsonObject> &databaseOrders,
                                      const Protection &protection, const ParallelFor &parallel)
{
    // Chars rather than bools: std::vector<bool> packs several elements into one byte, and runs
    // writing neighbouring elements at the same time would race.
    std::vector<char> closed(static_cast<std::size_t>(databaseOrders.size()), 0);
    const std::vector<RowFacts> databaseFacts = rowFacts(databaseOrders, false, nullptr, Carpet, parallel);
    forRuns(databaseOrders.size(), parallel, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            closed[static_cast<std::size_t>(i)] = isClosedCarpetStatus(valueText(databaseOrders.at(i).value(StatusKey)));
    });
    QSet<QString> closedIds;
    for (qsizetype i = 0; i < databaseOrders.size(); ++i) {
        const QString &id = databaseFacts[static_cast<std::size_t>(i)].id;
        // One closed row is enough to close an id, even if another row with the same id is open.
        if (closed[static_cast<std::size_t>(i)] && !id.isEmpty())
            closedIds.insert(id);
    }

    std::vector<char> keep(static_cast<std::size_t>(orders.size()), 0);
    forRuns(orders.size(), parallel, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const QJsonObject &row = orders.at(i);
            if (isClosedCarpetStatus(valueText(row.value(StatusKey))))
                continue;
            const QString id = rowId(row);
            keep[static_cast<std::size_t>(i)] = !(closedIds.contains(id) && !protection.isProtected(row, id, Carpet));
        }
    });
    QList<QJsonObject> kept;
    kept.reserve(orders.size());
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (keep[static_cast<std::size_t>(i)])
            kept.append(orders.at(i));
    }
    return kept;
}

QJsonObject reconcileCarpetActiveOrders(const QJsonObject &carpetModule, const Protection &protection)
{
    static const QString Orders = QStringLiteral("orders");
    static const QString DatabaseOrders = QStringLiteral("database_orders");
    QJsonObject module = carpetModule;
    // The empty ParallelFor makes this run on the calling thread. A missing list counts as empty,
    // so "orders" is written even when the module had none.
    module.insert(Orders, arrayOf(activeCarpetOrders(mapRows(carpetModule.value(Orders)),
                                                     mapRows(carpetModule.value(DatabaseOrders)), protection, {})));
    return module;
}

// The fresh list sets content and order, and nothing is sorted by time. A protected local row
// takes the place of its fresh copy; one without a copy goes in front, in local order.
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
            // Of several protected local rows with one id, the first is kept.
            if (!kept.contains(id))
                kept.insert(id, row);
        } else {
            front.append(row);
        }
    }
    QList<QJsonObject> out = front;
    out.reserve(front.size() + fresh.size());
    for (const QJsonObject &row : fresh) {
        // `kept` never holds an empty id, so a fresh row without an id passes through as it is.
        const auto twin = kept.constFind(rowId(row));
        out.append(twin != kept.cend() ? *twin : row);
    }
    return out;
}

QJsonObject dropUntrustedImagePaths(const QJsonObject &reply, const ImagePathCheck &check, const ParallelFor &parallel)
{
    const QJsonValue modulesValue = reply.value(ModulesKey);
    if (!modulesValue.isObject())
        return reply;
    const QJsonObject modules = modulesValue.toObject();

    // Every list of a map module, its rows looked at in runs side by side
    // (checking a path touches the disk); the few rows that name a path
    // the check refuses are changed afterwards, here.
    struct List {
        QString module;
        QString collection;
        QJsonArray rows;
    };
    struct Run {
        // An index rather than a pointer, because `lists` is still growing while the runs are
        // collected and may move its elements.
        std::size_t list = 0;
        qsizetype begin = 0;
        qsizetype end = 0;
        // Each run gathers its changes here and leaves the array alone, so runs over the same list
        // can read it side by side.
        std::vector<std::pair<qsizetype, QJsonObject>> cleaned;
    };
    std::vector<List> lists;
    std::vector<Run> runs;
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c) {
            if (!c.value().isArray())
                continue;
            const QJsonArray rows = c.value().toArray();
            // An empty list adds no run; a list of 3000 rows adds two, 0 to 2048 and 2048 to 3000.
            for (qsizetype begin = 0; begin < rows.size(); begin += RowRun)
                runs.push_back(Run{lists.size(), begin, std::min(rows.size(), begin + RowRun), {}});
            lists.push_back(List{m.key(), c.key(), rows});
        }
    }
    const std::function<void(std::size_t)> look = [&](std::size_t r) {
        Run &run = runs[r];
        const QJsonArray &rows = lists[run.list].rows;
        for (qsizetype i = run.begin; i < run.end; ++i) {
            const QJsonValue v = rows.at(i);
            if (!v.isObject())
                continue;
            const QJsonObject row = v.toObject();
            const auto path = row.constFind(ImagePathKey);
            if (path == row.constEnd())
                continue;
            const QString text = valueText(path.value());
            // The path stays only when a check is given and accepts it. An empty or null path, or
            // any path when there is no check, is removed along with its key.
            if (!text.isEmpty() && check && check(text))
                continue;
            QJsonObject cleaned = row;
            cleaned.remove(ImagePathKey);
            run.cleaned.emplace_back(i, std::move(cleaned));
        }
    };
    if (parallel) {
        parallel(runs.size(), look);
    } else {
        for (std::size_t r = 0; r < runs.size(); ++r)
            look(r);
    }

    QJsonObject changedModules = modules;
    bool changed = false;
    // The header does not advance `r`; the inner loop does, across all runs of one list, so each
    // changed list is written back once.
    for (std::size_t r = 0; r < runs.size();) {
        // The runs of one list follow each other.
        const std::size_t listIndex = runs[r].list;
        List &list = lists[listIndex];
        bool listChanged = false;
        for (; r < runs.size() && runs[r].list == listIndex; ++r) {
            for (auto &[i, row] : runs[r].cleaned) {
                list.rows.replace(i, row);
                listChanged = true;
            }
        }
        if (!listChanged)
            continue;
        // Read from changedModules, not from `modules`, so that a second changed list of the same
        // module does not undo the first.
        QJsonObject module = changedModules.value(list.module).toObject();
        module.insert(list.collection, list.rows);
        changedModules.insert(list.module, module);
        changed = true;
    }
    if (!changed)
        return reply;
    QJsonObject out = reply;
    out.insert(ModulesKey, changedModules);
    return out;
}

namespace {

// A merged collection, with its rows when it is a list.
struct MergedCollection {
    QJsonValue value;
    // Not set when the server's value was no array; result.lists then gets no entry for the
    // collection.
    std::optional<QList<QJsonObject>> rows;
};

// A server list whose first element is a record must hold records only; the
// index of the first element that is not one.
std::optional<qsizetype> firstNonRecord(const QJsonValue &serverValue)
{
    if (!serverValue.isArray())
        return std::nullopt;
    const QJsonArray list = serverValue.toArray();
    // A list that starts with something other than a record is let through as plain values. A
    // record followed by the number 5 gives index 1, while 5 followed by a record gives nothing.
    if (list.isEmpty() || !list.first().isObject())
        return std::nullopt;
    for (qsizetype i = 1; i < list.size(); ++i) {
        if (!list.at(i).isObject())
            return i;
    }
    return std::nullopt;
}

MergedCollection mergedCollection(const QString &module, const QString &collection, const QJsonValue &serverValue,
                                  const QJsonValue &localValue, const Protection &protection, const ParallelFor &parallel)
{
    // A value that is no list replaces the stored one whole, protected rows included.
    if (!serverValue.isArray())
        return {serverValue, std::nullopt};
    const QJsonArray list = serverValue.toArray();
    if (list.isEmpty()) {
        // The server holds none; the rows the outbox still needs stay (a
        // first sale made offline, the platform's list still empty).
        QList<QJsonObject> kept;
        for (const QJsonObject &row : mapRows(localValue)) {
            const QString id = rowId(row);
            if (!id.isEmpty() && protection.isProtected(row, id, module))
                kept.append(row);
        }
        // Braced initialisers are evaluated from left to right, so arrayOf reads `kept` before it
        // is moved away. As plain function arguments the order would not be fixed.
        return {arrayOf(kept), std::move(kept)};
    }
    // A list of plain values replaces the local one; no ids exist to match rows by.
    if (!list.first().isObject())
        return {serverValue, mapRows(serverValue)};

    // Every element is a record: checked before any list was merged.
    QList<QJsonObject> server = mapRows(list);
    if (isReplacedOnPull(module, collection))
        return {list, std::move(server)};

    const QList<QJsonObject> local = mapRows(localValue);
    QList<QJsonObject> rows;
    if (module == Core && collection == u"clients")
        rows = mergeClients(local, server, protection.payProtectedClientIds(), parallel);
    else if (module == Carpet && collection == u"orders")
        rows = mergeActiveSnapshot(local, server, protection, module, parallel);
    else
        rows = mergeListsLww(local, server, protection, module, parallel);
    QJsonArray merged = arrayOf(rows);
    return {std::move(merged), std::move(rows)};
}

} // namespace

PullMergeResult mergePull(const std::optional<QJsonObject> &stored, const QJsonObject &reply, const Protection &protection,
                          const ParallelFor &parallel, const MergedListHook &onList)
{
    // With nothing stored the reply becomes the snapshot as it is: its lists are not checked for
    // records, and onList is not called.
    if (!stored)
        return PullMergeResult{reply, true, {}};

    static const QString Orders = QStringLiteral("orders");
    static const QString DatabaseOrders = QStringLiteral("database_orders");
    const auto inParallel = [&parallel](std::size_t count, const std::function<void(std::size_t)> &body) {
        if (parallel) {
            parallel(count, body);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                body(i);
        }
    };

    // Starts from the stored modules, so modules and collections the reply does not mention
    // survive the pull.
    QJsonObject modules = stored->value(ModulesKey).toObject();
    const QJsonObject replyModules = reply.value(ModulesKey).toObject();

    // Every collection of a map module of the reply, with what it merges.
    struct Job {
        QString module;
        QString collection;
        QJsonValue server;
        QJsonValue local;
        MergedCollection merged;
        std::exception_ptr error;
        std::optional<qsizetype> badElement;
    };
    std::vector<Job> jobs;
    for (auto m = replyModules.begin(); m != replyModules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        // A stored module that is not a map holds nothing to keep.
        const QJsonObject local = modules.value(m.key()).toObject();
        const QJsonObject replyModule = m.value().toObject();
        // Jobs are added in reply order, module by module, and the assembly at the end relies on
        // that. The vector does not grow afterwards, since the jobs are worked on by index from
        // several threads.
        for (auto c = replyModule.begin(); c != replyModule.end(); ++c)
            jobs.push_back(Job{m.key(), c.key(), c.value(), local.value(c.key()), {}, nullptr, std::nullopt});
    }

    // A reply that cannot be merged is refused before any list is merged
    // (and handed on): the first faulty collection in reply order is named.
    inParallel(jobs.size(), [&jobs](std::size_t i) { jobs[i].badElement = firstNonRecord(jobs[i].server); });
    for (const Job &job : jobs) {
        if (job.badElement)
            throw MergeError(QStringLiteral("sync/pull: %1/%2: element %3 is not a record")
                                 .arg(job.module, job.collection)
                                 .arg(*job.badElement));
    }

    // The active carpet orders depend on the order database: they are
    // final once both lists the reply carries are merged.
    const bool carpetInReply = replyModules.value(Carpet).isObject();
    // Holds 0, 1 or 2, depending on which of the two order lists the reply carries. At 0 no job
    // will trigger the reconciling, and it is done after all jobs instead.
    std::atomic<int> carpetListsLeft{0};
    for (const Job &job : jobs) {
        if (job.module == Carpet && (job.collection == Orders || job.collection == DatabaseOrders))
            carpetListsLeft.fetch_add(1, std::memory_order_relaxed);
    }
    const bool reconcileEarly = carpetInReply && carpetListsLeft.load(std::memory_order_relaxed) > 0;
    // Whether the merged snapshot holds the carpet module as a map.
    const bool carpetIsMap = replyModules.contains(Carpet) ? carpetInReply : modules.value(Carpet).isObject();
    const QJsonObject storedCarpet = modules.value(Carpet).toObject();
    std::optional<QList<QJsonObject>> activeOrders;
    QJsonArray activeOrdersList;
    const auto reconcileCarpet = [&] {
        // Takes the merged rows when the reply carried the list and the stored rows otherwise. It
        // returns a copy, since the assembly later moves the job's rows into the result.
        const auto rowsOf = [&](const QString &collection) {
            for (const Job &job : jobs) {
                if (job.module == Carpet && job.collection == collection)
                    return job.merged.rows.value_or(QList<QJsonObject>());
            }
            return mapRows(storedCarpet.value(collection));
        };
        QList<QJsonObject> active = activeCarpetOrders(rowsOf(Orders), rowsOf(DatabaseOrders), protection, parallel);
        activeOrdersList = arrayOf(active);
        activeOrders = std::move(active);
        if (onList)
            onList(Carpet, Orders, activeOrdersList);
    };

    // The longest collections first: they set how long the merge takes.
    std::vector<std::size_t> order(jobs.size());
    // Indexes are sorted instead of the jobs, whose reply order is still needed. A job with 300
    // server rows and 200 local ones weighs 500 and starts before one of 400.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto weight = [&jobs](std::size_t i) {
        return (jobs[i].server.isArray() ? jobs[i].server.toArray().size() : 0)
            + (jobs[i].local.isArray() ? jobs[i].local.toArray().size() : 0);
    };
    std::stable_sort(order.begin(), order.end(), [&weight](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    std::atomic<bool> carpetFailed{false};
    const std::function<void(std::size_t)> mergeOne = [&](std::size_t k) {
        Job &job = jobs[order[k]];
        const bool carpetList = job.module == Carpet && (job.collection == Orders || job.collection == DatabaseOrders);
        try {
            job.merged = mergedCollection(job.module, job.collection, job.server, job.local, protection, parallel);
            // The carpet orders are held back here, because reconcileCarpet hands on their final
            // list. onList is called from within the job, so with `parallel` it must cope with
            // overlapping calls.
            if (onList && job.merged.value.isArray() && !(job.module == Carpet && job.collection == Orders))
                onList(job.module, job.collection, job.merged.value.toArray());
        } catch (...) {
            // Kept in the job so that no exception passes through `parallel`; it is thrown again
            // once all jobs have ended.
            job.error = std::current_exception();
            if (carpetList)
                carpetFailed.store(true);
        }
        // The last carpet list to finish makes the active orders.
        if (carpetList && carpetListsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1 && reconcileEarly
            && !carpetFailed.load()) {
            try {
                reconcileCarpet();
            } catch (...) {
                job.error = std::current_exception();
            }
        }
    };
    inParallel(jobs.size(), mergeOne);
    // Looked through in reply order, so the error thrown does not depend on which thread failed
    // first.
    for (const Job &job : jobs) {
        if (job.error)
            std::rethrow_exception(job.error);
    }
    // Still to be done when the reply carries neither order list, or no carpet module at all while
    // one is stored: the queued operations may have changed since the last merge.
    if (carpetIsMap && !activeOrders)
        reconcileCarpet();

    PullMergeResult result;
    std::size_t next = 0;
    for (auto m = replyModules.begin(); m != replyModules.end(); ++m) {
        const QString moduleName = m.key();
        if (!m.value().isObject()) {
            modules.insert(moduleName, m.value());
            continue;
        }
        QJsonObject module = modules.value(moduleName).toObject();
        // `next` moves through the jobs in step with replyModules, both being in the same order.
        // Modules that are not maps have no jobs and were passed over above.
        for (; next < jobs.size() && jobs[next].module == moduleName; ++next) {
            Job &job = jobs[next];
            module.insert(job.collection, job.merged.value);
            // The rows are moved out, which is possible now because reconcileCarpet, their last
            // reader, has run.
            if (job.merged.rows)
                result.lists.insert(moduleName + u':' + job.collection, std::move(*job.merged.rows));
        }
        modules.insert(moduleName, module);
    }

    if (carpetIsMap) {
        QJsonObject carpet = modules.value(Carpet).toObject();
        // Done after the loop, which has stored the merged orders before they were reconciled. The
        // active orders replace them both in the snapshot and in result.lists.
        carpet.insert(Orders, activeOrdersList);
        result.lists.insert(Carpet + u':' + Orders, std::move(*activeOrders));
        modules.insert(Carpet, carpet);
    }

    // Everything outside "modules" comes from the reply; other top-level fields of the stored
    // snapshot are not carried over.
    result.snapshot = reply;
    result.snapshot.insert(ModulesKey, modules);
    return result;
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
        // A requested module that is not in the table gives no ids, and so no entry in the answer.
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
                // An id starting with "local:" was made here, so the server cannot be asked
                // whether it still exists.
                if (id.isEmpty() || id.startsWith(LocalPrefix))
                    continue;
                ids.append(id);
            }
            // Lists and modules without ids are left out, so the answer holds no empty entries.
            if (!ids.isEmpty())
                collections.insert(collection, ids);
        }
        if (!collections.isEmpty())
            out.insert(moduleName, collections);
    }
    return out;
}

// Removes the rows whose ids the server reports as deleted, except rows made here and rows a
// queued operation still needs. Each removal is counted and recorded under a key such as
// "core:clients:15", made of module, collection and id.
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
            // mapRows passes on records only, so any other element of the stored list is not
            // carried into `kept`.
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
    // When nothing was removed, the snapshot stays exactly as it was given, and the lists rebuilt
    // above are discarded.
    if (result.removed > 0)
        result.snapshot.insert(ModulesKey, modules);
    return result;
}

// Looks at carpet operations alone, which is narrower than isProtected. The row "local:a1" stays
// while a create_order with the id "a1" is queued, or an operation names "local:a1" or "a1" as its
// order_id. Rows with a server id are not touched. The number of rows removed is returned.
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
