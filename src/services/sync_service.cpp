#include "services/sync_service.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"

#include <QJsonArray>
#include <QPointer>
#include <QStringList>

namespace dorlemix {

namespace {

QPointer<SyncService> &activeSlot()
{
    static QPointer<SyncService> slot;
    return slot;
}

// The profile's own list; an absent one pulls "core". A list is required:
// anything else fails the run before any request.
QStringList profileModules(const QJsonObject &profile)
{
    const QJsonValue listed = profile.value(QStringLiteral("sync_modules"));
    if (listed.isUndefined() || listed.isNull())
        return {QStringLiteral("core")};
    if (!listed.isArray())
        throw TypeError(QStringLiteral("\"sync_modules\" is not a list"));
    QStringList modules;
    for (const QJsonValue &entry : listed.toArray())
        modules.append(textForm(entry));
    return modules;
}

QString withoutExceptionPrefix(QString text)
{
    static const QString prefix = QStringLiteral("Exception: ");
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

} // namespace

SyncService *activeSyncService()
{
    return activeSlot().data();
}

void setActiveSyncService(SyncService *service)
{
    activeSlot() = service;
}

SyncService::SyncService(AuthRepository &auth, SyncRepository &sync, QObject *parent)
    : SyncService(auth, sync, nullptr, parent)
{
}

SyncService::SyncService(AuthRepository &authRepository, SyncRepository &syncRepository,
                         std::unique_ptr<NetworkInfo> network, QObject *parent)
    : QObject(parent),
      auth(authRepository),
      sync(syncRepository),
      net(network ? std::move(network) : std::make_unique<NetworkInfo>())
{
}

SyncService::~SyncService()
{
    stop();
}

void SyncService::start()
{
    stop();
    sync.bindAuth(auth);
    subscription = connect(net.get(), &NetworkInfo::connectivityChanged, this, [this]() { requestAttempt(); });
    requestAttempt();
}

void SyncService::stop()
{
    if (subscription)
        disconnect(subscription);
    subscription = QMetaObject::Connection();
    again = false;
}

void SyncService::requestAttempt()
{
    // Nobody waits for it; tryAutoSync catches everything itself.
    auto attempt = tryAutoSync();
    Q_UNUSED(attempt);
}

QCoro::Task<void> SyncService::tryAutoSync()
{
    // The flag is taken before the first wait, so a second event arriving
    // while this attempt checks the network cannot start a second run. It
    // is not lost either: the connection may have come back after this
    // attempt's probe failed, or gone while it pushed, so the attempt runs
    // once more when it ends.
    if (running) {
        again = true;
        Q_EMIT attemptFinished();
        co_return;
    }
    running = true;
    QPointer<SyncService> self(this);
    do {
        again = false;
        try {
            auto attempt = runAttempt();
            co_await attempt;
        } catch (...) {
            // A background run never raises; its outcome is the warning.
        }
        if (!self)
            co_return;
    } while (again);
    running = false;
    Q_EMIT attemptFinished();
}

QCoro::Task<void> SyncService::runAttempt()
{
    QPointer<SyncService> self(this);
    if (!auth.bootstrap())
        co_return;
    auto reaching = net->isApiReachable();
    const bool reachable = co_await reaching;
    if (!self || !reachable)
        co_return;
    auto ensuring = auth.ensureAccessToken();
    const bool tokenUsable = co_await ensuring;
    if (!self)
        co_return;
    if (!tokenUsable) {
        const int pending = sync.pendingCount();
        if (pending > 0)
            sync.backgroundSyncWarning =
                QStringLiteral("Не удалось отправить очередь (%1): требуется повторный вход").arg(pending);
        co_return;
    }

    try {
        sync.bindAuth(auth);
        const std::optional<QJsonObject> &profile = auth.bootstrap();
        const QStringList modules = profile ? profileModules(*profile) : QStringList{QStringLiteral("core")};
        auto syncing = sync.fullSync(modules);
        co_await syncing;
        if (!self)
            co_return;
        auto refreshing = auth.refreshBootstrap();
        co_await refreshing;
        if (!self)
            co_return;
        const int pending = sync.pendingCount();
        if (!sync.lastPushErrors.isEmpty() && pending > 0) {
            sync.backgroundSyncWarning = QStringLiteral("Часть операций не отправлена (%1 в очереди)").arg(pending);
        } else if (!sync.lastPullWarnings.isEmpty()) {
            sync.backgroundSyncWarning =
                QStringLiteral("Синхронизация частичная: ") + sync.lastPullWarnings.join(QStringLiteral("; "));
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const int pending = sync.pendingCount();
        if (pending > 0)
            sync.backgroundSyncWarning = QStringLiteral("Фоновая синхронизация не удалась. В очереди: %1. ").arg(pending)
                + withoutExceptionPrefix(errorText(error));
    }
}

} // namespace dorlemix
