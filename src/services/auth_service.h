#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "core/session_gate.h"
#include "data/local/local_database.h"
#include "data/repositories/sync_repository.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace dorlemix {

class ApiClient;
class AuthRepository;
class ConnectivitySource;
class LegacyPreferences;
class NetworkInfo;
class ProductImageCache;
class SyncRepository;

// The server refused to open a cash shift because another shift is open on
// the point of sale (HTTP 409, "error": "conflict"). The message is the
// server's and is shown as it is.
class ShiftConflictException : public AppError {
public:
    explicit ShiftConflictException(QString message) : msg(std::move(message)) { setText(msg); }
    const QString &message() const { return msg; }
    QString textForm() const override { return msg; }

private:
    QString msg;
};

// A change reached the outbox, but a later step of handing it over failed
// (the local update after it, or the next operation of the list): the
// change is kept and will be sent, only the screen may lag until the next
// synchronisation. The cause's text is kept as it was.
class ChangeKeptError : public AppError {
public:
    explicit ChangeKeptError(QString causeText) : cause(std::move(causeText)) { setText(cause); }
    const QString &causeText() const { return cause; }
    QString textForm() const override { return cause; }

private:
    QString cause;
};

// The service was destroyed while one of its coroutines waited (the window
// closed or was rebuilt meanwhile). The coroutine ends at that wait without
// touching anything of the service; as for a session that ended, nobody is
// left to tell.
class ServiceGoneException : public SessionEndedException {
public:
    ServiceGoneException();
};

// The one session-and-data service of the client: every screen signs in and
// out, reads the cached company data and hands over its changes through it.
// It owns the authentication and synchronisation repositories, an API client
// of its own (cash shift, counterparty lookup, salary journal) and a
// reachability checker of its own.
//
// Three source files: auth_service.cpp (session, cached data,
// synchronisation, snapshot edits), auth_service_shift.cpp (cash shift) and
// auth_service_crm.cpp (CRM and sales operations).
class AuthService {
public:
    // What tests hand in; every member left empty takes the application's own.
    struct Options {
        LocalDatabase *db = nullptr;                  // none: LocalDatabase::instance()
        const Clock *clock = nullptr;                 // none: the system clock
        ConnectivitySource *connectivity = nullptr;   // none: ConnectivitySource::shared()
        QString siteAddress;                          // empty: settings::siteAddress()
        QString apiAddress;                           // empty: settings::apiAddress()
        std::optional<std::chrono::milliseconds> probeTimeout; // none: NetworkInfo's default
        ProductImageCache *pictures = nullptr;        // none: ProductImageCache::instance()
        // Empties the picture folder at a purge; none: the picture cache's clearAll.
        std::function<QCoro::Task<void>()> clearPictures;
        // An older version's preferences store; none: the platform's.
        std::shared_ptr<LegacyPreferences> legacyPreferences;
    };

    using ModuleEdit = std::function<void(QJsonObject &module)>; // may throw: nothing replaced or saved
    using RowEdit = std::function<void(QJsonObject &row)>;

    AuthService();
    explicit AuthService(Options options);
    ~AuthService();
    AuthService(const AuthService &) = delete;
    AuthService &operator=(const AuthService &) = delete;

    // Whether the service still lives. Its coroutines outlive it when their
    // caller drops them: a job, a box write, a POST or a timer they wait for
    // still ends afterwards and resumes them. Each coroutine of the service
    // (and each helper coroutine given the service) takes a presence when it
    // starts and checks it after every wait before it touches the service.
    class Presence {
    public:
        bool alive() const { return !flag.expired(); }
        // Throws ServiceGoneException once the service is gone.
        void check() const;

    private:
        friend class AuthService;
        explicit Presence(std::weak_ptr<const bool> f) : flag(std::move(f)) {}
        std::weak_ptr<const bool> flag;
    };
    Presence presence() const { return Presence(liveness); }

    // --- the fields every screen may read ---
    LocalDatabase &db() { return database; }
    ApiClient &api() { return *client; }
    NetworkInfo &network() { return *net; }
    AuthRepository &authRepository() { return *authRepo; }
    SyncRepository &syncRepository() { return *syncRepo; }
    const Clock &clock() const { return *clk; }

    // --- session ---
    QCoro::Task<void> login(QString deviceId, QString email, QString password);
    QCoro::Task<bool> loginOffline(QString email, QString password);
    // Stops the background synchronisation before anything else, then ends
    // the sign-in and purges the device's data.
    QCoro::Task<void> logout();
    // Start-up: the stored session, with the cached picture paths attached.
    QCoro::Task<bool> restoreSession();
    QCoro::Task<bool> enterCachedSession();
    QCoro::Task<bool> enterOfflineSession();
    QCoro::Task<bool> hasLocalSession();
    bool canLoginOffline() const;
    QCoro::Task<void> reauthenticate(QString password);
    QCoro::Task<bool> needsSyncReauth();
    QCoro::Task<void> refreshBootstrap();
    std::optional<QString> cachedLoginEmail() const;
    QCoro::Task<QString> getOrCreateDeviceId();

    // --- company profile ---
    std::optional<QJsonObject> bootstrap() const;
    QString siteBaseUrl() const;
    std::optional<QString> companyId();
    QString companyDisplayName();
    QList<QJsonObject> pointsOfSale() const;
    std::optional<QString> selectedPointId() const;
    bool canCarpetSalaries();
    // {"driver", "partner"} staff ids remembered for the company.
    QJsonObject carpetOperatorCrew();
    QCoro::Task<void> saveCarpetOperatorCrew(QString driverId, QString partnerId);

    // The one rule of the program: a failure that is not a server answer and
    // whose text names a transport failure.
    static bool isNetworkError(const std::exception &error);
    static bool isNetworkError(const std::exception_ptr &error);

    // --- cached data: the local database's shared lists, never changed by callers ---
    std::optional<QJsonObject> lastSync();
    bool hasSyncData();
    std::optional<QJsonObject> cachedReports();
    std::optional<QJsonObject> bonusSettings();
    bool hasCrmCarpetSnapshot();
    bool hasCrmDryCleaningSnapshot();
    RowList cachedProducts();
    int cachedProductCount();
    RowList cachedClients();
    RowList cachedCategories();
    RowList cachedSalesOrders();
    RowList cachedShipments();
    RowList cachedReceivingOrders();
    RowList cachedOnlineCatalogOrders();
    RowList cachedDryCleaningOrders();
    RowList cachedCarpetOrders();
    RowList cachedCarpetDatabaseOrders();
    RowList cachedCarpetCounterparties();
    RowList cachedCarpetSalaries();
    RowList cachedCarpetStaff();
    RowList cachedCarpetRoles();
    // Deduplicated by name and sorted; a new list on every call.
    RowList cachedCarpetDeliveryTypes();

    // --- synchronisation ---
    // Pull (the effective modules when `modules` is empty), deletion check,
    // product pictures; answers the stored snapshot.
    QCoro::Task<QJsonObject> syncPull(QStringList modules);
    // Pushes the outbox, then reconciles; answers how many operations the
    // server applied.
    QCoro::Task<int> flushOutbox();
    QStringList effectiveSyncModules() const;
    QCoro::Task<void> reconcileLocalStateAfterSync();
    int outboxCount();
    void clearBackgroundSyncWarning();
    QCoro::Task<void> restoreProductImagePaths();
    QCoro::Task<void> cacheProductImagesAfterPull();

    // --- outbox and snapshot edits (the appliers' tools) ---
    // A decimal microsecond count, strictly increasing within the process.
    QString newOpId();
    // 24 lower-case hex digits from the system's random source.
    QString newSaleSyncId();
    // Stores {"id", "module", "type", "payload"} as a pending operation under
    // its id (a new op id when it has none).
    QCoro::Task<void> enqueueOutbox(QJsonObject op);
    // Reads, edits and replaces the in-memory snapshot with no wait in
    // between; only the write to the box waits. Without a stored snapshot the
    // edit is not called.
    QCoro::Task<void> updateModuleCache(QString module, ModuleEdit edit);
    QCoro::Task<void> updateCrmCache(ModuleEdit edit);         // "crm_carpet"
    QCoro::Task<void> updateDryCleaningCache(ModuleEdit edit); // "crm_dry_cleaning"
    // Edits the first "core" / "clients" row whose id is `clientId`.
    QCoro::Task<void> patchClient(QString clientId, RowEdit edit);

    // --- requests of the service's own client belong to one session ---
    // Take a ticket before a request of api(); once its reply (or its
    // failure) is in, take a write lease with the ticket before storing
    // anything, the offline fallback included, and hold it until the writes
    // are done. A session ended meanwhile refuses the lease with
    // SessionEndedException, so nothing of it reaches the next account.
    SessionGate::Ticket sessionTicket();
    SessionGate::Lease sessionWriteLease(SessionGate::Ticket ticket);
    // Throws SessionEndedException when the ticket's session has ended.
    void ensureSession(SessionGate::Ticket ticket);
    // Held by every write of the outbox and the snapshot while it lands, so
    // the purge of a sign-out waits for it instead of being overtaken.
    std::optional<SessionGate::Lease> storageLease();

    // --- cash shift (auth_service_shift.cpp) ---
    QCoro::Task<QJsonObject> fetchShiftState();
    QCoro::Task<void> openShift(QString conflictAction, QString pointId, double openingCash);
    QCoro::Task<void> closeShift(double closingCash);
    QCoro::Task<void> shiftCashIn(std::optional<QString> comment, double amount);
    QCoro::Task<void> shiftCashOut(QString comment, double amount);
    bool isShiftOpen();
    bool shiftNeedsSync();
    // Settles the queued shift operations with the platform's shift state
    // before a push: a request that may have arrived is dropped when the
    // platform shows it done, a movement or closing of a shift that is gone
    // leaves the outbox (the cashier is told why). Answers the ids that must
    // not be sent this time (all shift operations while the state cannot be
    // had and some need it).
    QCoro::Task<QSet<QString>> settleShiftQueue();
    // What the last settlements dropped, for the cashier; taken once.
    QStringList takeShiftNotices();
    // Now as a text without a zone in the platform's zone, as the platform
    // writes its own times (local time until its zone is known).
    QString platformTimestampNow() const;
    std::optional<QString> openShiftPointName();

    // --- CRM and sales operations (auth_service_crm.cpp) ---
    // Queues and applies each operation, then pushes the whole outbox when
    // the API can be reached. True when the push step completed; false when
    // it did not (the operations wait in the outbox). A failure to queue or
    // apply an operation is raised: that change was not kept, and the later
    // operations of the list are neither queued nor applied.
    QCoro::Task<bool> pushCrmOrQueue(QList<QJsonObject> operations);
    // What the server answered the last pushCrmOrQueue with when it refused
    // (an operation of that call, or the push as a whole): its own text.
    // None when the push went through clean or never reached the server.
    const std::optional<QString> &lastPushRefusal() const { return pushRefusal; }
    // Queues and applies each operation, no push; the first failure is
    // raised, as ChangeKeptError once an operation of the list is stored.
    QCoro::Task<void> queueCrmOps(QList<QJsonObject> operations);
    QCoro::Task<void> addOptimisticCarpetOrder(QJsonObject op);
    QCoro::Task<std::optional<QJsonObject>> lookupCounterpartyByPhone(QString phone);
    // The server's journal of the period, which replaces the cached one
    // (entries still waiting in the outbox stay); the cached entries of the
    // period when the network fails.
    QCoro::Task<QList<QJsonObject>> fetchCarpetSalaries(QString dateFrom, QString dateTo, QString staffId);
    QList<QJsonObject> findDryCleaningForCarpetOrder(const QJsonObject &carpetOrder);

    // Steps of the operations above, public for the appliers and tests.
    // The online check of the shift operations: API reachable and a valid
    // token; on yes api() takes the repository's current token.
    QCoro::Task<bool> tryShiftOnline();
    QCoro::Task<void> applyWarehouseOptimistic(QJsonObject op);
    QJsonObject buildPendingCarpetOrder(const QString &opId, const QJsonObject &payload);
    QList<QJsonObject> cachedSalariesFiltered(const QString &dateFrom, const QString &dateTo, const QString &staffId);

private:
    // The repository's token into api(), or none.
    void copyToken();
    void bindAndCopyToken();
    RowList rows(const char *module, const char *collection);
    QJsonObject moduleMap(const char *module);
    // The picture paths of `paths` (product id -> path) laid over the
    // current product rows in one snapshot edit.
    QCoro::Task<void> applyPicturePaths(QHash<QString, QString> paths, SessionGate::Ticket ticket);

    // Expires when the service is destroyed; see Presence.
    std::shared_ptr<const bool> liveness = std::make_shared<const bool>(true);
    LocalDatabase &database;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<NetworkInfo> net;
    std::unique_ptr<AuthRepository> authRepo;
    std::unique_ptr<SyncRepository> syncRepo;
    const Clock *clk;
    ProductImageCache *pictures;
    QString configuredSite;
    QString configuredApi;
    qint64 lastOpId = 0;
    QStringList shiftNotices;
    std::optional<QString> pushRefusal;
};

} // namespace dorlemix
