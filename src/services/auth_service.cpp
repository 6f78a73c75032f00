/*
 * Joins the session, the cached data and the outbox for the rest of the program. Sign-in and
 * profile work go to the auth repository, pull and push to the sync repository, while edits of the
 * snapshot are made here on the local database. When the session changes, its token has to be
 * carried to the service's own client as well. Coroutines that use the service after a wait take a
 * Presence before it and check it afterwards, as the service may be gone by then. Storage writes
 * ask the session gate for a lease.
 */
#include "services/auth_service.h"

#include "core/job_threads.h"
#include "core/json_values.h"
#include "core/network/connectivity_source.h"
#include "core/network/network_info.h"
#include "core/settings.h"
#include "core/utils/bootstrap_profile.h"
#include "data/local/product_image_cache.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/print_document.h"
#include "services/sync_service.h"
#include "utils/reference_list_utils.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>
#include <functional>

namespace dorlemix {

namespace {

const QString ModulesKey = QStringLiteral("modules");
const QString ImagePathKey = QStringLiteral("image_local_path");
const QString PendingKey = QStringLiteral("pending_offline");
// Marks ids given on this device. For a sale the rest is the id of its outbox operation: row
// "local:ab12" belongs to operation "ab12".
const QString LocalPrefix = QStringLiteral("local:");

// A session entry of the repository. The token it leaves is bound whether
// it entered, refused or failed (while the service lives).
QCoro::Task<bool> enterAndBind(AuthService::Presence presence, std::function<QCoro::Task<bool>()> entry,
                               std::function<void()> bind)
{
    // Presence, entry and bind are taken by value, so they live in the coroutine frame across the
    // wait, after the caller's temporaries are gone.
    bool entered = false;
    try {
        auto attempt = entry();
        entered = co_await attempt;
    } catch (...) {
        // Checked before bind, which reaches into the service. If the service is gone,
        // ServiceGoneException leaves here in place of the original error and bind is not run.
        presence.check();
        bind();
        throw;
    }
    presence.check();
    bind();
    co_return entered;
}

// The cached picture of each product id; the first row of an id counts.
QHash<QString, QString> picturePathsById(const QList<QJsonObject> &products)
{
    QHash<QString, QString> paths;
    for (const QJsonObject &product : products) {
        const QJsonValue path = product.value(ImagePathKey);
        const QString id = textOf(product.value(QStringLiteral("id")));
        // Rows without a path or an id are passed over and do not claim the id. With id 7 first
        // without a path, then with "a.png", then with "b.png", the result is "a.png".
        if (path.isString() && !path.toString().isEmpty() && !id.isEmpty() && !paths.contains(id))
            paths.insert(id, path.toString());
    }
    return paths;
}

QString sessionEndedMessage()
{
    return QStringLiteral("Запрос прерван: выполнен выход из учётной записи");
}

} // namespace

// Being a kind of SessionEndedException, it is also caught by handlers that wait for the end of a
// session.
ServiceGoneException::ServiceGoneException()
    : SessionEndedException(QStringLiteral("Запрос прерван: окно программы закрыто"))
{
}

// Belongs straight after a wait, before a member of the service is touched. It is called on a
// Presence held in the coroutine's own frame, so it can be asked after the service is gone.
void AuthService::Presence::check() const
{
    if (!alive())
        throw ServiceGoneException();
}

AuthService::AuthService()
    : AuthService(Options{})
{
}

// Each option left out falls back to the program-wide object or the configured address. A clock or
// picture cache passed in is kept as a plain pointer, so it must outlive the service.
AuthService::AuthService(Options options)
    : database(options.db ? *options.db : LocalDatabase::instance()),
      clk(options.clock ? options.clock : &Clock::system()),
      pictures(options.pictures ? options.pictures : &ProductImageCache::instance()),
      configuredSite(options.siteAddress.isEmpty() ? settings::siteAddress() : options.siteAddress),
      configuredApi(options.apiAddress.isEmpty() ? settings::apiAddress() : options.apiAddress)
{
    ConnectivitySource &connectivity = options.connectivity ? *options.connectivity : ConnectivitySource::shared();
    const std::chrono::milliseconds probeTimeout = options.probeTimeout.value_or(NetworkInfo::DefaultProbeTimeout);
    // The service and the two repositories each own a NetworkInfo of their own with the same
    // settings. The lambda captures locals by reference and is used only inside this constructor.
    auto makeNetwork = [&]() {
        return std::make_unique<NetworkInfo>(connectivity, configuredSite, configuredApi, probeTimeout);
    };

    client = std::make_unique<ApiClient>(configuredApi);
    net = makeNetwork();

    AuthRepository::Options a;
    a.db = &database;
    a.api = std::make_unique<ApiClient>(configuredApi);
    a.network = makeNetwork();
    a.clock = clk;
    // A given clearing function wins. Otherwise a given picture cache is the one to be cleared, so
    // that a sign-out does not reach for another cache; with neither, the repository's option
    // keeps its default.
    if (options.clearPictures) {
        a.clearPictures = std::move(options.clearPictures);
    } else if (options.pictures) {
        ProductImageCache *cache = pictures;
        a.clearPictures = [cache]() { return cache->clearAll(); };
    }
    a.legacyPreferences = std::move(options.legacyPreferences);
    authRepo = std::make_unique<AuthRepository>(std::move(a));

    SyncRepository::Options s;
    s.db = &database;
    s.api = std::make_unique<ApiClient>(configuredApi);
    s.network = makeNetwork();
    syncRepo = std::make_unique<SyncRepository>(std::move(s));
    // Queued shift operations are settled with the platform before each push.
    syncRepo->setBeforePush([this]() { return settleShiftQueue(); });

    // Comes last because it needs the client and both repositories.
    bindAndCopyToken();
}

// Defined where ApiClient, NetworkInfo and the repositories are complete types, which unique_ptr
// needs in order to delete them.
AuthService::~AuthService() = default;

// The client holds a copy of the token, with no link to the repository. After a change of the
// repository's token this has to run again, or the service's own requests go on with the old one.
void AuthService::copyToken()
{
    client->setAccessToken(authRepo->accessToken());
}

void AuthService::bindAndCopyToken()
{
    syncRepo->bindAuth(*authRepo);
    copyToken();
}

// --- session

QCoro::Task<void> AuthService::login(QString deviceId, QString email, QString password)
{
    // A sign-in that throws leaves this coroutine at the wait: nothing is bound and the client
    // keeps the token it had. This differs from the entries that go through enterAndBind.
    const Presence here = presence();
    co_await authRepo->login(deviceId, email, password);
    here.check();
    bindAndCopyToken();
}

QCoro::Task<bool> AuthService::loginOffline(QString email, QString password)
{
    const Presence here = presence();
    const bool signedIn = co_await authRepo->loginOffline(email, password);
    here.check();
    // Only the client's token is renewed. The sync repository is not bound here; syncPull and
    // flushOutbox bind it themselves before they use it.
    copyToken();
    co_return signedIn;
}

QCoro::Task<void> AuthService::logout()
{
    // Nothing of the background synchronisation may start on data that is
    // about to go, and no request of ours may leave with the old token.
    if (SyncService *background = activeSyncService())
        background->stop();
    const Presence here = presence();
    // Dropped before the first wait, so that requests made through this client while the sign-out
    // is running carry no token.
    client->setAccessToken(std::nullopt);
    // The error is set aside so that the clean-up below also runs after a failed sign-out, and
    // because a coroutine may not wait inside a catch block. It is thrown again at the end.
    std::exception_ptr failure;
    try {
        co_await authRepo->logout();
    } catch (...) {
        failure = std::current_exception();
    }
    here.check();
    // Cleared a second time: another session call that finished during the wait may have copied a
    // token back.
    client->setAccessToken(std::nullopt);
    // Printed receipts name customers and their phones: they go with the
    // session, off the loop.
    auto removing = JobThreads::workers().run([] { PrintDocument::removeSessionPrintouts(); });
    co_await removing;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> AuthService::restoreSession()
{
    // Printouts of a run that ended without a sign-out (a crash, a power
    // cut) go, off the loop, while the session is entered.
    JobThreads::workers().post([] { PrintDocument::removeLeftoverPrintouts(); });
    auto entry = enterAndBind(presence(), [this] { return authRepo->restoreSession(); }, [this] { bindAndCopyToken(); });
    const bool entered = co_await entry;
    // The picture paths are laid over the cached products only for an entered session; after a
    // refusal there is nobody to show them to.
    if (entered)
        co_await restoreProductImagePaths();
    co_return entered;
}

QCoro::Task<bool> AuthService::enterCachedSession()
{
    // The same repository call as in restoreSession, but leftover printouts and picture paths are
    // left alone.
    auto entry = enterAndBind(presence(), [this] { return authRepo->restoreSession(); }, [this] { bindAndCopyToken(); });
    const bool entered = co_await entry;
    co_return entered;
}

QCoro::Task<bool> AuthService::enterOfflineSession()
{
    auto entry =
        enterAndBind(presence(), [this] { return authRepo->enterOfflineSession(); }, [this] { bindAndCopyToken(); });
    const bool entered = co_await entry;
    co_return entered;
}

QCoro::Task<bool> AuthService::hasLocalSession()
{
    // Nothing of the service is used after the wait, so no Presence is taken.
    const bool held = co_await authRepo->hasLocalSession();
    co_return held;
}

bool AuthService::canLoginOffline() const
{
    return authRepo->canLoginOffline();
}

QCoro::Task<void> AuthService::reauthenticate(QString password)
{
    // As in login, a failure leaves the binding and the client's token as they were.
    const Presence here = presence();
    co_await authRepo->reauthenticate(password);
    here.check();
    bindAndCopyToken();
}

QCoro::Task<bool> AuthService::needsSyncReauth()
{
    const bool needed = co_await authRepo->needsSyncReauth();
    co_return needed;
}

QCoro::Task<void> AuthService::refreshBootstrap()
{
    co_await authRepo->refreshBootstrap();
}

std::optional<QString> AuthService::cachedLoginEmail() const
{
    return authRepo->cachedLoginEmail();
}

QCoro::Task<QString> AuthService::getOrCreateDeviceId()
{
    const QString id = co_await authRepo->getOrCreateDeviceId();
    co_return id;
}

// --- company profile

std::optional<QJsonObject> AuthService::bootstrap() const
{
    return authRepo->bootstrap();
}

// Three sources in order: the address in the company profile, the host of the API address, the
// configured site.
QString AuthService::siteBaseUrl() const
{
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    const QString configured = profile ? textOf(profile->value(QStringLiteral("site_base_url"))).trimmed() : QString();
    if (!configured.isEmpty()) {
        // All closing slashes go, so that a caller can append a path that begins with one.
        QString trimmed = configured;
        while (trimmed.endsWith(u'/'))
            trimmed.chop(1);
        return trimmed;
    }
    const QUrl api(configuredApi);
    // Only scheme and host are taken, so the path of the API address does not get into the site
    // address. An address that does not parse or names no host is passed over.
    if (api.isValid() && !api.host().isEmpty())
        return api.scheme() + QStringLiteral("://") + api.host();
    return configuredSite;
}

std::optional<QString> AuthService::companyId()
{
    // The profile in memory comes first; the one stored in the database helps out while the
    // repository holds none or one without a company id. The display name is found in the same
    // way.
    if (auto id = bootstrapCompanyId(authRepo->bootstrap()))
        return id;
    return bootstrapCompanyId(database.getBootstrap());
}

QString AuthService::companyDisplayName()
{
    if (auto name = bootstrapCompanyName(authRepo->bootstrap()))
        return *name;
    return bootstrapCompanyName(database.getBootstrap()).value_or(QString());
}

QList<QJsonObject> AuthService::pointsOfSale() const
{
    // A missing profile, a field that is not an array and an empty array all give an empty list;
    // entries that are not objects are skipped.
    QList<QJsonObject> points;
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    if (!profile)
        return points;
    const QJsonValue list = profile->value(QStringLiteral("points_of_sale"));
    if (!list.isArray())
        return points;
    for (const QJsonValue &entry : list.toArray())
        if (entry.isObject())
            points.append(entry.toObject());
    return points;
}

std::optional<QString> AuthService::selectedPointId() const
{
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    if (!profile)
        return std::nullopt;
    const QJsonValue id = profile->value(QStringLiteral("selected_point_id"));
    // An absent or null id means that no point is selected. Other values go through textForm, so
    // an id that is not a string counts as well.
    if (id.isUndefined() || id.isNull())
        return std::nullopt;
    return textForm(id);
}

bool AuthService::canCarpetSalaries()
{
    // Two sources, either of which is enough. A false or missing flag in the module does not
    // settle the question: the permissions of the profile may still list "salaries".
    const QJsonValue flag = moduleMap("crm_carpet").value(QStringLiteral("can_salaries"));
    if (flag.isBool() && flag.toBool())
        return true;
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    if (!profile)
        return false;
    const QJsonValue permissions = profile->value(QStringLiteral("permissions"));
    if (!permissions.isArray())
        return false;
    for (const QJsonValue &p : permissions.toArray())
        if (p.isString() && p.toString() == QLatin1String("salaries"))
            return true;
    return false;
}

QJsonObject AuthService::carpetOperatorCrew()
{
    const std::optional<QString> id = companyId();
    // The crew is stored per company. Without a company id both keys are still returned, with
    // empty texts, so callers can read them without a check.
    if (!id || id->isEmpty())
        return QJsonObject{{QStringLiteral("driver"), QString()}, {QStringLiteral("partner"), QString()}};
    return database.getOperatorCrew(*id);
}

QCoro::Task<void> AuthService::saveCarpetOperatorCrew(QString driverId, QString partnerId)
{
    const std::optional<QString> id = companyId();
    if (!id || id->isEmpty())
        co_return;
    // Throws SessionEndedException when no session may write. The named lease lives in the
    // coroutine frame and so covers the save up to its end.
    const SessionGate::Lease lease = sessionWriteLease(sessionTicket());
    co_await database.saveOperatorCrew(*id, driverId, partnerId);
}

bool AuthService::isNetworkError(const std::exception &error)
{
    // The qualified name reaches the free function. Without it the lookup would find this member
    // first and the call would repeat itself without end.
    return dorlemix::isNetworkError(error);
}

bool AuthService::isNetworkError(const std::exception_ptr &error)
{
    return dorlemix::isNetworkError(error);
}

// --- cached data

QJsonObject AuthService::moduleMap(const char *module)
{
    // A missing module, or one of another type, comes out as an empty object, because toObject
    // does not fail. Callers that must tell missing from empty have to look at the raw value.
    const std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot();
    if (!snapshot)
        return QJsonObject();
    return snapshot->value(ModulesKey).toObject().value(QLatin1String(module)).toObject();
}

RowList AuthService::rows(const char *module, const char *collection)
{
    return database.getModuleList(QLatin1String(module), QLatin1String(collection));
}

std::optional<QJsonObject> AuthService::lastSync()
{
    return database.getLastSyncSnapshot();
}

bool AuthService::hasSyncData()
{
    return database.getLastSyncSnapshot().has_value();
}

std::optional<QJsonObject> AuthService::cachedReports()
{
    const std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot();
    if (!snapshot)
        return std::nullopt;
    // An empty reports object is still an answer; only a missing snapshot or a value of another
    // type gives nothing.
    const QJsonValue reports = snapshot->value(ModulesKey).toObject().value(QStringLiteral("reports"));
    if (!reports.isObject())
        return std::nullopt;
    return reports.toObject();
}

std::optional<QJsonObject> AuthService::bonusSettings()
{
    const QJsonValue settings = moduleMap("core").value(QStringLiteral("bonus_settings"));
    if (!settings.isObject())
        return std::nullopt;
    return settings.toObject();
}

bool AuthService::hasCrmCarpetSnapshot()
{
    const std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot();
    // Asks for the raw value instead of using moduleMap: an empty crm_carpet object counts as
    // present, a missing one does not.
    return snapshot && snapshot->value(ModulesKey).toObject().value(QStringLiteral("crm_carpet")).isObject();
}

bool AuthService::hasCrmDryCleaningSnapshot()
{
    const std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot();
    return snapshot && snapshot->value(ModulesKey).toObject().value(QStringLiteral("crm_dry_cleaning")).isObject();
}

// These lists keep nothing in the service. Each call asks the database again, so two calls on
// either side of a wait may give different rows.
RowList AuthService::cachedProducts() { return rows("core", "products"); }
int AuthService::cachedProductCount() { return int(rows("core", "products").size()); }
RowList AuthService::cachedClients() { return rows("core", "clients"); }
RowList AuthService::cachedCategories() { return rows("core", "categories"); }
RowList AuthService::cachedSalesOrders() { return rows("sales", "orders"); }
RowList AuthService::cachedShipments() { return rows("shipments", "shipments"); }
RowList AuthService::cachedReceivingOrders() { return rows("receiving", "orders"); }
RowList AuthService::cachedOnlineCatalogOrders() { return rows("online_catalog", "orders"); }
RowList AuthService::cachedDryCleaningOrders() { return rows("crm_dry_cleaning", "orders"); }
RowList AuthService::cachedCarpetOrders() { return rows("crm_carpet", "orders"); }
RowList AuthService::cachedCarpetDatabaseOrders() { return rows("crm_carpet", "database_orders"); }
RowList AuthService::cachedCarpetCounterparties() { return rows("crm_carpet", "counterparties"); }
RowList AuthService::cachedCarpetSalaries() { return rows("crm_carpet", "salary_entries"); }
RowList AuthService::cachedCarpetStaff() { return rows("crm_carpet", "staff"); }
RowList AuthService::cachedCarpetRoles() { return rows("crm_carpet", "roles"); }

RowList AuthService::cachedCarpetDeliveryTypes()
{
    return dedupeReferenceByName(rows("crm_carpet", "delivery_types"));
}

// --- synchronisation

QCoro::Task<QJsonObject> AuthService::syncPull(QStringList modules)
{
    const Presence here = presence();
    syncRepo->bindAuth(*authRepo);
    // An empty list stands for the modules the profile calls for. The pull and the check for
    // deletions get the same list.
    const QStringList wanted = modules.isEmpty() ? effectiveSyncModules() : modules;
    auto pulling = syncRepo->pull(wanted);
    const QJsonObject pulled = co_await pulling;
    here.check();
    auto checking = syncRepo->syncDeletions(wanted);
    co_await checking;
    here.check();
    // Pictures come last, when the pull and the deletions have settled which products are there.
    auto caching = cacheProductImagesAfterPull();
    co_await caching;
    here.check();
    // Read again because deletions and picture paths may have changed the snapshot after the pull.
    // The pull's own result is returned only if no snapshot is stored.
    if (std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot())
        co_return *snapshot;
    co_return pulled;
}

QCoro::Task<int> AuthService::flushOutbox()
{
    const Presence here = presence();
    syncRepo->bindAuth(*authRepo);
    auto pushing = syncRepo->pushPending();
    // The push must end before the reconciling, which judges by what is still left in the outbox.
    // A push that throws skips that step and leaves the marks on the rows.
    const int applied = co_await pushing;
    here.check();
    auto reconciling = reconcileLocalStateAfterSync();
    co_await reconciling;
    co_return applied;
}

QStringList AuthService::effectiveSyncModules() const
{
    QStringList modules;
    // Keeps the order of first mention and drops repeats, since the profile's list and the menu
    // may name the same module.
    auto add = [&modules](const QString &name) {
        if (!modules.contains(name))
            modules.append(name);
    };
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    const QJsonValue listed = profile ? profile->value(QStringLiteral("sync_modules")) : QJsonValue();
    // A profile that is missing, or whose list is absent or empty, still asks for "core".
    if (!listed.isArray() || listed.toArray().isEmpty()) {
        add(QStringLiteral("core"));
    } else {
        for (const QJsonValue &entry : listed.toArray()) {
            const QString name = textOf(entry);
            if (!name.isEmpty())
                add(name);
        }
    }
    const QJsonValue menu = profile ? profile->value(QStringLiteral("menu_sections")) : QJsonValue();
    if (menu.isArray()) {
        for (const QJsonValue &entry : menu.toArray()) {
            if (!entry.isObject())
                continue;
            const QString key = textOf(entry.toObject().value(QStringLiteral("key")));
            // The carpet section has another key in the menu than its module has in the snapshot.
            // With sync_modules "core" and "sales" and this menu key, the result is core, sales,
            // crm_carpet.
            if (key == QLatin1String("crm_carpet_cleaning"))
                add(QStringLiteral("crm_carpet"));
            else if (key == QLatin1String("crm_dry_cleaning"))
                add(QStringLiteral("crm_dry_cleaning"));
        }
    }
    return modules;
}

QCoro::Task<void> AuthService::reconcileLocalStateAfterSync()
{
    const Presence here = presence();
    // What still waits in the outbox decides which marks have to stay. The three results gathered
    // from it concern the shift, the sales and the dry-cleaning payments.
    const QList<SyncOperation> pending = database.getPendingSyncOps();
    bool shiftPending = false;
    QSet<QString> pendingSales;
    // Dry-cleaning orders whose payment waits: the sale it booked here waits
    // with it.
    QSet<QString> pendingPayments;
    for (const SyncOperation &op : pending) {
        if (op.module == QLatin1String("shift"))
            shiftPending = true;
        else if (op.module == QLatin1String("sales"))
            pendingSales.insert(op.id);
        else if (op.module == QLatin1String("crm_dry_cleaning") && op.type == QLatin1String("pay_order")) {
            const QString order = textOf(op.payload.value(QStringLiteral("order_id")));
            if (!order.isEmpty())
                pendingPayments.insert(order);
        }
    }

    // The shift kept on the device: its marks go once nothing of it waits.
    const std::optional<QJsonObject> &profile = authRepo->bootstrap();
    const QJsonValue storedShift = profile ? profile->value(QStringLiteral("shift")) : QJsonValue();
    if (storedShift.isObject() && !shiftPending) {
        QJsonObject shift = storedShift.toObject();
        bool changed = false;
        if (shift.value(PendingKey) == QJsonValue(true)) {
            shift.insert(PendingKey, false);
            changed = true;
        }
        const QJsonValue shiftId = shift.value(QStringLiteral("shift_id"));
        // An id given on the device is removed and not replaced here; a refreshed profile, asked
        // for further down, may bring the shift anew.
        if (shiftId.isString() && shiftId.toString().startsWith(LocalPrefix)) {
            shift.remove(QStringLiteral("shift_id"));
            changed = true;
        }
        const QJsonValue expenses = shift.value(QStringLiteral("local_expenses"));
        if (expenses.isArray()) {
            QJsonArray kept;
            for (const QJsonValue &entry : expenses.toArray()) {
                if (!entry.isObject())
                    continue;
                QJsonObject expense = entry.toObject();
                if (expense.value(PendingKey) == QJsonValue(true)) {
                    expense.insert(PendingKey, false);
                    changed = true;
                }
                kept.append(expense);
            }
            // Entries that are not objects were dropped above. A shorter list counts as a change,
            // so it is stored even if no mark was cleared.
            if (kept.size() != expenses.toArray().size())
                changed = true;
            shift.insert(QStringLiteral("local_expenses"), kept);
        }
        // An untouched shift is not written back, which spares a save of the profile.
        if (changed) {
            auto patching = authRepo->patchBootstrapShift(shift);
            co_await patching;
            here.check();
        }
    }

    // Sales rows whose operations have left the outbox are confirmed.
    ModuleEdit confirmSales = [pendingSales, pendingPayments](QJsonObject &module) {
        static const QString DryPrefix = QStringLiteral("local:dry_");
        // A sale booked by a dry-cleaning payment is known by its order field or by its own id:
        // while the payment of order 57 waits, the row "local:dry_57" keeps its mark.
        const auto waitsForPayment = [&pendingPayments](const QJsonObject &row) {
            if (pendingPayments.isEmpty())
                return false;
            const QString order = textOf(row.value(QStringLiteral("dry_cleaning_order_id")));
            const QString id = textOf(row.value(QStringLiteral("id")));
            return (!order.isEmpty() && pendingPayments.contains(order))
                || (id.startsWith(DryPrefix) && pendingPayments.contains(id.mid(DryPrefix.size())));
        };
        const QJsonArray stored = module.value(QStringLiteral("orders")).toArray();
        QJsonArray next;
        bool changed = false;
        for (const QJsonValue &entry : stored) {
            if (!entry.isObject()) {
                next.append(entry);
                continue;
            }
            QJsonObject row = entry.toObject();
            bool clear = row.value(PendingKey) == QJsonValue(true) && !waitsForPayment(row);
            // With no sale waiting, every marked row not held by a payment is confirmed. Otherwise
            // only a local row whose operation is gone is: with "a1" waiting, "local:a1" stays
            // marked and "local:b2" is cleared, while a row without the local prefix waits until
            // no sale is left.
            if (clear && !pendingSales.isEmpty()) {
                const QString id = textOf(row.value(QStringLiteral("id")));
                clear = id.startsWith(LocalPrefix) && !pendingSales.contains(id.mid(LocalPrefix.size()));
            }
            if (clear) {
                row.insert(PendingKey, false);
                row.insert(QStringLiteral("is_synced"), true);
                changed = true;
            }
            next.append(row);
        }
        if (changed)
            module.insert(QStringLiteral("orders"), next);
    };
    auto updating = updateModuleCache(QStringLiteral("sales"), confirmSales);
    co_await updating;
    here.check();

    // The local marks are already stored at this point, so a failure from here on costs only the
    // fresh profile. A Presence check that throws inside is caught too, which holds because
    // nothing of the service is used after the handler.
    try {
        const bool reachable = co_await net->isApiReachable();
        here.check();
        if (reachable) {
            auto refreshing = authRepo->refreshBootstrap();
            co_await refreshing;
            here.check();
            // Taken anew, since the refresh may have replaced the profile read at the top.
            const std::optional<QJsonObject> &fresh = authRepo->bootstrap();
            const QJsonValue shift = fresh ? fresh->value(QStringLiteral("shift")) : QJsonValue();
            // The profile may still carry the mark after the refresh. It is taken off only from an
            // open shift and only if no shift operation was waiting when this method began.
            if (!shiftPending && isShiftOpen() && shift.toObject().value(PendingKey) == QJsonValue(true)) {
                QJsonObject cleared = shift.toObject();
                cleared.insert(PendingKey, false);
                auto patching = authRepo->patchBootstrapShift(cleared);
                co_await patching;
            }
        }
    } catch (...) {
        // The profile comes again with the next refresh.
    }
}

int AuthService::outboxCount()
{
    return int(database.getPendingSyncOps().size());
}

void AuthService::clearBackgroundSyncWarning()
{
    syncRepo->clearBackgroundSyncWarning();
}

QCoro::Task<void> AuthService::restoreProductImagePaths()
{
    // Taken before the long wait. If the session ends meanwhile, the gate can refuse this ticket
    // in applyPicturePaths; a ticket taken afterwards would belong to the next session and let old
    // paths into its rows.
    const SessionGate::Ticket ticket = sessionTicket();
    const RowList products = cachedProducts();
    if (products.isEmpty())
        co_return;
    const Presence here = presence();
    auto finding = pictures->persistLocalPaths(products);
    const QList<QJsonObject> found = co_await finding;
    here.check();
    const QHash<QString, QString> paths = picturePathsById(found);
    auto applying = applyPicturePaths(paths, ticket);
    co_await applying;
}

QCoro::Task<void> AuthService::cacheProductImagesAfterPull()
{
    // The ticket belongs to the session whose products are downloaded, for the same reason as in
    // restoreProductImagePaths.
    const SessionGate::Ticket ticket = sessionTicket();
    const RowList products = cachedProducts();
    if (products.isEmpty())
        co_return;
    const Presence here = presence();
    auto downloading = pictures->cacheProducts(products, siteBaseUrl());
    const QList<QJsonObject> cached = co_await downloading;
    here.check();
    const QHash<QString, QString> paths = picturePathsById(cached);
    auto applying = applyPicturePaths(paths, ticket);
    co_await applying;
}

QCoro::Task<void> AuthService::applyPicturePaths(QHash<QString, QString> paths, SessionGate::Ticket ticket)
{
    // The downloads took a while: the product rows may have changed under
    // them (a pull, an applier). Only the paths are laid over the rows as
    // they are now; rows that went away stay away.
    if (paths.isEmpty())
        co_return;
    // A refused ticket ends the work quietly: the paths are a convenience, and their loss is no
    // error for the caller. The lease is held until the update below is finished.
    std::optional<SessionGate::Lease> lease = authRepo->sessionGate().beginWrite(ticket);
    if (!lease)
        co_return;
    // A first pass only compares, so that the whole snapshot is not saved again when all the paths
    // are already in place.
    bool anyChange = false;
    for (const QJsonObject &row : cachedProducts()) {
        const auto it = paths.constFind(textOf(row.value(QStringLiteral("id"))));
        if (it != paths.constEnd() && row.value(ImagePathKey) != QJsonValue(*it)) {
            anyChange = true;
            break;
        }
    }
    if (!anyChange)
        co_return;
    // Order and number of entries stay the same, those that are not objects included; a product
    // without a found path keeps the one it has.
    ModuleEdit attach = [paths](QJsonObject &module) {
        const QJsonArray stored = module.value(QStringLiteral("products")).toArray();
        QJsonArray next;
        for (const QJsonValue &entry : stored) {
            if (entry.isObject()) {
                QJsonObject row = entry.toObject();
                const auto it = paths.constFind(textOf(row.value(QStringLiteral("id"))));
                if (it != paths.constEnd())
                    row.insert(ImagePathKey, *it);
                next.append(row);
            } else {
                next.append(entry);
            }
        }
        module.insert(QStringLiteral("products"), next);
    };
    auto updating = updateModuleCache(QStringLiteral("core"), attach);
    co_await updating;
}

// --- outbox and snapshot edits

QString AuthService::newOpId()
{
    // Two operations queued within one clock tick must not share an id: the
    // outbox is keyed by it and the second would replace the first.
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(clk->now().time_since_epoch()).count();
    // The larger of the clock and the last id plus one, so ids rise even if the clock stands still
    // or goes back: after 1000 a clock at 1000 gives 1001, and a clock at 990 then gives 1002.
    lastOpId = std::max(now, lastOpId + 1);
    return QString::number(lastOpId);
}

QString AuthService::newSaleSyncId()
{
    // The id keys the sale in the outbox and on the server: random, so two
    // sales made close together never share one.
    std::array<quint32, 3> words{};
    // Three words of 32 bits are 12 bytes, which become an id of 24 hexadecimal digits. The byte
    // order of the machine does not matter, as the bits are random.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), int(sizeof(words)));
    return QString::fromLatin1(bytes.toHex());
}

QCoro::Task<void> AuthService::enqueueOutbox(QJsonObject op)
{
    SyncOperation queued;
    queued.id = textOf(op.value(QStringLiteral("id")));
    // An id given by the caller is kept, because a row may refer to its operation by it;
    // reconcileLocalStateAfterSync relies on this for sales.
    if (queued.id.isEmpty())
        queued.id = newOpId();
    queued.module = textOf(op.value(QStringLiteral("module")));
    queued.type = textOf(op.value(QStringLiteral("type")));
    queued.payload = op.value(QStringLiteral("payload")).toObject();
    queued.isSynced = false;
    // The outbox goes out in the order of these times: one queued within the
    // tick of an earlier one still goes after it.
    Clock::TimePoint at = clk->now();
    // One pass is enough in any order of the list, since the time only grows. With the clock at
    // 100 and operations waiting at 100 and 105, it becomes 101 and then 106, later than both.
    for (const SyncOperation &waiting : database.getPendingSyncOps())
        if (waiting.queuedAt && *waiting.queuedAt >= at)
            at = *waiting.queuedAt + std::chrono::microseconds(1);
    queued.queuedAt = at;
    const std::optional<SessionGate::Lease> lease = storageLease();
    auto storing = database.enqueueSync(queued);
    co_await storing;
}

QCoro::Task<void> AuthService::updateModuleCache(QString module, ModuleEdit edit)
{
    // Read, edit and replace in memory without a wait in between: an edit
    // made meanwhile by someone else is never lost.
    const std::optional<QJsonObject> snapshot = database.getLastSyncSnapshot();
    // Without a snapshot there is nothing to edit: the edit is not called and none is created.
    if (!snapshot)
        co_return;
    QJsonObject modules = snapshot->value(ModulesKey).toObject();
    // JSON objects are values, so the edit changes a copy that must be put back into the modules
    // and these into the snapshot. A module not there yet starts empty and is added.
    QJsonObject moduleCopy = modules.value(module).toObject();
    edit(moduleCopy);
    modules.insert(module, moduleCopy);
    QJsonObject next = *snapshot;
    next.insert(ModulesKey, modules);
    const std::optional<SessionGate::Lease> lease = storageLease();
    auto saving = database.saveLastSyncSnapshot(next);
    co_await saving;
}

QCoro::Task<void> AuthService::updateCrmCache(ModuleEdit edit)
{
    // The edit receives the object of this one module, not the whole snapshot.
    auto updating = updateModuleCache(QStringLiteral("crm_carpet"), std::move(edit));
    co_await updating;
}

QCoro::Task<void> AuthService::updateDryCleaningCache(ModuleEdit edit)
{
    auto updating = updateModuleCache(QStringLiteral("crm_dry_cleaning"), std::move(edit));
    co_await updating;
}

QCoro::Task<void> AuthService::patchClient(QString clientId, RowEdit edit)
{
    // An empty id names no client, yet it could match a row whose own id is missing.
    if (clientId.isEmpty())
        co_return;
    ModuleEdit patch = [clientId, edit](QJsonObject &module) {
        QJsonArray next;
        bool found = false;
        for (const QJsonValue &entry : module.value(QStringLiteral("clients")).toArray()) {
            if (!entry.isObject())
                continue;
            QJsonObject row = entry.toObject();
            // Only the first row with the id is edited; a later duplicate stays as it is. If no
            // row matches, the edit is not called.
            if (!found && textOf(row.value(QStringLiteral("id"))) == clientId) {
                found = true;
                edit(row);
            }
            next.append(row);
        }
        module.insert(QStringLiteral("clients"), next);
    };
    auto updating = updateModuleCache(QStringLiteral("core"), patch);
    co_await updating;
}

// --- session of the service's own requests

SessionGate::Ticket AuthService::sessionTicket()
{
    // Stands for the session of this moment. Take it before a request is sent and hand it to
    // ensureSession or sessionWriteLease when the answer is there.
    return authRepo->sessionGate().ticket();
}

void AuthService::ensureSession(SessionGate::Ticket ticket)
{
    // For use after a wait, before an answer is put to use: it throws if the session the ticket
    // was taken in is no longer the current one.
    if (!authRepo->sessionGate().isCurrent(ticket))
        throw SessionEndedException(sessionEndedMessage());
}

SessionGate::Lease AuthService::sessionWriteLease(SessionGate::Ticket ticket)
{
    // Unlike storageLease, this does not return empty-handed: the caller gets a lease or an
    // exception, and so cannot go on to write by oversight.
    std::optional<SessionGate::Lease> lease = authRepo->sessionGate().beginWrite(ticket);
    // After the purge of a sign-out the device belongs to nobody: a write
    // then would be kept for whoever signs in next.
    if (!lease || !(authRepo->bootstrap() || database.getBootstrap()))
        throw SessionEndedException(sessionEndedMessage());
    return std::move(*lease);
}

std::optional<SessionGate::Lease> AuthService::storageLease()
{
    // Asks with a ticket of this very moment, so it cannot notice that the session changed since
    // the caller began. Work that started before a wait has to bring its own ticket, as
    // applyPicturePaths does.
    return authRepo->sessionGate().beginWrite(sessionTicket());
}

} // namespace dorlemix
