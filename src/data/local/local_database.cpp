#include "data/local/local_database.h"

#include "core/settings.h"
#include "core/timestamps.h"
#include "data/local/local_database_detail.h"
#include "data/local/orlet_json.h"
#include "data/local/protected_text.h"
#include "utils/json_values.h"
#include "utils/json_worker.h"

#include <orlet/orlet.h>

#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace dorlemix {

using namespace local_detail;

namespace {

const QString BootstrapKey = QStringLiteral("bootstrap");
const QString LastSyncKey = QStringLiteral("last_sync");
const QString OfflineReadyKey = QStringLiteral("offline_ready");
const QString OfflineEmailKey = QStringLiteral("offline_email");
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

LocalDatabase::LocalDatabase(LocalDatabaseOptions opts)
    : options(std::move(opts)),
      tokens([this] { return openBox(SecureBoxName); },
             options.protector ? options.protector
                               : std::shared_ptr<DataProtector>(makePlatformDataProtector(fsPath(
                                     options.appDataPath.isEmpty()
                                         ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                         : options.appDataPath))))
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
    if (!options.encodeJson)
        options.encodeJson = &encodeJsonMapAsync;
    if (!options.decodeJson)
        options.decodeJson = &decodeJsonMapAsync;
}

LocalDatabase::~LocalDatabase() = default;

// ---------------------------------------------------------------------------
// Boxes

std::shared_ptr<orlet::Box> LocalDatabase::openBox(const char *name)
{
    auto box = engine->openBox(name);
    if (options.wrapBox)
        box = options.wrapBox(std::move(box));
    return box;
}

orlet::Box &LocalDatabase::requireBox(const std::shared_ptr<orlet::Box> &box) const
{
    if (!box)
        throw std::logic_error("The local database is not initialised.");
    return *box;
}

QJsonValue LocalDatabase::metaValue(const QString &key) const
{
    if (!metaBox)
        return QJsonValue(QJsonValue::Undefined);
    return detail::fromStoredValue(metaBox->get(detail::storedKey(key)));
}

void LocalDatabase::putMeta(const QString &key, const QJsonValue &value)
{
    requireBox(metaBox).put(detail::storedKey(key), detail::toStoredValue(value));
}

QCoro::Task<void> LocalDatabase::init()
{
    engine->initInDocuments(fsPath(options.storageHome));
    metaBox = openBox(MetaBoxName);
    modulesBox = openBox(ModulesBoxName);
    syncQueueBox = openBox(SyncQueueBoxName);
    recordsBox = openBox(RecordsBoxName);
    auto secure = tokens.init();
    co_await secure;
    auto move = migrateFromLegacyPreferencesIfNeeded();
    co_await move;
    auto warm = warmCaches();
    co_await warm;
}

// ---------------------------------------------------------------------------
// Profile and snapshot

QCoro::Task<std::optional<QJsonObject>> LocalDatabase::decodeStoredMap(QString key, bool &damaged)
{
    const QJsonValue stored = metaValue(key);
    if (stored.isObject())
        co_return stored.toObject();
    if (!stored.isString() || stored.toString().isEmpty())
        co_return std::nullopt;
    try {
        auto decoding = options.decodeJson(stored.toString());
        QJsonObject map = co_await decoding;
        co_return map;
    } catch (const std::exception &) {
        // A damaged text must not keep the client from opening: it counts as
        // nothing stored, and the next sign-in or synchronisation replaces it.
        damaged = true;
        co_return std::nullopt;
    }
}

std::optional<QJsonObject> LocalDatabase::decodeStoredMapNow(const QString &key, bool &damaged) const
{
    if (damaged)
        return std::nullopt;
    const QJsonValue stored = metaValue(key);
    if (stored.isObject())
        return stored.toObject();
    if (!stored.isString() || stored.toString().isEmpty())
        return std::nullopt;
    try {
        return decodeJsonMapFromString(stored.toString());
    } catch (const std::exception &) {
        damaged = true; // as at start-up: a damaged text is nothing stored
        return std::nullopt;
    }
}

QCoro::Task<void> LocalDatabase::warmCaches()
{
    auto profileDecoding = decodeStoredMap(BootstrapKey, profileTextDamaged);
    auto profile = co_await profileDecoding;
    // A save made while decoding is newer than the stored text.
    if (profile && !profileCache)
        profileCache = std::move(*profile);
    auto snapshotDecoding = decodeStoredMap(LastSyncKey, snapshotTextDamaged);
    auto snapshot = co_await snapshotDecoding;
    if (snapshot && !lastSnapshot) {
        lastSnapshot = std::move(*snapshot);
        rebuildModuleCaches();
    }
}

std::optional<QJsonObject> LocalDatabase::getBootstrap()
{
    if (!profileCache)
        profileCache = decodeStoredMapNow(BootstrapKey, profileTextDamaged);
    return profileCache;
}

std::optional<QJsonObject> LocalDatabase::getLastSyncSnapshot()
{
    if (!lastSnapshot) {
        lastSnapshot = decodeStoredMapNow(LastSyncKey, snapshotTextDamaged);
        if (lastSnapshot)
            rebuildModuleCaches();
    }
    return lastSnapshot;
}

QCoro::Task<bool> LocalDatabase::writeMetaText(QString key, QJsonObject map, SaveSlot &slot)
{
    const quint64 ticket = ++slot.called;
    const quint64 epoch = purgeEpoch;
    auto encoding = options.encodeJson(std::move(map));
    const QString text = co_await encoding;
    if (epoch != purgeEpoch)
        co_return false; // the data was purged meanwhile
    // Encodings finish in any order; a text older than the one stored is
    // dropped, so the box always ends with the last save's text.
    if (ticket < slot.written)
        co_return true;
    slot.written = ticket;
    putMeta(key, text);
    co_return true;
}

QCoro::Task<void> LocalDatabase::saveBootstrap(QJsonObject profile)
{
    profileCache = profile;
    auto write = writeMetaText(BootstrapKey, std::move(profile), bootstrapSaves);
    co_await write;
}

void LocalDatabase::setSnapshotCache(QJsonObject snapshot)
{
    lastSnapshot = std::move(snapshot);
    rebuildModuleCaches();
}

QCoro::Task<void> LocalDatabase::saveLastSyncSnapshot(QJsonObject snapshot)
{
    setSnapshotCache(snapshot);
    auto write = writeMetaText(LastSyncKey, std::move(snapshot), snapshotSaves);
    const bool current = co_await write;
    if (current)
        putMeta(OfflineReadyKey, true);
}

void LocalDatabase::rebuildModuleCaches()
{
    moduleLists.clear();
    index.clear();
    if (!lastSnapshot)
        return;
    const QJsonValue modules = lastSnapshot->value(u"modules");
    if (!modules.isObject())
        return;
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
            moduleLists.insert(m.key() + u':' + c.key(), rows);
            index.rebuild(m.key(), c.key(), rows);
        }
    }
}

void LocalDatabase::invalidateCaches()
{
    profileTextDamaged = false;
    snapshotTextDamaged = false;
    profileCache.reset();
    lastSnapshot.reset();
    moduleLists.clear();
    index.clear();
}

RowList LocalDatabase::getModuleList(const QString &module, const QString &collection)
{
    const QString key = module + u':' + collection;
    if (auto it = moduleLists.constFind(key); it != moduleLists.constEnd())
        return *it;
    const auto snapshot = getLastSyncSnapshot();
    if (!snapshot)
        return RowList();
    // The decode above may have filled the cache.
    if (auto it = moduleLists.constFind(key); it != moduleLists.constEnd())
        return *it;
    const QJsonValue moduleValue = snapshot->value(u"modules").toObject().value(module);
    if (!moduleValue.isObject())
        return RowList();
    const QJsonValue list = moduleValue.toObject().value(collection);
    if (!list.isArray())
        return RowList();
    RowList rows;
    for (const QJsonValue &element : list.toArray())
        if (element.isObject())
            rows.append(element.toObject());
    moduleLists.insert(key, rows);
    index.rebuild(module, collection, rows);
    return rows;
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
    auto save = saveLastSyncSnapshot(std::move(snapshot));
    co_await save;
}

// ---------------------------------------------------------------------------
// Device settings

std::optional<QString> LocalDatabase::offlineEmail() const
{
    const QJsonValue stored = metaValue(OfflineEmailKey);
    if (stored.isUndefined() || stored.isNull())
        return std::nullopt;
    return textForm(stored);
}

QCoro::Task<void> LocalDatabase::saveOfflineEmail(QString email)
{
    putMeta(OfflineEmailKey, email.trimmed().toLower());
    co_return;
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
    putMeta(DeviceIdKey, id);
    co_return id;
}

QCoro::Task<void> LocalDatabase::saveDeviceId(QString id)
{
    if (!id.isEmpty())
        putMeta(DeviceIdKey, id);
    co_return;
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
        requireBox(metaBox).remove(detail::storedKey(key));
        co_return;
    }
    putMeta(key, QJsonObject{{QStringLiteral("driver"), driverId}, {QStringLiteral("partner"), partnerId}});
}

// ---------------------------------------------------------------------------
// Purge and the legacy move

QCoro::Task<void> LocalDatabase::clearAll()
{
    ++purgeEpoch;
    auto tokensCleared = tokens.clearAll();
    co_await tokensCleared;
    if (metaBox) {
        for (const orlet::Key &key : metaBox->keys())
            metaBox->remove(key);
    }
    for (const auto *box : {&modulesBox, &syncQueueBox, &recordsBox})
        if (*box)
            (*box)->clear();
    invalidateCaches();
    invalidateOutbox();
    remappedOrderIds.clear();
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

    if (email)
        putMeta(OfflineEmailKey, *email);
    if (prefs.getBool(QStringLiteral("offline_session_ready")).value_or(false))
        putMeta(OfflineReadyKey, true);
    if (access && !access->isEmpty()) {
        auto saving = tokens.saveTokens(*access, refresh);
        co_await saving;
    }
    if (hash) {
        auto saving = tokens.savePasswordHash(*hash);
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
    putMeta(MigratedKey, true);
    auto clearing = clearLegacyPreferences(prefs);
    co_await clearing;
}

} // namespace dorlemix
