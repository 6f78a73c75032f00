#pragma once

#include "core/errors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

// The rules that fold downloaded data into the snapshot. Everything here is
// a plain function over values: the caller reads the snapshot, calls one of
// these and replaces the snapshot with the answer without awaiting anything
// in between, so a change made by an offline applier while a request was
// under way is either part of the input or made after the replacement.
namespace dorlemix::pullmerge {

// A merge that cannot be done with the data given. The snapshot is left as
// it was; the message says which module and collection were at fault.
class MergeError : public TypeError {
public:
    using TypeError::TypeError;
};

// What the merge needs of one queued, not yet synced operation.
struct PendingOp {
    QString id;
    QString module;
    QString type;
    QJsonObject payload;
};

// The row id as text; empty for a missing or null "id".
QString rowId(const QJsonObject &row);
// True only for the boolean true.
bool isPendingMarked(const QJsonObject &row);
// The id a queued operation refers to: the first of the payload's
// "order_id", "id" and "entity_id" that is present and not null, as text.
QString referencedEntityId(const QJsonObject &payload);

// The rows waiting in the outbox, worked out once per merge.
//
// A row counts as waiting only while the outbox still needs it: an
// operation of its module names it, or it is a row made here under a
// "local:" id whose making operation (or an operation naming that id) is
// still queued. The "pending_offline" mark alone protects nothing: it stays
// on a row after its push, and a row it kept would never follow the server
// again.
class Protection {
public:
    Protection() = default;
    static Protection fromPendingOps(const QList<PendingOp> &ops);

    // Ids named by pending operations of the module (any collection).
    const QSet<QString> &pendingIds(const QString &module) const;
    // "client_id" of pending dry-cleaning "pay_order" operations.
    const QSet<QString> &payProtectedClientIds() const { return payClients; }
    // Ids of pending carpet "create_order" operations.
    const QSet<QString> &carpetCreatedOpIds() const { return carpetCreated; }
    // Non-empty payload "order_id" of pending carpet operations.
    const QSet<QString> &carpetReferencedOrderIds() const { return carpetReferenced; }

    bool isProtected(const QJsonObject &row, const QString &id, const QString &module) const;

private:
    QHash<QString, QSet<QString>> idsByModule;
    QSet<QString> opIds;
    QSet<QString> paidDryOrders;
    QSet<QString> payClients;
    QSet<QString> carpetCreated;
    QSet<QString> carpetReferenced;
    QSet<QString> none;
};

// Rows of a collection: its map elements in order. Anything that is not a
// list reads as no rows, so one damaged stored value cannot block every later
// merge.
QList<QJsonObject> mapRows(const QJsonValue &collection);

// Runs body(0) ... body(count - 1) and returns when all have run, in any
// order and on any threads; none given: one after another here.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)> &body)>;

// The list merges below work out ids and times of long lists in runs
// through `parallel` when given; the answer is the same either way.

// Union by id; newest first. A row waiting in the outbox keeps its local
// version; every other row the server sends is taken as the server sends it;
// local rows the server does not name stay. A "local:" row that no longer
// waits in the outbox gives way: the server holds it under its own id.
QList<QJsonObject> mergeListsLww(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                 const Protection &protection, const QString &module, const ParallelFor &parallel = {});
// The server's active set plus the protected local rows; newest first.
QList<QJsonObject> mergeActiveSnapshot(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                       const Protection &protection, const QString &module,
                                       const ParallelFor &parallel = {});
// Clients: the server's rows, keeping the local bonus of rows whose
// payment still waits in the outbox, plus the clients created offline.
QList<QJsonObject> mergeClients(const QList<QJsonObject> &local, const QList<QJsonObject> &server,
                                const QSet<QString> &payProtectedIds, const ParallelFor &parallel = {});
// The active carpet orders without those that are closed, here or in the
// order database, unless the closing has not reached the server yet.
QList<QJsonObject> activeCarpetOrders(const QList<QJsonObject> &orders, const QList<QJsonObject> &databaseOrders,
                                      const Protection &protection, const ParallelFor &parallel = {});
// The carpet module with its active orders reconciled as above.
QJsonObject reconcileCarpetActiveOrders(const QJsonObject &carpetModule, const Protection &protection);

// A collection read afresh from the server as a whole (the salary journal):
// the fresh rows, with the local version of each protected row laid over
// its server twin, and the protected rows the server does not have yet in
// front, in local order.
QList<QJsonObject> replaceKeepingProtected(const QList<QJsonObject> &local, const QList<QJsonObject> &fresh,
                                           const Protection &protection, const QString &module);

// Whether a path that a row names as its cached picture may be used.
using ImagePathCheck = std::function<bool(const QString &path)>;

// Removes "image_local_path" from every row of the reply whose path the
// check refuses (every one when there is no check): that key is the
// client's own and a server has no business naming local files.
QJsonObject dropUntrustedImagePaths(const QJsonObject &reply, const ImagePathCheck &check, const ParallelFor &parallel = {});

struct PullMergeResult {
    QJsonObject snapshot;
    bool firstPull = false; // the reply was stored as it came
    // The rows of every list the merge made, by "module:collection": the
    // collections the reply carried and the active carpet orders. Empty on
    // a first pull.
    QHash<QString, QList<QJsonObject>> lists;
};

// Called with every list the merge makes, as it goes into the snapshot, as
// soon as it is final (on the thread that made it; lists made side by side
// call it side by side).
using MergedListHook = std::function<void(const QString &module, const QString &collection, const QJsonArray &list)>;

// One "sync/pull" reply folded into the stored snapshot (none: the reply
// becomes the snapshot, and no list is handed to `onList`). The reply's
// collections are merged independently of each other, through `parallel`
// when given; the result and the error raised (that of the first failing
// collection in reply order, before any list is handed on) are the same
// either way.
PullMergeResult mergePull(const std::optional<QJsonObject> &stored, const QJsonObject &reply, const Protection &protection,
                          const ParallelFor &parallel = {}, const MergedListHook &onList = {});

// Collections that the deletion check asks about, per module, in order.
const QList<QPair<QString, QStringList>> &deletionCheckCollections();

// {module: {collection: [ids]}} of the rows the server may have deleted:
// every row with a server id (a protected one is sent, and kept whatever the
// answer).
QJsonObject collectLocalEntityIds(const std::optional<QJsonObject> &snapshot, const QStringList &modules);

struct DeletionResult {
    QJsonObject snapshot;      // unchanged when nothing was removed
    int removed = 0;
    QStringList removedRecordKeys; // "module:collection:id" of each removed row
};

DeletionResult applyDeletedIds(const QJsonObject &snapshot, const QJsonObject &deleted, const Protection &protection);

// Removes carpet orders created offline that no pending operation refers to;
// answers the number removed.
int pruneStaleLocalCarpetRows(QList<QJsonObject> &rows, const Protection &protection);

} // namespace dorlemix::pullmerge
