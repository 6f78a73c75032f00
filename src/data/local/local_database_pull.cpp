// The part of the local database that folds server answers into the
// snapshot: the pull merge, the deletion check, the prune of stale carpet
// orders and the "records" index. The rules themselves are plain functions
// in pull_merge.h; here they meet the snapshot, the outbox and the boxes.

#include "data/local/local_database.h"

#include "core/json_worker.h"
#include "data/local/orlet_json.h"
#include "data/local/pull_merge.h"
#include "data/local/pull_texts.h"
#include "data/local/records_rewrite.h"
#include "data/models/local_record.h"
#include "utils/product_image_url.h"

#include <orlet/orlet.h>


#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

// Lets the last hold on a large value go on a worker, not on the loop.
void dropElsewhere(std::shared_ptr<void> held)
{
    if (held)
        JobThreads::workers().post([held = std::move(held)]() mutable { held.reset(); });
}

// "module" + '\n' + "collection" of every list of a map module of the reply.
QSet<QString> listsOfReply(const QJsonObject &reply)
{
    QSet<QString> names;
    const QJsonObject modules = reply.value(u"modules").toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c)
            names.insert(indexedListName(m.key(), c.key()));
    }
    return names;
}

// The rows the reply's lists hold: about as many records as it writes.
std::size_t rowsOfReply(const QJsonObject &reply)
{
    std::size_t rows = 0;
    const QJsonObject modules = reply.value(u"modules").toObject();
    for (auto m = modules.begin(); m != modules.end(); ++m) {
        const QJsonObject module = m.value().toObject();
        for (auto c = module.begin(); c != module.end(); ++c)
            rows += static_cast<std::size_t>(c.value().toArray().size());
    }
    return rows;
}

// The module lists of a merged snapshot as getModuleList hands them out:
// the lists the merge made; where it left a list as it was, the list handed
// out before; the rest read from the snapshot.
QHash<QString, RowList> moduleListsAfterMerge(const QJsonObject &snapshot, QHash<QString, RowList> made,
                                              const QHash<QString, RowList> &before)
{
    QHash<QString, RowList> lists;
    const QJsonValue modules = snapshot.value(u"modules");
    if (!modules.isObject())
        return lists;
    std::vector<std::pair<QString, QJsonArray>> unread;
    const QJsonObject moduleMap = modules.toObject();
    for (auto m = moduleMap.begin(); m != moduleMap.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject collections = m.value().toObject();
        for (auto c = collections.begin(); c != collections.end(); ++c) {
            if (!c.value().isArray())
                continue;
            QString key = m.key() + u':' + c.key();
            if (const auto it = made.find(key); it != made.end())
                lists.insert(key, std::move(*it));
            else if (const auto kept = before.constFind(key); kept != before.cend())
                lists.insert(key, *kept);
            else
                unread.emplace_back(std::move(key), c.value().toArray());
        }
    }
    std::vector<RowList> read(unread.size());
    onWorkers(unread.size(), [&](std::size_t i) { read[i] = pullmerge::mapRows(unread[i].second); });
    for (std::size_t i = 0; i < unread.size(); ++i)
        lists.insert(unread[i].first, std::move(read[i]));
    return lists;
}

// Hands the records of lists to the storage thread while the merge still
// computes, unless the session has ended meanwhile (see StorageGate).
class RecordsSink {
public:
    RecordsSink(std::shared_ptr<StorageGate> gate, quint64 epoch, std::shared_ptr<RecordsRewrite> rewrite)
        : gate(std::move(gate)), epoch(epoch), rewrite(std::move(rewrite))
    {
    }

    // Gets the box ready while the merge starts.
    void prepare() const
    {
        gate->post(epoch, [rewrite = rewrite](EngineSide &side) {
            rewrite->prepare(side.box(BoxSlot::Records));
        });
    }

    // Any thread.
    void post(RecordBatch list) const
    {
        if (list.empty())
            return;
        auto held = std::make_shared<RecordBatch>(std::move(list));
        gate->post(epoch, [rewrite = rewrite, held](EngineSide &side) {
            rewrite->write(side.box(BoxSlot::Records), std::move(*held));
        });
    }

private:
    std::shared_ptr<StorageGate> gate;
    quint64 epoch;
    std::shared_ptr<RecordsRewrite> rewrite;
};

// What a merge makes beside the snapshot when asked: the texts to store.
struct TextsWanted {
    bool snapshotText = true;
    RowInstant indexedAt;
    // Where the records go list by list; none: they come with the result.
    std::shared_ptr<const RecordsSink> sink;
};

// A merged pull with what goes with it, all computed off the loop.
struct MergedPull {
    QJsonObject snapshot;
    QHash<QString, RowList> lists; // the snapshot's module lists
    IndexedLists indexed;          // the lists to index in "records" (none: all)
    bool withTexts = false;        // the texts below were made
    std::shared_ptr<std::string> snapshotText;
    std::shared_ptr<RecordBatch> records; // none when they went to the sink
};

MergedPull mergeOffered(const std::optional<QJsonObject> &stored, const std::optional<QJsonObject> &received,
                        const QList<SyncOperation> &ops, const QHash<QString, RowList> &listsBefore,
                        const std::optional<TextsWanted> &texts)
{
    MergedPull merged;
    // A first pull is indexed whole, a later one where the reply brought rows.
    if (stored)
        merged.indexed = listsOfReply(*received);

    // Each list is written as soon as the merge has made it, beside the
    // lists still being merged; its records go to their box at once when
    // there is a sink.
    std::optional<IndexedAt> indexedAt;
    if (texts)
        indexedAt.emplace(texts->indexedAt);
    std::mutex writtenMutex;
    WrittenLists written;
    std::vector<std::pair<std::pair<QString, QString>, RecordBatch>> kept;
    const auto writeList = [&](const QString &module, const QString &collection, const QJsonArray &list) {
        const bool indexed = isIndexedList(merged.indexed, module, collection);
        ListTexts made = makeListTexts(list, module + u':' + collection + u':', indexed, texts->snapshotText, *indexedAt,
                                       &onWorkers);
        if (indexed && texts->sink)
            texts->sink->post(std::move(made.records));
        std::lock_guard lock(writtenMutex);
        written.insert(indexedListName(module, collection), std::move(made.runs));
        if (indexed && !texts->sink)
            kept.emplace_back(std::pair(module, collection), std::move(made.records));
    };
    pullmerge::MergedListHook onList;
    if (texts)
        onList = writeList;

    pullmerge::PullMergeResult result = pullmerge::mergePull(stored, *received, protectionOf(ops), &onWorkers, onList);
    if (result.firstPull && texts) {
        // Nothing was merged: the reply's lists are written here, side by side.
        std::vector<std::tuple<QString, QString, QJsonArray>> lists;
        const QJsonObject modules = result.snapshot.value(u"modules").toObject();
        for (auto m = modules.begin(); m != modules.end(); ++m) {
            const QJsonObject module = m.value().toObject();
            for (auto c = module.begin(); c != module.end(); ++c) {
                if (c.value().isArray())
                    lists.emplace_back(m.key(), c.key(), c.value().toArray());
            }
        }
        onWorkers(lists.size(), [&](std::size_t i) {
            const auto &[module, collection, list] = lists[i];
            writeList(module, collection, list);
        });
    }
    merged.lists = moduleListsAfterMerge(result.snapshot, std::move(result.lists),
                                         result.firstPull ? QHash<QString, RowList>() : listsBefore);
    if (texts) {
        // The rest of the snapshot's text, and the records of indexed lists
        // not written yet (none, as a rule).
        PullTexts made = makePullTexts(result.snapshot, texts->snapshotText, merged.indexed, *indexedAt, &onWorkers, written);
        if (made.snapshot)
            merged.snapshotText = std::make_shared<std::string>(std::move(*made.snapshot));
        if (texts->sink) {
            texts->sink->post(std::move(made.records));
        } else {
            // In snapshot order, so that of a key in two lists the later one stays.
            std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            std::vector<RecordBatch> batches;
            for (auto &[name, batch] : kept)
                batches.push_back(std::move(batch));
            batches.push_back(std::move(made.records));
            merged.records = std::make_shared<RecordBatch>(mergeRecordBatches(std::move(batches)));
        }
        merged.withTexts = true;
    }
    merged.snapshot = std::move(result.snapshot);
    return merged;
}

} // namespace

RowInstant LocalDatabase::indexingTime() const
{
    const qint64 nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(clock->now().time_since_epoch()).count();
    return RowInstant::localFromUtcMicros(nowMicros);
}

QCoro::Task<void> LocalDatabase::mergeServerPull(QJsonObject reply)
{
    auto merging = mergeServerPull(std::move(reply), SnapshotText::Now);
    co_await merging;
}

QCoro::Task<void> LocalDatabase::mergeServerPull(QJsonObject reply, SnapshotText text)
{
    const quint64 epoch = purgeEpoch;
    // The first merge hands its records to the box list by list, so the box
    // is written while the merge computes; it is got ready meanwhile.
    auto rewrite = std::make_shared<RecordsRewrite>(rowsOfReply(reply));
    auto sink = std::make_shared<const RecordsSink>(storageGate, epoch, rewrite);
    sink->prepare();
    // A server has no business naming local files; checking the paths it
    // names touches the disk, so it is done off the loop, once.
    const QString folder = pictureFolder();
    std::optional<QJsonObject> received;
    // The merge works on the snapshot and the outbox as they are when it
    // starts. Its result replaces the snapshot only if neither changed while
    // it was computed; otherwise an offline change made meanwhile would be
    // lost, so it is computed again from the latest. The stored texts are
    // made with it (the snapshot's only when no encoder is given).
    const bool holdText = text == SnapshotText::Held;
    const bool snapshotText = !options.encodeJson && !holdText;
    MergedPull merged;
    std::exception_ptr failure;
    try {
        auto cleaning = JobThreads::workers().run([reply = std::move(reply), folder] {
            const pullmerge::ImagePathCheck trusted = [&folder](const QString &path) {
                return isCachedPicturePath(path, folder);
            };
            return pullmerge::dropUntrustedImagePaths(reply, trusted, &onWorkers);
        });
        received = co_await cleaning;
        if (epoch != purgeEpoch) {
            // Signed out meanwhile: nothing of this pull may stay.
            releaseElsewhere(std::move(received), {});
            co_return;
        }

        for (int attempt = 1;; ++attempt) {
            const std::optional<QJsonObject> stored = getLastSyncSnapshot();
            const QList<SyncOperation> ops = stored ? getPendingSyncOps() : QList<SyncOperation>();
            const QHash<QString, RowList> lists = stored ? moduleLists : QHash<QString, RowList>();
            if (attempt > MaxOffLoopMerges) {
                // Nothing waits between this read and the replacement below.
                merged = mergeOffered(stored, received, ops, lists, std::nullopt);
                break;
            }
            const quint64 snapshotSeen = snapshotGeneration;
            const quint64 outboxSeen = outboxGeneration;
            const TextsWanted texts{snapshotText, indexingTime(), attempt == 1 ? sink : nullptr};
            auto merging = JobThreads::workers().run([stored, received, ops, lists, texts] {
                return std::make_shared<MergedPull>(mergeOffered(stored, received, ops, lists, texts));
            });
            if (options.mergeComputing)
                options.mergeComputing(attempt);
            std::shared_ptr<MergedPull> offered = co_await merging;
            if (epoch != purgeEpoch) {
                dropElsewhere(std::move(offered));
                releaseElsewhere(std::move(received), {});
                co_return;
            }
            if (snapshotSeen == snapshotGeneration && outboxSeen == outboxGeneration) {
                merged = std::move(*offered);
                break;
            }
            dropElsewhere(std::move(offered));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What the first merge handed over is taken back; the failure that
        // led here is the one reported.
        if (epoch == purgeEpoch) {
            try {
                auto abandoning =
                    storage->run([rewrite](EngineSide &side) { rewrite->abandon(side.box(BoxSlot::Records)); });
                co_await abandoning;
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }

    // The snapshot's text goes straight to its box; the records end with
    // those handed over, or with the kept merge's own (made on the workers
    // now after a merge on the loop).
    QJsonObject indexedSnapshot = merged.withTexts ? QJsonObject() : merged.snapshot;
    QCoro::Task<void> save = holdText ? holdSnapshot(std::move(merged.snapshot), std::move(merged.lists))
                                      : saveSnapshot(std::move(merged.snapshot), std::move(merged.lists),
                                                     std::move(merged.snapshotText));
    auto indexing = merged.withTexts ? finishRecords(rewrite, std::move(merged.records), epoch)
                                     : indexRecords(std::move(indexedSnapshot), std::move(merged.indexed), epoch, rewrite);
    releaseElsewhere(std::move(received), {});
    if (holdText) {
        // Nothing to wait for: the snapshot in memory is replaced. The
        // records are written while the next module merges; the text's
        // writer waits for them first.
        co_await save;
        heldIndexing.push_back(std::move(indexing));
        giveBackFreedMemory();
        co_return;
    }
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
    giveBackFreedMemory();
}

QCoro::Task<void> LocalDatabase::indexRecords(QJsonObject snapshot, IndexedLists indexed, quint64 epoch,
                                              std::shared_ptr<RecordsRewrite> rewrite)
{
    if (!initialized)
        throw std::logic_error("The local database is not initialised.");
    const RowInstant indexedAt = indexingTime();
    auto building = JobThreads::workers().run([snapshot = std::move(snapshot), indexed = std::move(indexed), indexedAt] {
        return std::make_shared<RecordBatch>(makePullTexts(snapshot, false, indexed, IndexedAt(indexedAt), &onWorkers).records);
    });
    std::shared_ptr<RecordBatch> batch = co_await building;
    if (rewrite) {
        auto finishing = finishRecords(std::move(rewrite), std::move(batch), epoch);
        co_await finishing;
        co_return;
    }
    auto writing = writeRecordBatch(std::move(batch), epoch);
    co_await writing;
}

QCoro::Task<void> LocalDatabase::writeRecordBatch(std::shared_ptr<RecordBatch> batch, quint64 epoch)
{
    if (!initialized)
        throw std::logic_error("The local database is not initialised.");
    // Signed out since the texts were made: the index must stay empty.
    if (epoch != purgeEpoch) {
        dropElsewhere(std::move(batch));
        co_return;
    }
    // The batch is emptied into the box on the storage thread, and its
    // texts are let go there.
    auto writing = storage->run([batch = std::move(batch)](EngineSide &side) {
        writeRecords(side.box(BoxSlot::Records), std::move(*batch));
    });
    co_await writing;
}

QCoro::Task<void> LocalDatabase::finishRecords(std::shared_ptr<RecordsRewrite> rewrite, std::shared_ptr<RecordBatch> kept,
                                               quint64 epoch)
{
    // Signed out meanwhile: the purge has emptied the box.
    if (epoch != purgeEpoch) {
        dropElsewhere(std::move(kept));
        co_return;
    }
    auto finishing = storage->run([rewrite = std::move(rewrite), kept = std::move(kept)](EngineSide &side) {
        std::optional<RecordBatch> records;
        if (kept)
            records = std::move(*kept);
        rewrite->finish(side.box(BoxSlot::Records), std::move(records));
    });
    co_await finishing;
}

QCoro::Task<void> LocalDatabase::indexPullIntoRecords(QJsonObject snapshot)
{
    auto indexing = indexRecords(std::move(snapshot), std::nullopt, purgeEpoch, nullptr);
    co_await indexing;
}

QJsonObject LocalDatabase::collectLocalEntityIds(const QStringList &modules)
{
    return pullmerge::collectLocalEntityIds(getLastSyncSnapshot(), modules);
}

QCoro::Task<QJsonObject> LocalDatabase::collectLocalEntityIdsOffLoop(QStringList modules)
{
    // The snapshot as it is now; every row of it is read on a worker.
    std::optional<QJsonObject> snapshot = getLastSyncSnapshot();
    if (!snapshot)
        co_return QJsonObject();
    auto collecting = json_worker::runOnWorker([snapshot = std::move(snapshot), modules = std::move(modules)] {
        return pullmerge::collectLocalEntityIds(snapshot, modules);
    });
    QJsonObject ids = co_await collecting;
    co_return ids;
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

QCoro::Task<void> LocalDatabase::compactStoredTexts()
{
    if (!initialized)
        co_return;
    auto compacting = storage->run([](EngineSide &side) {
        side.engine->compactWhenDead(MetaBoxName, std::uint64_t(64) << 20);
    });
    co_await compacting;
    giveBackFreedMemory();
}

bool LocalDatabase::pruneWouldKeep(const QString &collection, const pullmerge::Protection &protection)
{
    const std::optional<QJsonObject> snapshot = getLastSyncSnapshot();
    // A held snapshot being written marks the device ready once it lands,
    // as the prune's own save would.
    if (!snapshot || !(isOfflineReady() || heldSavesUnderWay > 0))
        return false;
    const QJsonValue modules = snapshot->value(u"modules");
    const QJsonValue module = modules.toObject().value(u"crm_carpet");
    const QJsonValue list = module.toObject().value(collection);
    if (!modules.isObject() || !module.isObject() || !list.isArray())
        return false;
    RowList rows = getModuleList(QStringLiteral("crm_carpet"), collection);
    if (rows.size() != list.toArray().size())
        return false; // elements that are not maps: the edit drops them
    // Shared with the cache: the rows are copied only if one would go.
    return pullmerge::pruneStaleLocalCarpetRows(rows, protection) == 0;
}

QCoro::Task<int> LocalDatabase::pruneStaleLocalCarpetOrders()
{
    int removed = 0;
    for (const char *collection : {"orders", "database_orders"}) {
        // Worked out right before each edit: an operation queued while the
        // first list was being saved still protects its row in the second.
        const pullmerge::Protection protection = protectionOf(getPendingSyncOps());
        // Nearly always nothing is stale. When the save would then store the
        // very snapshot that is stored (both lists there, all maps, nothing
        // removed, "offline_ready" set), it is left out: at a year's data it
        // is a rewrite of every stored row.
        if (pruneWouldKeep(QString::fromLatin1(collection), protection))
            continue;
        std::function<void(RowList &)> edit = [&removed, protection](RowList &rows) {
            removed += pullmerge::pruneStaleLocalCarpetRows(rows, protection);
        };
        auto patch = patchModuleCollection(QStringLiteral("crm_carpet"), QString::fromLatin1(collection), edit);
        co_await patch;
    }
    co_return removed;
}

} // namespace dorlemix
