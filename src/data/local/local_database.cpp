#include "data/local/local_database.h"

#include "core/json_split_decode.h"
#include "core/json_values.h"
#include "core/json_worker.h"
#include "core/settings.h"
#include "core/timestamps.h"
#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"

#include <orlet/orlet.h>

#include <QJsonDocument>
#include <QScopeGuard>
#include <QThread>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace dorlemix {


namespace {

const QString BootstrapKey = QStringLiteral("bootstrap");
const QString LastSyncKey = QStringLiteral("last_sync");
const QString OfflineReadyKey = QStringLiteral("offline_ready");
const QString OfflineEmailKey = QStringLiteral("offline_email");
const QString PlatformOffsetKey = QStringLiteral("platform_utc_offset_us");
const QString DeviceIdKey = QStringLiteral("app_device_id");
const QString MigratedKey = QStringLiteral("migrated_from_prefs");

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

const QJsonObject &emptyCrew()
{
    static const QJsonObject crew{{QStringLiteral("driver"), QString()}, {QStringLiteral("partner"), QString()}};
    return crew;
}

} // namespace

LocalDatabase &LocalDatabase::instance()
{
    // Lives until the process ends: the boxes stay open for the whole run.
    static LocalDatabase *db = [] {
        LocalDatabaseOptions o;
        o.storageHome = settings::storageHome();
        o.appDataPath = settings::appDataHome();
        o.engine = &orlet::Orlet();
        return new LocalDatabase(std::move(o));
    }();
    return *db;
}

LocalDatabase::LocalDatabase(LocalDatabaseOptions opts) : options(std::move(opts))
{
    if (options.storageHome.isEmpty())
        options.storageHome = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (options.engine) {
        engine = options.engine;
    } else {
        ownEngine = std::make_unique<orlet::OrletImpl>();
        engine = ownEngine.get();
    }
    clock = options.clock ? options.clock : &Clock::system();
    storage = std::make_unique<StorageThread>(engine, options.wrapBox);
    storageGate = std::make_shared<StorageGate>(*storage);
    metaBox = std::make_unique<MirroredBox>(*storage, BoxSlot::Meta);
    syncQueueBox = std::make_unique<MirroredBox>(*storage, BoxSlot::SyncQueue);
    // A queued operation whose write failed is gone again: counts and the
    // pending list read before that must be read anew.
    syncQueueBox->onTakenBack([this] { outboxChanged(); });
    secureBox = std::make_unique<MirroredBox>(*storage, BoxSlot::Secure);
    std::shared_ptr<DataProtector> protector = options.protector;
    if (!protector)
        protector = std::shared_ptr<DataProtector>(makePlatformDataProtector(fsPath(options.appDataPath.isEmpty()
                                                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                                             : options.appDataPath)));
    tokens = std::make_unique<SecureTokenStore>(*secureBox, std::move(protector));
}

LocalDatabase::~LocalDatabase()
{
    // Queued writes land before the boxes and their engine go; work still
    // under way off the loop queues nothing more.
    storageGate->close();
    storage->waitForIdle();
}

void LocalDatabase::finishQueuedWrites()
{
    storage->waitForIdle();
}

// ---------------------------------------------------------------------------
// Boxes

QJsonValue LocalDatabase::metaValue(const QString &key) const
{
    return metaBox->value(key);
}

QCoro::Task<void> LocalDatabase::putMeta(QString key, QJsonValue value)
{
    auto write = metaBox->put(std::move(key), std::move(value));
    co_await write;
}

namespace {

// What the event loop needs of the boxes it reads, read once at opening.
struct OpenedBoxes {
    QMap<QString, QJsonValue> meta;
    QMap<QString, QJsonValue> syncQueue;
    QMap<QString, QJsonValue> secure;
};

QMap<QString, QJsonValue> readEntries(const orlet::Box &box, const QStringList &skipped = {})
{
    QMap<QString, QJsonValue> entries;
    for (const orlet::Key &key : box.keys()) {
        const QString text = detail::keyText(key);
        if (skipped.contains(text))
            continue;
        const QJsonValue value = detail::fromStoredValue(box.get(key));
        if (!value.isUndefined())
            entries.insert(text, value);
    }
    return entries;
}

} // namespace

QCoro::Task<void> LocalDatabase::init()
{
    const std::filesystem::path home = fsPath(options.storageHome);
    const QStringList documents{BootstrapKey, LastSyncKey};
    // "meta" first: the stored snapshot is decoded on the workers while the
    // storage thread opens the other boxes.
    auto openingMeta = storage->run([home, documents](EngineSide &side) {
        side.engine->initInDocuments(home);
        // The row index is written, never read back while the client runs:
        // its values stay in its file, only its keys in memory.
        side.engine->setValuesOnDiskFrom(RecordsBoxName, 0);
        // The profile and the snapshot are kept decoded, not as their texts.
        // Their texts are read once: held while the box opens (which reads
        // and checks every frame whole anyway), handed out, then let go. Read
        // again from the file, a year's snapshot would cost a second pass
        // over hundreds of megabytes before anything is shown.
        side.engine->setValuesOnDiskFrom(MetaBoxName, std::numeric_limits<std::uint64_t>::max());
        const auto letGo = qScopeGuard([&side] {
            side.engine->setValuesOnDiskFrom(MetaBoxName, orlet::OrletImpl::largeValueBytes);
        });
        side.open(BoxSlot::Meta, MetaBoxName);
        const orlet::Box &meta = side.box(BoxSlot::Meta);
        return std::make_pair(readEntries(meta, documents), readDocuments(meta));
    });
    auto metaOpened = co_await openingMeta;
    QMap<QString, QJsonValue> metaEntries = std::move(metaOpened.first);
    std::array<StoredDocument, 2> stored = std::move(metaOpened.second);
    const quint64 epoch = purgeEpoch;
    auto snapshotDecoding = decodeSnapshot(std::move(stored[1]));
    auto opening = storage->run([](EngineSide &side) {
        side.open(BoxSlot::Modules, ModulesBoxName);
        side.open(BoxSlot::SyncQueue, SyncQueueBoxName);
        side.open(BoxSlot::Records, RecordsBoxName);
        side.open(BoxSlot::Secure, SecureBoxName);
        return OpenedBoxes{{}, readEntries(side.box(BoxSlot::SyncQueue)), readEntries(side.box(BoxSlot::Secure))};
    });
    OpenedBoxes opened = co_await opening;
    metaBox->load(std::move(metaEntries));
    syncQueueBox->load(std::move(opened.syncQueue));
    secureBox->load(std::move(opened.secure));
    outboxChanged();
    initialized = true;
    auto secure = tokens->init();
    co_await secure;
    auto move = migrateFromLegacyPreferencesIfNeeded();
    co_await move;
    auto warm = warmFrom(std::move(stored[0]), std::move(snapshotDecoding), epoch);
    co_await warm;
}

// ---------------------------------------------------------------------------
// Profile and snapshot

QCoro::Task<std::optional<QJsonObject>> LocalDatabase::decodeStored(StoredDocument stored)
{
    if (stored.map)
        co_return stored.map;
    if (stored.text.isEmpty())
        co_return std::nullopt;
    try {
        if (options.decodeJson) {
            auto decoding = options.decodeJson(QString::fromUtf8(stored.text));
            QJsonObject map = co_await decoding;
            co_return map;
        }
        if (stored.text.size() < json_worker::IsolateThreshold)
            co_return decodeJsonMapFromUtf8(stored.text);
        // A year's snapshot: its long lists are parsed side by side.
        auto decoding = json_worker::runOnWorker([text = std::move(stored.text), owner = std::move(stored.owner)] {
            JobThreads &pool = JobThreads::workers();
            return decodeJsonMapFromUtf8Split(text, [&pool](std::size_t n, const std::function<void(std::size_t)> &body) {
                pool.parallelFor(n, body);
            });
        });
        QJsonObject map = co_await decoding;
        co_return map;
    } catch (const std::exception &) {
        // A damaged text must not keep the client from opening: it counts as
        // nothing stored, and the next sign-in or synchronisation replaces it.
        co_return std::nullopt;
    }
}

std::array<LocalDatabase::StoredDocument, 2> LocalDatabase::readDocuments(const orlet::Box &meta)
{
    std::array<StoredDocument, 2> documents;
    const std::array<const char *, 2> keys{"bootstrap", "last_sync"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        orlet::Value value = meta.get(orlet::Key(std::string(keys[i])));
        if (auto *text = value.getIf<std::string>()) {
            auto owner = std::make_shared<const std::string>(std::move(*text));
            documents[i].text = QByteArray::fromRawData(owner->data(), static_cast<qsizetype>(owner->size()));
            documents[i].owner = std::move(owner);
        } else if (const QJsonValue json = detail::fromStoredValue(value); json.isObject())
            documents[i].map = json.toObject();
    }
    return documents;
}

QCoro::Task<LocalDatabase::DecodedSnapshot> LocalDatabase::decodeSnapshot(StoredDocument stored)
{
    const bool large = stored.text.size() >= json_worker::IsolateThreshold;
    auto decoding = decodeStored(std::move(stored));
    DecodedSnapshot out;
    out.snapshot = co_await decoding;
    if (out.snapshot && large) {
        // A large snapshot's lists are made on a worker too: the loop only
        // takes them.
        auto listing = json_worker::runOnWorker([snapshot = *out.snapshot] { return moduleListsOf(snapshot); });
        out.lists = co_await listing;
    }
    co_return out;
}

QCoro::Task<void> LocalDatabase::warmCaches()
{
    if (!initialized)
        co_return;
    auto reading = storage->run([](EngineSide &side) { return readDocuments(side.box(BoxSlot::Meta)); });
    std::array<StoredDocument, 2> documents = co_await reading;
    const quint64 epoch = purgeEpoch;
    auto snapshotDecoding = decodeSnapshot(std::move(documents[1]));
    auto warming = warmFrom(std::move(documents[0]), std::move(snapshotDecoding), epoch);
    co_await warming;
}

QCoro::Task<void> LocalDatabase::warmFrom(StoredDocument profileDocument, QCoro::Task<DecodedSnapshot> snapshotDecoding,
                                          quint64 epoch)
{
    auto profileDecoding = decodeStored(std::move(profileDocument));
    auto profile = co_await profileDecoding;
    // A save made while decoding is newer than the stored text, and a purge
    // leaves nothing to load.
    if (profile && !profileCache && epoch == purgeEpoch)
        profileCache = std::move(*profile);
    DecodedSnapshot decoded = co_await snapshotDecoding;
    if (!decoded.snapshot)
        co_return;
    if (!lastSnapshot && epoch == purgeEpoch)
        setSnapshotCache(std::move(*decoded.snapshot), std::move(decoded.lists));
    else
        releaseElsewhere(std::move(decoded.snapshot), decoded.lists.value_or(QHash<QString, RowList>()));
    giveBackFreedMemory();
}

std::optional<QJsonObject> LocalDatabase::getBootstrap()
{
    return profileCache;
}

std::optional<QJsonObject> LocalDatabase::getLastSyncSnapshot()
{
    return lastSnapshot;
}

QCoro::Task<void> LocalDatabase::writeStoredText(QString key, QByteArrayList pieces)
{
    // Framed and written from the encoder's pieces as they are: neither the
    // joined text nor its encoded frame is ever made (at a year of data each
    // would be another 200 MB). The job owns the pieces; they go when it ends.
    auto job = storage->run([key, pieces = std::move(pieces)](EngineSide &side) {
        std::vector<std::string_view> views;
        views.reserve(static_cast<std::size_t>(pieces.size()));
        for (const QByteArray &piece : pieces)
            views.emplace_back(piece.constData(), static_cast<std::size_t>(piece.size()));
        side.box(BoxSlot::Meta).putTextPieces(detail::storedKey(key), views);
    });
    co_await job;
}

QCoro::Task<void> LocalDatabase::writeStoredText(QString key, std::shared_ptr<std::string> text)
{
    // Written from the string itself: no encoded copy of the frame.
    auto job = storage->run([key, text = std::move(text)](EngineSide &side) {
        const std::string_view whole = *text;
        side.box(BoxSlot::Meta).putTextPieces(detail::storedKey(key), std::span(&whole, 1));
    });
    co_await job;
}

QCoro::Task<bool> LocalDatabase::writeMetaText(QString key, QJsonObject map, SaveSlot &slot,
                                               std::shared_ptr<std::string> encoded)
{
    if (!initialized)
        throw std::logic_error("The local database is not initialised.");
    const quint64 ticket = ++slot.called;
    slot.newest->store(ticket);
    const quint64 epoch = purgeEpoch;
    if (encoded) {
        // Made off the loop with the data it comes from: written as it is,
        // in its place among the saves of the key.
        map = QJsonObject();
        slot.written = ticket;
        auto write = writeStoredText(key, std::move(encoded));
        co_await write;
        co_return epoch == purgeEpoch;
    }
    QByteArrayList text;
    if (options.encodeJson) {
        auto encoding = options.encodeJson(std::move(map));
        const QString encoded = co_await encoding;
        text.append(encoded.toUtf8());
    } else if (jsonLengthAtLeast(map, json_worker::IsolateThreshold) < json_worker::IsolateThreshold) {
        text.append(encodeJsonMapToUtf8(map));
    } else {
        // Encoded once, its long lists side by side on the workers; not at
        // all when a later save of the same key has been called by the time
        // the workers get to it.
        auto encoding = JobThreads::workers().run([map = std::move(map), newest = slot.newest, ticket] {
            if (newest->load() > ticket)
                return std::optional<QByteArrayList>();
            JobThreads &pool = JobThreads::workers();
            return std::optional(encodeJsonMapPieces(
                map, [&pool](std::size_t n, const std::function<void(std::size_t)> &body) { pool.parallelFor(n, body); }));
        });
        std::optional<QByteArrayList> encoded = co_await encoding;
        if (!encoded)
            co_return epoch == purgeEpoch;
        text = std::move(*encoded);
    }
    if (epoch != purgeEpoch)
        co_return false; // the data was purged meanwhile
    // Encodings finish in any order; a text older than the one stored is
    // dropped, so the box always ends with the last save's text.
    if (ticket < slot.written)
        co_return true;
    slot.written = ticket;
    auto write = writeStoredText(key, std::move(text));
    co_await write;
    // A purge issued while the text was being written came after it in the
    // storage thread's order and emptied the box: nothing more may follow.
    co_return epoch == purgeEpoch;
}

QCoro::Task<void> LocalDatabase::saveBootstrap(QJsonObject profile)
{
    profileCache = profile;
    auto write = writeMetaText(BootstrapKey, std::move(profile), bootstrapSaves);
    co_await write;
}

void LocalDatabase::giveBackFreedMemory()
{
#ifdef __GLIBC__
    // A merge frees hundreds of megabytes across the workers' heaps; the C
    // library keeps them for later unless asked, and the process would stay
    // as large as at its peak. Asked on a worker, after the others' jobs.
    JobThreads::workers().post([] { malloc_trim(0); });
#endif
}

void LocalDatabase::releaseElsewhere(std::optional<QJsonObject> snapshot, QHash<QString, RowList> lists)
{
    if (!snapshot && lists.isEmpty())
        return;
    JobThreads::workers().post([snapshot = std::move(snapshot), lists = std::move(lists)] {});
}

void LocalDatabase::setSnapshotCache(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists)
{
    std::optional<QJsonObject> previous = std::move(lastSnapshot);
    QHash<QString, RowList> previousLists = std::move(moduleLists);
    moduleLists = lists ? std::move(*lists) : moduleListsOf(snapshot);
    lastSnapshot = std::move(snapshot);
    ++snapshotGeneration;
    indexStale = true;
    releaseElsewhere(std::move(previous), std::move(previousLists));
}

QCoro::Task<void> LocalDatabase::saveSnapshot(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists,
                                               std::shared_ptr<std::string> text)
{
    setSnapshotCache(snapshot, std::move(lists));
    // The text written now holds whatever merges held theirs back.
    snapshotTextHeld = false;
    auto write = writeMetaText(LastSyncKey, std::move(snapshot), snapshotSaves, std::move(text));
    const bool current = co_await write;
    if (current) {
        auto ready = putMeta(OfflineReadyKey, true);
        co_await ready;
    }
}

QCoro::Task<void> LocalDatabase::holdSnapshot(QJsonObject snapshot, std::optional<QHash<QString, RowList>> lists)
{
    setSnapshotCache(std::move(snapshot), std::move(lists));
    snapshotTextHeld = true;
    co_return;
}

QCoro::Task<void> LocalDatabase::saveHeldSnapshot()
{
    std::exception_ptr indexFailure;
    while (!heldIndexing.empty()) {
        QCoro::Task<void> indexing = std::move(heldIndexing.front());
        heldIndexing.erase(heldIndexing.begin());
        try {
            co_await indexing;
        } catch (...) {
            if (!indexFailure)
                indexFailure = std::current_exception();
        }
    }
    auto writing = writeHeldSnapshot();
    co_await writing;
    if (indexFailure)
        std::rethrow_exception(indexFailure);
}

QCoro::Task<void> LocalDatabase::writeHeldSnapshot()
{
    if (!snapshotTextHeld || !lastSnapshot)
        co_return;
    snapshotTextHeld = false;
    const quint64 epoch = purgeEpoch;
    // The snapshot as it is now: a change made since the last merge is in it.
    auto write = writeMetaText(LastSyncKey, *lastSnapshot, snapshotSaves);
    bool current = false;
    ++heldSavesUnderWay;
    try {
        current = co_await write;
    } catch (...) {
        --heldSavesUnderWay;
        // Still owed, unless the session's data is gone.
        if (epoch == purgeEpoch)
            snapshotTextHeld = true;
        throw;
    }
    --heldSavesUnderWay;
    if (current) {
        auto ready = putMeta(OfflineReadyKey, true);
        co_await ready;
    }
}

QCoro::Task<void> LocalDatabase::saveLastSyncSnapshot(QJsonObject snapshot)
{
    auto save = saveSnapshot(std::move(snapshot), std::nullopt);
    co_await save;
}

QHash<QString, RowList> LocalDatabase::moduleListsOf(const QJsonObject &snapshot)
{
    QHash<QString, RowList> lists;
    const QJsonValue modules = snapshot.value(u"modules");
    if (!modules.isObject())
        return lists;
    const QJsonObject moduleMap = modules.toObject();
    for (auto m = moduleMap.begin(); m != moduleMap.end(); ++m) {
        if (!m.value().isObject())
            continue;
        const QJsonObject collections = m.value().toObject();
        for (auto c = collections.begin(); c != collections.end(); ++c) {
            if (!c.value().isArray())
                continue;
            RowList rows;
            const QJsonArray array = c.value().toArray();
            rows.reserve(array.size());
            for (const QJsonValue &element : array)
                if (element.isObject())
                    rows.append(element.toObject());
            lists.insert(m.key() + u':' + c.key(), rows);
        }
    }
    return lists;
}

CollectionIndexRegistry &LocalDatabase::collectionIndex()
{
    if (indexStale) {
        indexStale = false;
        index.clear();
        for (auto it = moduleLists.cbegin(); it != moduleLists.cend(); ++it) {
            const qsizetype colon = it.key().indexOf(u':');
            index.rebuild(it.key().left(colon), it.key().mid(colon + 1), it.value());
        }
    }
    return index;
}

void LocalDatabase::invalidateCaches()
{
    profileCache.reset();
    std::optional<QJsonObject> previous = std::move(lastSnapshot);
    QHash<QString, RowList> previousLists = std::move(moduleLists);
    lastSnapshot.reset();
    moduleLists.clear();
    snapshotTextHeld = false;
    ++snapshotGeneration;
    index.clear();
    indexStale = false;
    releaseElsewhere(std::move(previous), std::move(previousLists));
}

RowList LocalDatabase::getModuleList(const QString &module, const QString &collection)
{
    const QString key = module + u':' + collection;
    if (auto it = moduleLists.constFind(key); it != moduleLists.constEnd())
        return *it;
    // Every list of the snapshot is built when it is set: anything else is
    // no list, and an empty one that is not cached.
    return RowList();
}

QCoro::Task<void> LocalDatabase::patchModuleCollection(QString module, QString collection,
                                                       std::function<void(RowList &)> edit)
{
    // No wait from the read to the replacement: no other change of the
    // snapshot can come in between.
    const auto current = getLastSyncSnapshot();
    QJsonObject snapshot = current ? *current
                                   : QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("modules"), QJsonObject()}};
    QJsonObject modules = snapshot.value(u"modules").toObject();
    QJsonObject moduleMap = modules.value(module).toObject();
    RowList rows;
    for (const QJsonValue &element : moduleMap.value(collection).toArray())
        if (element.isObject())
            rows.append(element.toObject());
    edit(rows);
    QJsonArray list;
    for (const QJsonObject &row : std::as_const(rows))
        list.append(row);
    moduleMap.insert(collection, list);
    modules.insert(module, moduleMap);
    snapshot.insert(QStringLiteral("modules"), modules);
    // Only this collection changed: every other list stays as it is, and
    // rebuilding them all would cost the loop a walk over the whole snapshot.
    std::optional<QHash<QString, RowList>> lists;
    if (current && current->value(u"modules").isObject() && current->value(u"modules").toObject().value(module).isObject()) {
        lists = moduleLists;
        lists->insert(module + u':' + collection, rows);
    }
    auto save = saveSnapshot(std::move(snapshot), std::move(lists));
    co_await save;
}

// ---------------------------------------------------------------------------
// Device settings

std::optional<qint64> LocalDatabase::platformUtcOffset() const
{
    return tryReadInt(metaValue(PlatformOffsetKey));
}

QCoro::Task<void> LocalDatabase::notePlatformTime(QString serverTime)
{
    const std::optional<qint64> offset = platformOffsetFrom(serverTime, clock->now());
    if (!offset || platformUtcOffset() == offset)
        co_return;
    auto write = putMeta(PlatformOffsetKey, double(*offset));
    co_await write;
}

std::optional<QString> LocalDatabase::offlineEmail() const
{
    const QJsonValue stored = metaValue(OfflineEmailKey);
    if (stored.isUndefined() || stored.isNull())
        return std::nullopt;
    return textForm(stored);
}

QCoro::Task<void> LocalDatabase::saveOfflineEmail(QString email)
{
    auto write = putMeta(OfflineEmailKey, email.trimmed().toLower());
    co_await write;
}

bool LocalDatabase::isOfflineReady() const
{
    const QJsonValue stored = metaValue(OfflineReadyKey);
    return stored.isBool() && stored.toBool();
}

QCoro::Task<QString> LocalDatabase::getOrCreateDeviceId()
{
    const QString stored = textOf(metaValue(DeviceIdKey));
    if (!stored.isEmpty())
        co_return stored;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
    const QString id = QStringLiteral("win-app-") + QString::number(ms);
    auto write = putMeta(DeviceIdKey, id);
    co_await write;
    co_return id;
}

QCoro::Task<void> LocalDatabase::saveDeviceId(QString id)
{
    if (id.isEmpty())
        co_return;
    auto write = putMeta(DeviceIdKey, id);
    co_await write;
}

QString LocalDatabase::operatorCrewKey(const QString &companyId)
{
    return QStringLiteral("carpet_operator_crew_") + companyId;
}

QJsonObject LocalDatabase::getOperatorCrew(const QString &companyId) const
{
    if (companyId.isEmpty())
        return emptyCrew();
    const QJsonValue stored = metaValue(operatorCrewKey(companyId));
    if (!stored.isObject())
        return emptyCrew();
    const QJsonObject crew = stored.toObject();
    return QJsonObject{{QStringLiteral("driver"), textOf(crew.value(u"driver"))},
                       {QStringLiteral("partner"), textOf(crew.value(u"partner"))}};
}

QCoro::Task<void> LocalDatabase::saveOperatorCrew(QString companyId, QString driverId, QString partnerId)
{
    if (companyId.isEmpty())
        co_return;
    const QString key = operatorCrewKey(companyId);
    if (driverId.isEmpty() && partnerId.isEmpty()) {
        auto removal = metaBox->remove(key);
        co_await removal;
        co_return;
    }
    auto write = putMeta(key, QJsonObject{{QStringLiteral("driver"), driverId}, {QStringLiteral("partner"), partnerId}});
    co_await write;
}

// ---------------------------------------------------------------------------
// Purge and the legacy move

QCoro::Task<void> LocalDatabase::clearAll()
{
    // Every reader answers as for an empty database from here on, and work
    // of the session that is still under way lands nothing.
    ++purgeEpoch;
    metaBox->forget();
    syncQueueBox->forget();
    secureBox->forget();
    invalidateCaches();
    outboxChanged();
    decodedQueue.clear();
    remappedOrderIds.clear();
    if (!initialized) {
        storageGate->advance(purgeEpoch, [] { return 0; });
        co_return;
    }
    // One job behind every write issued before, off the loop ones included:
    // each box is emptied whole and its file cut to nothing, so no byte of
    // the session stays readable. Every box is tried; the first failure is
    // reported.
    const auto emptyEveryBox = [](EngineSide &side) {
        std::exception_ptr failure;
        for (BoxSlot slot : {BoxSlot::Secure, BoxSlot::Meta, BoxSlot::Modules, BoxSlot::SyncQueue, BoxSlot::Records}) {
            try {
                side.box(slot).clear();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    auto purge = storageGate->advance(purgeEpoch, [this, &emptyEveryBox] { return storage->run(emptyEveryBox); });
    co_await purge;
}

QCoro::Task<void> LocalDatabase::clearLegacyPreferences(LegacyPreferences &store)
{
    for (const char *key : {"bootstrap", "last_sync", "offline_auth_email", "offline_auth_hash", "access_token",
                            "refresh_token", "offline_outbox", "offline_session_ready"})
        store.remove(QString::fromLatin1(key));
    co_return;
}

QCoro::Task<void> LocalDatabase::clearLegacyPreferences()
{
    auto store = makeDefaultLegacyPreferences();
    auto clearing = clearLegacyPreferences(*store);
    co_await clearing;
}

QCoro::Task<void> LocalDatabase::migrateFromLegacyPreferencesIfNeeded()
{
    const QJsonValue migrated = metaValue(MigratedKey);
    if (migrated.isBool() && migrated.toBool())
        co_return;
    if (!options.legacyPreferences)
        options.legacyPreferences = makeDefaultLegacyPreferences();
    LegacyPreferences &prefs = *options.legacyPreferences;

    const auto email = prefs.getString(QStringLiteral("offline_auth_email"));
    const auto hash = prefs.getString(QStringLiteral("offline_auth_hash"));
    const auto access = prefs.getString(QStringLiteral("access_token"));
    const auto refresh = prefs.getString(QStringLiteral("refresh_token"));
    const auto outbox = prefs.getString(QStringLiteral("offline_outbox"));

    if (email) {
        auto saving = putMeta(OfflineEmailKey, *email);
        co_await saving;
    }
    if (prefs.getBool(QStringLiteral("offline_session_ready")).value_or(false)) {
        auto saving = putMeta(OfflineReadyKey, true);
        co_await saving;
    }
    if (access && !access->isEmpty()) {
        auto saving = tokens->saveTokens(*access, refresh);
        co_await saving;
    }
    if (hash) {
        auto saving = tokens->savePasswordHash(*hash);
        co_await saving;
    }
    if (outbox && !outbox->isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(outbox->toUtf8());
        const QJsonArray elements = doc.isArray() ? doc.array() : QJsonArray();
        for (const QJsonValue &element : elements) {
            // One bad element must not cost the others: it is skipped.
            if (!element.isObject())
                continue;
            const QJsonObject legacy = element.toObject();
            const QJsonValue payload = legacy.value(u"payload");
            if (!payload.isUndefined() && !payload.isObject())
                continue;
            SyncOperation op;
            op.id = textOf(legacy.value(u"id"));
            op.module = textOf(legacy.value(u"module"));
            op.type = textOf(legacy.value(u"type"));
            op.payload = payload.toObject();
            const QJsonValue queued = legacy.value(u"queued_at");
            if (queued.isUndefined() || queued.isNull())
                op.queuedAt = clock->now();
            else
                op.queuedAt = parseTimestamp(textForm(queued));
            if (op.id.isEmpty())
                continue;
            try {
                auto storing = enqueueSync(op);
                co_await storing;
            } catch (const std::exception &) {
                // As before: a storage failure here does not stop the start-up.
            }
        }
    }
    auto marking = putMeta(MigratedKey, true);
    co_await marking;
    auto clearing = clearLegacyPreferences(prefs);
    co_await clearing;
}

} // namespace dorlemix
