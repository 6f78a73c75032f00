#pragma once

#include "core/clock.h"
#include "data/local/collection_index.h"
#include "data/local/data_protector.h"
#include "data/local/legacy_preferences.h"
#include "data/local/outbox_notifier.h"
#include "data/local/pull_texts.h"
#include "data/local/records_rewrite.h"
#include "data/local/secure_token_store.h"
#include "data/local/storage_thread.h"
#include "data/models/sync_operation.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orlet {
class Box;
class OrletImpl;
} // namespace orlet

namespace dorlemix {

namespace pullmerge {
class Protection;
} // namespace pullmerge

using RowList = QList<QJsonObject>;

struct LocalDatabaseOptions {
    // Folder of the box files (the documents folder in the application).
    QString storageHome;
    // Folder of the device key that seals secrets where the system has no
    // per-user protection (the application's data folder, not the documents
    // folder, which is often synced to the cloud).
    QString appDataPath;
    // The engine to open the boxes with; none gives the database an engine
    // of its own, released (with its box locks) when the database goes.
    orlet::OrletImpl *engine = nullptr;
    // None: the platform's protector over appDataPath.
    std::shared_ptr<DataProtector> protector;
    // None: the platform's preferences store of this application.
    std::shared_ptr<LegacyPreferences> legacyPreferences;
    // None: the system clock.
    const Clock *clock = nullptr;
    // None: the background JSON worker.
    std::function<QCoro::Task<QString>(QJsonObject)> encodeJson;
    std::function<QCoro::Task<QJsonObject>(QString)> decodeJson;
    // Lets a test stand between the database and a box it opened (the box
    // is used on the storage thread only).
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;
    // Called on the event loop while a pull merge is computed off it, with
    // the attempt's number: lets a test change the data meanwhile.
    std::function<void(int attempt)> mergeComputing;
};

// The one local database of the process: the company profile, the snapshot
// of the last synchronisation with its per-collection lists, device
// settings, the tokens (through its SecureTokenStore) and the outbox. The
// only code that touches the storage engine, and only from its storage
// thread: readers answer from memory at once, writers change memory at the
// call and finish when their box write has landed, in call order.
//
// The profile and snapshot maps are handed out and kept as they are (Qt's
// implicit sharing makes that cheap): a change is made on a copy that is
// then saved, never on a map that was read or saved.
class LocalDatabase {
public:
    static constexpr const char *MetaBoxName = "meta";
    static constexpr const char *ModulesBoxName = "modules";
    static constexpr const char *SyncQueueBoxName = "sync_queue";
    static constexpr const char *RecordsBoxName = "records";
    static constexpr const char *SecureBoxName = "secure";

    // The process-wide database: boxes in the documents folder, the device
    // key in the application's data folder, the global engine.
    static LocalDatabase &instance();

    explicit LocalDatabase(LocalDatabaseOptions options);
    ~LocalDatabase();

    // Blocks until every write already handed to the storage thread has
    // landed. For the end of the process, after the event loop has stopped:
    // the application's database is never destroyed, so nothing else would
    // wait for them.
    void finishQueuedWrites();
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;

    // Opens the boxes, moves an older version's settings once and loads the
    // profile and snapshot. Every other operation requires it.
    QCoro::Task<void> init();
    QCoro::Task<void> warmCaches();

    // --- profile and snapshot ---
    std::optional<QJsonObject> getBootstrap();
    QCoro::Task<void> saveBootstrap(QJsonObject profile);
    std::optional<QJsonObject> getLastSyncSnapshot();
    // The snapshot is in memory (and the module lists rebuilt) when the call
    // returns; the stored texts follow in call order.
    QCoro::Task<void> saveLastSyncSnapshot(QJsonObject snapshot);

    // The rows of one collection of the snapshot; the same shared list until
    // the next snapshot save. Callers must not change it.
    RowList getModuleList(const QString &module, const QString &collection);
    // Every list of a snapshot as getModuleList hands them out, by
    // "module:collection" (pure: may run on a worker).
    static QHash<QString, RowList> moduleListsOf(const QJsonObject &snapshot);
    // Copies the collection, lets the edit change the copy in place and saves
    // a new snapshot, all before the first wait.
    QCoro::Task<void> patchModuleCollection(QString module, QString collection, std::function<void(RowList &)> edit);

    // --- device settings ---
    std::optional<QString> offlineEmail() const;
    QCoro::Task<void> saveOfflineEmail(QString email);
    bool isOfflineReady() const;
    QCoro::Task<QString> getOrCreateDeviceId();
    QCoro::Task<void> saveDeviceId(QString id);
    // The platform's offset from UTC (microseconds), learnt from the clock
    // text of its replies; none before the first. Times the platform writes
    // without a zone stand in this zone.
    std::optional<qint64> platformUtcOffset() const;
    // Learns the offset from a "server_time" just received; a text that does
    // not read changes nothing.
    QCoro::Task<void> notePlatformTime(QString serverTime);
    // {"driver", "partner"} staff ids of the company's operator crew.
    QJsonObject getOperatorCrew(const QString &companyId) const;
    QCoro::Task<void> saveOperatorCrew(QString companyId, QString driverId, QString partnerId);

    // Forgets the device's data: tokens, every meta key, the outbox, the row
    // index and the caches.
    QCoro::Task<void> clearAll();
    // Removes an older version's keys from the preferences store.
    static QCoro::Task<void> clearLegacyPreferences();
    static QCoro::Task<void> clearLegacyPreferences(LegacyPreferences &store);

    // --- outbox ---
    // Stores the operation under its id, replacing one with the same id. An
    // order id that a push already replaced by the server's id is rewritten.
    QCoro::Task<void> enqueueSync(SyncOperation op);
    // The decodable, unsynced operations, oldest queue time first (no time
    // first, equal times in key order).
    QList<SyncOperation> getPendingSyncOps();
    int pendingSyncCount();
    // Signals every change of the outbox, for the counts shown of it.
    OutboxNotifier &outboxNotifier() { return *notifier; }
    QCoro::Task<void> markSynced(QString id);
    QCoro::Task<void> removeSyncedOps();
    // Settles the results of a push: server ids for rows created offline
    // (orders, sales, staff accounts, salary entries), pending marks cleared,
    // the queued operations of a local order cancelled before the server
    // knew it dropped.
    QCoro::Task<void> applyPushResults(QJsonArray results);
    // Lays the server's version over conflicting rows, then removes the
    // operations that are settled.
    QCoro::Task<void> applyPushConflicts(QJsonArray conflicts);
    // The server id that a push gave the local order id of the module, or the
    // id unchanged. Remembered for the life of the process (until clearAll).
    QString resolveOrderId(const QString &module, const QString &orderId) const;

    // --- pull merge, deletion check, records index (local_database_pull.cpp) ---
    // Folds one successful "sync/pull" reply into the snapshot, keeping rows
    // that wait in the outbox, saves it and indexes in "records" the rows of
    // the collections the reply carried (the whole reply on the first pull),
    // so each row is written once per synchronisation, not once per module.
    // The merge is computed off the event loop; its result replaces the
    // snapshot only if neither the snapshot nor the outbox changed meanwhile,
    // otherwise it is computed again from the latest. The index is written
    // while the merge computes and ends with the records of the merge kept
    // (see RecordsRewrite).
    QCoro::Task<void> mergeServerPull(QJsonObject reply);
    // When the snapshot's text is written. A synchronisation that pulls its
    // modules one after another holds the text back until the last one has
    // merged: at a year's data each text is some 200 MB, and writing one per
    // module made the first synchronisation several times the platform's
    // own time. Until it is written the stored snapshot is the one before
    // the synchronisation (what a failed synchronisation leaves anyway);
    // any other save of the snapshot writes the held merges with it.
    enum class SnapshotText { Now, Held };
    QCoro::Task<void> mergeServerPull(QJsonObject reply, SnapshotText text);
    // Waits for the records of the merges that held their text back, then
    // writes the snapshot in memory when one did (and marks the device
    // ready to work offline). A failed records write is reported after the
    // text is written.
    QCoro::Task<void> saveHeldSnapshot();
    bool snapshotTextIsHeld() const { return snapshotTextHeld; }
    // {module: {collection: [ids]}} for "sync/deleted_check".
    QJsonObject collectLocalEntityIds(const QStringList &modules);
    // The same, read on a worker: the loop never walks the rows.
    QCoro::Task<QJsonObject> collectLocalEntityIdsOffLoop(QStringList modules);
    // Removes the rows the server reports as deleted; answers how many.
    QCoro::Task<int> applyDeletedIds(QJsonObject deleted);
    // Replaces a collection by rows read afresh from the server, keeping the
    // rows that still wait in the outbox as the merge keeps them.
    QCoro::Task<void> replaceCollectionKeepingPending(QString module, QString collection, RowList rows);
    // Removes carpet orders created offline that nothing queued refers to.
    QCoro::Task<int> pruneStaleLocalCarpetOrders();
    QSet<QString> pendingEntityIds(const QString &module);
    // Writes every row of the snapshot into "records", one batch; the texts
    // are built on a worker.
    QCoro::Task<void> indexPullIntoRecords(QJsonObject snapshot);
    // Rewrites "meta" without the dead copies of the snapshot's text that
    // a synchronisation's saves leave (from 64 MiB of them): the folder
    // back to what the data needs, and a quicker opening.
    QCoro::Task<void> compactStoredTexts();
    // Where product pictures are cached: the only folder a row's
    // "image_local_path" may name.
    QString pictureFolder() const;

    SecureTokenStore &tokenStore() { return *tokens; }
    // Built from the module lists when first asked for after a snapshot
    // change (nothing on the event loop's path pays for it otherwise).
    CollectionIndexRegistry &collectionIndex();
    const std::optional<QJsonObject> &bootstrapCache() const { return profileCache; }
    const std::optional<QJsonObject> &snapshotCache() const { return lastSnapshot; }
    const QHash<QString, RowList> &moduleListCache() const { return moduleLists; }
    bool isInitialized() const { return initialized; }

private:
    // Orders the writes of one meta key whose text is encoded off the loop.
    struct SaveSlot {
        quint64 called = 0;
        quint64 written = 0;
        // The newest call, read by the encoder: a text a later save already
        // replaces is not encoded at all.
        std::shared_ptr<std::atomic<quint64>> newest = std::make_shared<std::atomic<quint64>>(0);
    };
    // A stored profile or snapshot as the box holds it.
    struct StoredDocument {
        QByteArray text;           // a text value (UTF-8)
        std::optional<QJsonObject> map; // a map value
        // The bytes `text` reads from when it does not own them: a year's
        // snapshot is decoded where the box's read put it, not copied first.
        std::shared_ptr<const std::string> owner;
    };

    // A stored snapshot decoded, with its module lists when they were made
    // off the loop.
    struct DecodedSnapshot {
        std::optional<QJsonObject> snapshot;
        std::optional<QHash<QString, RowList>> lists;
    };
    // "bootstrap" and "last_sync" as the box holds them (storage thread).
    static std::array<StoredDocument, 2> readDocuments(const orlet::Box &meta);
    QCoro::Task<DecodedSnapshot> decodeSnapshot(StoredDocument stored);
    // Takes the decoded profile and snapshot into memory unless a save or a
    // purge (after `epoch`) came first.
    QCoro::Task<void> warmFrom(StoredDocument profile, QCoro::Task<DecodedSnapshot> snapshotDecoding, quint64 epoch);

    QJsonValue metaValue(const QString &key) const;
    QCoro::Task<void> putMeta(QString key, QJsonValue value);
    // `encoded`: the map's text, already made off the loop.
    QCoro::Task<bool> writeMetaText(QString key, QJsonObject map, SaveSlot &slot,
                                    std::shared_ptr<std::string> encoded = {});
    QCoro::Task<std::optional<QJsonObject>> decodeStored(StoredDocument stored);
    QCoro::Task<void> writeStoredText(QString key, QByteArrayList pieces);
    QCoro::Task<void> writeStoredText(QString key, std::shared_ptr<std::string> text);

    // Replaces the snapshot in memory; the module lists are built from it
    // unless they come with it (built off the loop, or kept from the
    // previous snapshot where it did not change).
    void setSnapshotCache(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists = std::nullopt);
    QCoro::Task<void> saveSnapshot(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists,
                                   std::shared_ptr<std::string> text = {});
    QCoro::Task<void> writeHeldSnapshot();
    // Replaces the snapshot in memory and leaves its text to saveHeldSnapshot.
    QCoro::Task<void> holdSnapshot(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists);

    void invalidateCaches();
    // Hands maps the loop no longer needs to a worker, so freeing a large
    // snapshot never stalls the loop.
    // Lets the C library return the pages a large merge or decoding freed.
    static void giveBackFreedMemory();
    static void releaseElsewhere(std::optional<QJsonObject> snapshot, QHash<QString, RowList> lists);
    static QString operatorCrewKey(const QString &companyId);
    QCoro::Task<void> migrateFromLegacyPreferencesIfNeeded();

    // Outbox internals (local_database_outbox.cpp).
    QJsonValue queueValue(const QString &id) const;
    MirroredBox::Change queueEntry(const QString &key, const SyncOperation &op) const;
    QCoro::Task<void> putQueueEntry(QString key, SyncOperation op);
    std::optional<SyncOperation> decodeQueued(const QJsonValue &stored, bool unsealSecrets) const;
    void outboxChanged()
    {
        pendingOps.reset();
        ++outboxGeneration;
        notifier->notify();
    }
    QCoro::Task<void> remapOrderId(QString module, QStringList collections, QString localId, QString serverId);
    // The row made here under localId takes the server id in each collection
    // that holds it; queued operations of the module naming it under one of
    // the keys follow.
    QCoro::Task<void> remapLocalId(QString module, QStringList collections, QString localId, QString serverId,
                                   QStringList referenceKeys);
    bool holdsRow(const QString &module, const QString &collection, const QString &id);
    // Removes the queued operations that create or change a local carpet
    // order the server never knew (all but the one settled now).
    QCoro::Task<void> dropQueuedOpsOfLocalOrder(QString localOrderId, QString exceptOpId);
    QCoro::Task<void> removeLocalCarpetOrder(QString entityId);
    QCoro::Task<void> clearClientPendingOffline(QString clientId);
    QCoro::Task<void> clearSalesOrderPending(QString localId, QString serverId);
    QCoro::Task<void> patchEntityByConflict(QString entityId, QJsonObject serverVersion);
    QCoro::Task<void> setSyncOpLastError(QString id);

    // Pull internals (local_database_pull.cpp).
    // Whether pruning the carpet collection would store the snapshot
    // exactly as it is stored.
    bool pruneWouldKeep(const QString &collection, const pullmerge::Protection &protection);
    // The moment rows indexed now are stamped with.
    RowInstant indexingTime() const;
    // Makes the records of the indexed lists of the snapshot on the workers
    // and writes them (as the records of `rewrite`'s synchronisation, when
    // given).
    QCoro::Task<void> indexRecords(QJsonObject snapshot, IndexedLists indexed, quint64 epoch,
                                   std::shared_ptr<RecordsRewrite> rewrite);
    // Writes the batch into "records" unless a purge came after `epoch`.
    QCoro::Task<void> writeRecordBatch(std::shared_ptr<RecordBatch> batch, quint64 epoch);
    // Ends the records of a synchronisation whose lists were handed over
    // while it merged (see RecordsRewrite); `kept`: the records of a merge
    // computed afterwards, none when the lists handed over are the records.
    QCoro::Task<void> finishRecords(std::shared_ptr<RecordsRewrite> rewrite, std::shared_ptr<RecordBatch> kept, quint64 epoch);

    LocalDatabaseOptions options;
    std::unique_ptr<orlet::OrletImpl> ownEngine;
    orlet::OrletImpl *engine = nullptr;
    const Clock *clock = nullptr;

    // Declared after the engine: its thread ends before the engine goes.
    std::unique_ptr<StorageThread> storage;
    // Shared with work off the loop that writes (see StorageGate).
    std::shared_ptr<StorageGate> storageGate;
    std::unique_ptr<MirroredBox> metaBox;
    std::unique_ptr<MirroredBox> syncQueueBox;
    std::unique_ptr<MirroredBox> secureBox;
    std::unique_ptr<SecureTokenStore> tokens;
    bool initialized = false;
    CollectionIndexRegistry index;
    bool indexStale = false;

    std::optional<QJsonObject> profileCache;
    std::optional<QJsonObject> lastSnapshot;
    QHash<QString, RowList> moduleLists;
    // Raised whenever the snapshot in memory is replaced, and whenever the
    // outbox changes: a merge computed off the loop is kept only when both
    // are what it started from.
    quint64 snapshotGeneration = 0;
    quint64 outboxGeneration = 0;
    std::unique_ptr<OutboxNotifier> notifier = std::make_unique<OutboxNotifier>();

    SaveSlot bootstrapSaves;
    SaveSlot snapshotSaves;
    // A merge replaced the snapshot in memory without writing its text.
    bool snapshotTextHeld = false;
    // saveHeldSnapshot is writing it, and marks the device ready after.
    int heldSavesUnderWay = 0;
    // The records writes of merges that held their text, in their order.
    std::vector<QCoro::Task<void>> heldIndexing;
    // Raised by clearAll, so work of the session before it never lands after it.
    quint64 purgeEpoch = 0;

    std::optional<QList<SyncOperation>> pendingOps;
    // Each stored entry decoded, with the stored value it was decoded from:
    // listing the outbox after one change decodes that one entry only.
    struct DecodedEntry {
        QJsonValue stored;
        std::optional<SyncOperation> op;
    };
    QHash<QString, DecodedEntry> decodedQueue;
    // module + '\n' + local order id -> server id
    QHash<QString, QString> remappedOrderIds;
};

} // namespace dorlemix
