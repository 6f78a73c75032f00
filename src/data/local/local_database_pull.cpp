// The part of the local database that folds server answers into the
// snapshot: the pull merge, the deletion check, the prune of stale carpet
// orders and the "records" index. The rules themselves are plain functions
// in pull_merge.h; here they meet the snapshot, the outbox and the boxes.

#include "data/local/local_database.h"

#include "data/local/orlet_json.h"
#include "data/local/pull_merge.h"
#include "data/models/local_record.h"
#include "utils/product_image_url.h"

#include <orlet/orlet.h>

#include <QCoroFuture>
#include <QDir>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace dorlemix {

namespace {

pullmerge::Protection protectionOf(const QList<SyncOperation> &ops)
{
    QList<pullmerge::PendingOp> pending;
    pending.reserve(ops.size());
    for (const SyncOperation &op : ops)
        pending.append(pullmerge::PendingOp{op.id, op.module, op.type, op.payload});
    return pullmerge::Protection::fromPendingOps(pending);
}

} // namespace

QString LocalDatabase::pictureFolder() const
{
    return QDir(options.storageHome).filePath(QStringLiteral("product_images"));
}

QSet<QString> LocalDatabase::pendingEntityIds(const QString &module)
{
    return protectionOf(getPendingSyncOps()).pendingIds(module);
}

QCoro::Task<void> LocalDatabase::mergeServerPull(QJsonObject reply)
{
    // From reading the snapshot to handing the new one to the save nothing
    // waits: an offline change made while the request was under way is in
    // what we read, and its queued operation protects it.
    const QString folder = pictureFolder();
    const pullmerge::ImagePathCheck trusted = [folder](const QString &path) { return isCachedPicturePath(path, folder); };
    const QJsonObject received = pullmerge::dropUntrustedImagePaths(reply, trusted);
    const std::optional<QJsonObject> stored = getLastSyncSnapshot();
    const pullmerge::Protection protection = stored ? protectionOf(getPendingSyncOps()) : pullmerge::Protection();
    const pullmerge::PullMergeResult merged = pullmerge::mergePull(stored, received, protection);
    const QJsonObject snapshot = merged.snapshot;
    const quint64 epoch = purgeEpoch;
    auto save = saveLastSyncSnapshot(snapshot);
    co_await save;
    if (epoch != purgeEpoch)
        co_return; // signed out meanwhile: nothing of this pull may stay
    auto index = indexPullIntoRecords(snapshot);
    co_await index;
}

namespace {

using RecordBatch = std::vector<std::pair<orlet::Key, orlet::Value>>;

// Snapshots with fewer rows are indexed on the event loop: a worker costs
// more than they do.
constexpr qsizetype RecordWorkerThreshold = 500;

RecordBatch recordBatch(const QJsonObject &snapshot, const RowInstant &indexedAt)
{
    const auto entries = recordIndexEntries(snapshot, indexedAt);
    RecordBatch batch;
    batch.reserve(entries.size());
    for (const auto &[key, text] : entries)
        batch.emplace_back(detail::storedKey(key), orlet::Value(std::string(text.constData(), size_t(text.size()))));
    return batch;
}

qsizetype rowCount(const QJsonObject &snapshot)
{
    qsizetype n = 0;
    const QJsonObject modules = snapshot.value(u"modules").toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c)
            n += c.value().toArray().size();
    }
    return n;
}

QCoro::Task<RecordBatch> recordBatchOnWorker(QJsonObject snapshot, RowInstant indexedAt)
{
    auto future = QtConcurrent::run([snapshot = std::move(snapshot), indexedAt] { return recordBatch(snapshot, indexedAt); });
    try {
        RecordBatch batch = co_await future;
        co_return batch;
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

} // namespace

QCoro::Task<void> LocalDatabase::indexPullIntoRecords(QJsonObject snapshot)
{
    requireBox(recordsBox);
    const quint64 epoch = purgeEpoch;
    const qint64 nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(clock->now().time_since_epoch()).count();
    const RowInstant indexedAt = RowInstant::localFromUtcMicros(nowMicros);
    RecordBatch batch;
    if (rowCount(snapshot) < RecordWorkerThreshold) {
        batch = recordBatch(snapshot, indexedAt);
    } else {
        auto building = recordBatchOnWorker(std::move(snapshot), indexedAt);
        batch = co_await building;
    }
    // Signed out while the texts were built: the index must stay empty.
    if (epoch != purgeEpoch)
        co_return;
    requireBox(recordsBox).putAll(std::move(batch));
}

QJsonObject LocalDatabase::collectLocalEntityIds(const QStringList &modules)
{
    return pullmerge::collectLocalEntityIds(getLastSyncSnapshot(), modules);
}

QCoro::Task<int> LocalDatabase::applyDeletedIds(QJsonObject deleted)
{
    const std::optional<QJsonObject> stored = getLastSyncSnapshot();
    if (!stored)
        co_return 0;
    const pullmerge::DeletionResult result =
        pullmerge::applyDeletedIds(*stored, deleted, protectionOf(getPendingSyncOps()));
    if (result.removed == 0)
        co_return 0;
    auto save = saveLastSyncSnapshot(result.snapshot);
    co_await save;
    std::vector<orlet::Key> keys;
    keys.reserve(result.removedRecordKeys.size());
    for (const QString &key : result.removedRecordKeys)
        keys.push_back(detail::storedKey(key));
    requireBox(recordsBox).removeAll(keys);
    const int removed = result.removed;
    co_return removed;
}

QCoro::Task<void> LocalDatabase::replaceCollectionKeepingPending(QString module, QString collection, RowList rows)
{
    // Worked out right before the edit, with no wait in between: an
    // operation queued while the rows were being fetched protects its row.
    const pullmerge::Protection protection = protectionOf(getPendingSyncOps());
    std::function<void(RowList &)> edit = [&rows, &protection, &module](RowList &current) {
        current = pullmerge::replaceKeepingProtected(current, rows, protection, module);
    };
    auto patch = patchModuleCollection(module, collection, edit);
    co_await patch;
}

QCoro::Task<int> LocalDatabase::pruneStaleLocalCarpetOrders()
{
    int removed = 0;
    for (const char *collection : {"orders", "database_orders"}) {
        // Worked out right before each edit: an operation queued while the
        // first list was being saved still protects its row in the second.
        const pullmerge::Protection protection = protectionOf(getPendingSyncOps());
        std::function<void(RowList &)> edit = [&removed, protection](RowList &rows) {
            removed += pullmerge::pruneStaleLocalCarpetRows(rows, protection);
        };
        auto patch = patchModuleCollection(QStringLiteral("crm_carpet"), QString::fromLatin1(collection), edit);
        co_await patch;
    }
    co_return removed;
}

} // namespace dorlemix
