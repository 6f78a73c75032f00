#pragma once

#include "core/clock.h"
#include "data/local/collection_index.h"
#include "data/local/data_protector.h"
#include "data/local/legacy_preferences.h"
#include "data/local/secure_token_store.h"
#include "data/models/sync_operation.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orlet {
class Box;
class OrletImpl;
} // namespace orlet

namespace dorlemix {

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
    // Lets a test stand between the database and a box it opened.
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;
};

// The one local database of the process: the company profile, the snapshot
// of the last synchronisation with its per-collection lists, device
// settings, the tokens (through its SecureTokenStore) and the outbox. The
// only code that touches the storage engine.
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
    // Copies the collection, lets the edit change the copy in place and saves
    // a new snapshot, all before the first wait.
    QCoro::Task<void> patchModuleCollection(QString module, QString collection, std::function<void(RowList &)> edit);

    // --- device settings ---
    std::optional<QString> offlineEmail() const;
    QCoro::Task<void> saveOfflineEmail(QString email);
    bool isOfflineReady() const;
    QCoro::Task<QString> getOrCreateDeviceId();
    QCoro::Task<void> saveDeviceId(QString id);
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
    // that wait in the outbox, saves it and rewrites the "records" index.
    QCoro::Task<void> mergeServerPull(QJsonObject reply);
    // {module: {collection: [ids]}} for "sync/deleted_check".
    QJsonObject collectLocalEntityIds(const QStringList &modules);
    // Removes the rows the server reports as deleted; answers how many.
    QCoro::Task<int> applyDeletedIds(QJsonObject deleted);
    // Replaces a collection by rows read afresh from the server, keeping the
    // rows that still wait in the outbox as the merge keeps them.
    QCoro::Task<void> replaceCollectionKeepingPending(QString module, QString collection, RowList rows);
    // Removes carpet orders created offline that nothing queued refers to.
    QCoro::Task<int> pruneStaleLocalCarpetOrders();
    QSet<QString> pendingEntityIds(const QString &module);
    // Writes every row of the snapshot into "records", one batch; the texts
    // of a large snapshot are built on a worker.
    QCoro::Task<void> indexPullIntoRecords(QJsonObject snapshot);
    // Where product pictures are cached: the only folder a row's
    // "image_local_path" may name.
    QString pictureFolder() const;

    SecureTokenStore &tokenStore() { return tokens; }
    CollectionIndexRegistry &collectionIndex() { return index; }
    const std::optional<QJsonObject> &bootstrapCache() const { return profileCache; }
    const std::optional<QJsonObject> &snapshotCache() const { return lastSnapshot; }
    const QHash<QString, RowList> &moduleListCache() const { return moduleLists; }
    bool isInitialized() const { return metaBox != nullptr; }

private:
    // Orders the writes of one meta key whose text is encoded asynchronously.
    struct SaveSlot {
        quint64 called = 0;
        quint64 written = 0;
    };

    std::shared_ptr<orlet::Box> openBox(const char *name);
    orlet::Box &requireBox(const std::shared_ptr<orlet::Box> &box) const;
    QJsonValue metaValue(const QString &key) const;
    void putMeta(const QString &key, const QJsonValue &value);
    QCoro::Task<bool> writeMetaText(QString key, QJsonObject map, SaveSlot &slot);
    // A stored text that cannot be decoded gives none and sets `damaged`.
    QCoro::Task<std::optional<QJsonObject>> decodeStoredMap(QString key, bool &damaged);
    std::optional<QJsonObject> decodeStoredMapNow(const QString &key, bool &damaged) const;

    void setSnapshotCache(QJsonObject snapshot);
    void rebuildModuleCaches();
    void invalidateCaches();
    static QString operatorCrewKey(const QString &companyId);
    QCoro::Task<void> migrateFromLegacyPreferencesIfNeeded();

    // Outbox internals.
    QJsonValue queueValue(const QString &id) const;
    void putQueueEntry(const QString &key, const SyncOperation &op);
    std::optional<SyncOperation> decodeQueued(const QJsonValue &stored, bool unsealSecrets) const;
    void invalidateOutbox() { pendingOps.reset(); }
    QCoro::Task<void> remapOrderId(QString module, QStringList collections, QString localId, QString serverId);
    // The row made here under localId takes the server id in each collection
    // that holds it; queued operations of the module naming it under one of
    // the keys follow.
    QCoro::Task<void> remapLocalId(QString module, QStringList collections, QString localId, QString serverId,
                                   QStringList referenceKeys);
    bool holdsRow(const QString &module, const QString &collection, const QString &id);
    // Removes the queued operations that create or change a local carpet
    // order the server never knew (all but the one settled now).
    void dropQueuedOpsOfLocalOrder(const QString &localOrderId, const QString &exceptOpId);
    QCoro::Task<void> removeLocalCarpetOrder(QString entityId);
    QCoro::Task<void> clearClientPendingOffline(QString clientId);
    QCoro::Task<void> clearSalesOrderPending(QString localId, QString serverId);
    QCoro::Task<void> patchEntityByConflict(QString entityId, QJsonObject serverVersion);
    void setSyncOpLastError(const QString &id);

    LocalDatabaseOptions options;
    std::unique_ptr<orlet::OrletImpl> ownEngine;
    orlet::OrletImpl *engine = nullptr;
    const Clock *clock = nullptr;

    std::shared_ptr<orlet::Box> metaBox;
    std::shared_ptr<orlet::Box> modulesBox;
    std::shared_ptr<orlet::Box> syncQueueBox;
    std::shared_ptr<orlet::Box> recordsBox;
    SecureTokenStore tokens;
    CollectionIndexRegistry index;

    std::optional<QJsonObject> profileCache;
    std::optional<QJsonObject> lastSnapshot;
    QHash<QString, RowList> moduleLists;
    // A damaged stored text is decoded once, not at every read of the cache.
    bool profileTextDamaged = false;
    bool snapshotTextDamaged = false;

    SaveSlot bootstrapSaves;
    SaveSlot snapshotSaves;
    // Raised by clearAll, so a save still encoding then never lands after the purge.
    quint64 purgeEpoch = 0;

    std::optional<QList<SyncOperation>> pendingOps;
    // module + '\n' + local order id -> server id
    QHash<QString, QString> remappedOrderIds;
};

} // namespace dorlemix
