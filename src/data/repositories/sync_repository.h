#pragma once

#include "core/async_mutex.h"
#include "core/errors.h"
#include "core/session_gate.h"
#include "data/remote/api_client.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace dorlemix {

class AuthRepository;
class LocalDatabase;
class NetworkInfo;
struct SyncOperation;

// A push whose reply held only per-operation errors: nothing was applied.
// The errors are in SyncRepository::lastPushErrors.
class PushRejectedException : public PlainException {
public:
    using PlainException::PlainException;
};

// A synchronisation step that outlived the sign-in it belonged to; nothing
// of its reply was stored.
class SessionEndedException : public PlainException {
public:
    using PlainException::PlainException;
};

// The three steps of a synchronisation: push the outbox ("sync/push"), pull
// the company's modules ("sync/pull"), and the deletion check
// ("sync/deleted_check"). Every step runs alone on one first-in-first-out
// chain, so background synchronisation, a manual one and the pushes of the
// screens interleave step by step, never inside a step.
class SyncRepository {
public:
    struct Options {
        LocalDatabase *db = nullptr;          // none: the process-wide database
        std::unique_ptr<ApiClient> api;       // none: a client of its own for the configured API
        std::unique_ptr<NetworkInfo> network; // none: over the shared connectivity source
    };

    SyncRepository();
    explicit SyncRepository(Options options);
    ~SyncRepository();
    SyncRepository(const SyncRepository &) = delete;
    SyncRepository &operator=(const SyncRepository &) = delete;

    // Binds the authentication repository and copies its token.
    void bindAuth(AuthRepository &auth);

    // Runs on the chain before every push, once the server is reachable and
    // the token checked: it may settle or drop queued operations and answers
    // the ids of those that must not be sent this time.
    using BeforePush = std::function<QCoro::Task<QSet<QString>>()>;
    void setBeforePush(BeforePush settle) { beforePush = std::move(settle); }

    // Push, pull, deletion check: each step queues on the chain on its own.
    // A push that the server answered with errors only does not end the run.
    QCoro::Task<QJsonObject> fullSync(QStringList modules);
    QCoro::Task<int> pushPending();
    QCoro::Task<QJsonObject> pull(QStringList modules);
    QCoro::Task<int> syncDeletions(QStringList modules);

    // Runs the job alone on the chain, after every job queued before it.
    template <typename T>
    QCoro::Task<T> runExclusive(std::function<QCoro::Task<T>()> job)
    {
        return chain.run<T>(std::move(job));
    }

    void clearBackgroundSyncWarning() { backgroundSyncWarning.reset(); }
    int pendingCount() const;

    ApiClient &api() { return *client; }
    NetworkInfo &network() { return *net; }
    AuthRepository *authRepository() const { return auth; }
    bool isBusy() const { return chain.isLocked(); }

    // Results of the last run, read by the shell and background synchronisation.
    int lastDeletedCount = 0;
    int lastPrunedCount = 0;
    QStringList lastPullWarnings;
    QStringList lastPushErrors;
    std::optional<QString> backgroundSyncWarning;

private:
    QCoro::Task<int> pushStep(SessionGate::Ticket ticket);
    // `writeHeld`: false when the caller writes the snapshot held back by
    // the merges itself (saveHeld).
    QCoro::Task<QJsonObject> pullStep(QStringList modules, SessionGate::Ticket ticket, bool writeHeld = true);
    QCoro::Task<void> saveHeld(SessionGate::Ticket ticket);
    // `compact`: false when the caller compacts the stored texts itself.
    QCoro::Task<int> deletionStep(QStringList modules, SessionGate::Ticket ticket, bool compact = true);
    QCoro::Task<void> compactionStep(SessionGate::Ticket ticket);

    // The pending operations, settled by the hook and without those it holds back.
    QCoro::Task<QList<SyncOperation>> opsToSend(SessionGate::Ticket ticket);
    QCoro::Task<int> pushPendingOnce(QList<SyncOperation> ops, SessionGate::Ticket ticket);
    // One "sync/pull" up to its reply's bytes; fetchModule decodes them.
    QCoro::Task<ApiClient::Received> pullModule(QString module, SessionGate::Ticket ticket);
    // One module's request, then its merge. A refusal or failure becomes
    // the module's warning; a 401 is handed back instead when the caller
    // may still refresh the token. The merge holds the snapshot's text back
    // for the end of the pull.
    struct ModulePull {
        std::optional<QJsonObject> reply; // an answer whose "ok" is true
        bool merged = false;
        bool unauthorized = false;
        QString warning;
    };
    // `asked`: the module's request when it was sent ahead (none: sent now).
    QCoro::Task<ModulePull> fetchModule(QString module, SessionGate::Ticket ticket, bool reportUnauthorized,
                                        std::optional<QCoro::Task<ApiClient::Received>> asked);
    QCoro::Task<ModulePull> mergeModule(QString module, ModulePull fetched, SessionGate::Ticket ticket);
    // Every module in turn, each asked for while the one before merges.
    QCoro::Task<ModulePull> fetchWithRenewal(QString module, SessionGate::Ticket ticket,
                                             std::optional<QCoro::Task<ApiClient::Received>> asked);
    QCoro::Task<void> pullModules(QStringList modules, SessionGate::Ticket ticket, QStringList &warnings, bool &anyMerged);
    QCoro::Task<int> deletionRound(QJsonObject ids, SessionGate::Ticket ticket, bool compact);
    QCoro::Task<void> requireAuth(SessionGate::Ticket ticket);
    // After the server refused the access token: one refresh, and the new
    // token handed to the client; a failed refresh asks for the password.
    QCoro::Task<void> renewRefusedToken(SessionGate::Ticket ticket);

    SessionGate::Ticket currentTicket() const;
    void ensureSession(SessionGate::Ticket ticket) const;
    SessionGate::Lease writeLease(SessionGate::Ticket ticket);
    QJsonObject snapshotOrEmpty() const;

    LocalDatabase &db;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<NetworkInfo> net;
    AuthRepository *auth = nullptr;
    BeforePush beforePush;
    AsyncMutex chain;
};

} // namespace dorlemix
