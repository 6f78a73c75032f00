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


#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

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
    return pictureFolderIn(options.storageHome);
}

QSet<QString> LocalDatabase::pendingEntityIds(const QString &module)
{
    return protectionOf(getPendingSyncOps()).pendingIds(module);
}

namespace {

// Off-loop merges tried before one is made on the event loop itself, should
// local changes keep arriving faster than a merge takes.
constexpr int MaxOffLoopMerges = 4;

void onWorkers(std::size_t count, const std::function<void(std::size_t)> &body)
{
    JobThreads::workers().parallelFor(count, body);
}

// The entries of "records" for the rows of a snapshot, in key order (the
// engine's: texts by UTF-16 code units, as QString compares them), a key
// that comes twice with its later row.
struct RecordBatch {
    std::vector<QString> keys;
    std::vector<std::string> texts;
};

RecordBatch recordBatch(const QJsonObject &snapshot, const RowInstant &indexedAt)
{
    using Entry = QPair<QString, QByteArray>;
    // Each run is put in key order on the thread that built it (a key that
    // comes twice in a run keeps its later row), then the runs are merged.
    const auto sortRun = [](QList<Entry> &run) {
        std::stable_sort(run.begin(), run.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
        QList<Entry> unique;
        unique.reserve(run.size());
        for (qsizetype i = 0; i < run.size(); ++i) {
            if (i + 1 < run.size() && run[i + 1].first == run[i].first)
                continue;
            unique.append(std::move(run[i]));
        }
        run = std::move(unique);
    };
    std::vector<QList<Entry>> runs = recordIndexEntryRuns(snapshot, indexedAt, &onWorkers, sortRun);

    struct Cursor {
        std::size_t run;
        qsizetype at;
    };
    // Smallest key first; of equal keys the later run first, so it is the
    // one kept.
    const auto after = [&runs](const Cursor &a, const Cursor &b) {
        const QString &ka = runs[a.run][a.at].first;
        const QString &kb = runs[b.run][b.at].first;
        if (ka != kb)
            return kb < ka;
        return a.run < b.run;
    };
    std::vector<Cursor> heap;
    std::size_t total = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        total += static_cast<std::size_t>(runs[r].size());
        if (!runs[r].isEmpty())
            heap.push_back(Cursor{r, 0});
    }
    std::make_heap(heap.begin(), heap.end(), after);
    RecordBatch batch;
    batch.keys.reserve(total);
    batch.texts.reserve(total);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        Cursor cursor = heap.back();
        heap.pop_back();
        Entry &entry = runs[cursor.run][cursor.at];
        if (batch.keys.empty() || batch.keys.back() != entry.first) {
            batch.keys.push_back(std::move(entry.first));
            batch.texts.emplace_back(entry.second.constData(), static_cast<std::size_t>(entry.second.size()));
        }
        if (++cursor.at < runs[cursor.run].size()) {
            heap.push_back(cursor);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    }
    return batch;
}

// Writes the batch into "records". A batch that rewrites most of the box
// rewrites all of it: the box is emptied and written again in one batch,
// the entries the batch does not name carried over, so no dead half of
// the file is left for a compaction to copy. (Should the process stop in
// between, the index is rebuilt at the next pull: nothing reads it.)
void writeRecords(orlet::Box &records, RecordBatch batch)
{
    std::vector<std::pair<orlet::Key, orlet::Value>> entries;
    const std::vector<orlet::Key> existing = records.keys();
    const bool rewrite = batch.keys.size() * 2 >= existing.size();
    entries.reserve(batch.keys.size() + (rewrite ? existing.size() : 0));
    std::size_t carried = 0;
    for (std::size_t i = 0; i < batch.keys.size(); ++i) {
        if (rewrite) {
            // Both lists are in key order: the entries kept from the box go
            // in their places, so the whole batch arrives in key order.
            for (; carried < existing.size(); ++carried) {
                const QString kept = detail::keyText(existing[carried]);
                if (!(kept < batch.keys[i])) {
                    if (kept == batch.keys[i])
                        ++carried;
                    break;
                }
                entries.emplace_back(existing[carried], records.get(existing[carried]));
            }
        }
        entries.emplace_back(detail::storedKey(batch.keys[i]), orlet::Value(std::move(batch.texts[i])));
    }
    if (rewrite) {
        for (; carried < existing.size(); ++carried)
            entries.emplace_back(existing[carried], records.get(existing[carried]));
        records.clear();
    }
    records.putAll(std::move(entries));
}

// The part of the merged snapshot that the reply brought: its map modules,
// each with the collections the reply named.
QJsonObject collectionsOfReply(const QJsonObject &merged, const QJsonObject &reply)
{
    const QJsonObject mergedModules = merged.value(u"modules").toObject();
    const QJsonObject replyModules = reply.value(u"modules").toObject();
    QJsonObject modules;
    for (auto m = replyModules.begin(); m != replyModules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject mergedModule = mergedModules.value(m.key()).toObject();
        const QJsonObject replyModule = m.value().toObject();
        QJsonObject module;
        for (auto c = replyModule.begin(); c != replyModule.end(); ++c)
            module.insert(c.key(), mergedModule.value(c.key()));
        modules.insert(m.key(), module);
    }
    return QJsonObject{{QStringLiteral("modules"), modules}};
}

// A merged pull with what goes with it, all computed off the loop.
struct MergedPull {
    QJsonObject snapshot;
    QHash<QString, RowList> lists; // the snapshot's module lists
    QJsonObject indexed;           // the part of it to index in "records"
};

MergedPull mergeOffered(const std::optional<QJsonObject> &stored, const std::optional<QJsonObject> &received,
                        const QList<SyncOperation> &ops)
{
    pullmerge::PullMergeResult result = pullmerge::mergePull(stored, *received, protectionOf(ops), &onWorkers);
    MergedPull merged;
    merged.lists = LocalDatabase::moduleListsOf(result.snapshot);
    merged.indexed = result.firstPull ? result.snapshot : collectionsOfReply(result.snapshot, *received);
    merged.snapshot = std::move(result.snapshot);
    return merged;
}

} // namespace

QCoro::Task<void> LocalDatabase::mergeServerPull(QJsonObject reply)
{
    const quint64 epoch = purgeEpoch;
    // A server has no business naming local files; checking the paths it
    // names touches the disk, so it is done off the loop, once.
    const QString folder = pictureFolder();
    auto cleaning = JobThreads::workers().run([reply = std::move(reply), folder] {
        const pullmerge::ImagePathCheck trusted = [&folder](const QString &path) {
            return isCachedPicturePath(path, folder);
        };
        return pullmerge::dropUntrustedImagePaths(reply, trusted);
    });
    std::optional<QJsonObject> received = co_await cleaning;
    if (epoch != purgeEpoch)
        co_return; // signed out meanwhile: nothing of this pull may stay

    // The merge works on the snapshot and the outbox as they are when it
    // starts. Its result replaces the snapshot only if neither changed while
    // it was computed; otherwise an offline change made meanwhile would be
    // lost, so it is computed again from the latest.
    MergedPull merged;
    for (int attempt = 1;; ++attempt) {
        const std::optional<QJsonObject> stored = getLastSyncSnapshot();
        const QList<SyncOperation> ops = stored ? getPendingSyncOps() : QList<SyncOperation>();
        if (attempt > MaxOffLoopMerges) {
            // Nothing waits between this read and the replacement below.
            merged = mergeOffered(stored, received, ops);
            break;
        }
        const quint64 snapshotSeen = snapshotGeneration;
        const quint64 outboxSeen = outboxGeneration;
        auto merging = JobThreads::workers().run([stored, received, ops] { return mergeOffered(stored, received, ops); });
        if (options.mergeComputing)
            options.mergeComputing(attempt);
        merged = co_await merging;
        if (epoch != purgeEpoch)
            co_return;
        if (snapshotSeen == snapshotGeneration && outboxSeen == outboxGeneration)
            break;
    }

    auto save = saveSnapshot(std::move(merged.snapshot), std::move(merged.lists));
    // The snapshot is in memory now; its text and the index are written
    // side by side.
    auto indexing = indexRecords(std::move(merged.indexed), epoch);
    releaseElsewhere(std::move(received), {});
    std::exception_ptr failure;
    try {
        co_await save;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await indexing;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> LocalDatabase::indexRecords(QJsonObject snapshot, quint64 epoch)
{
    if (!initialized)
        throw std::logic_error("The local database is not initialised.");
    const qint64 nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(clock->now().time_since_epoch()).count();
    const RowInstant indexedAt = RowInstant::localFromUtcMicros(nowMicros);
    auto building = JobThreads::workers().run([snapshot = std::move(snapshot), indexedAt] {
        return std::make_shared<RecordBatch>(recordBatch(snapshot, indexedAt));
    });
    std::shared_ptr<RecordBatch> batch = co_await building;
    // Signed out while the texts were built: the index must stay empty.
    if (epoch != purgeEpoch)
        co_return;
    auto writing = storage->run([batch](EngineSide &side) { writeRecords(side.box(BoxSlot::Records), std::move(*batch)); });
    co_await writing;
}

QCoro::Task<void> LocalDatabase::indexPullIntoRecords(QJsonObject snapshot)
{
    auto indexing = indexRecords(std::move(snapshot), purgeEpoch);
    co_await indexing;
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
    const quint64 epoch = purgeEpoch;
    auto save = saveLastSyncSnapshot(result.snapshot);
    co_await save;
    if (epoch != purgeEpoch)
        co_return result.removed;
    std::vector<orlet::Key> keys;
    keys.reserve(result.removedRecordKeys.size());
    for (const QString &key : result.removedRecordKeys)
        keys.push_back(detail::storedKey(key));
    auto removal = storage->run([keys = std::move(keys)](EngineSide &side) { side.box(BoxSlot::Records).removeAll(keys); });
    co_await removal;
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
