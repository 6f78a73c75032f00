#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <memory>

namespace dorlemix {

class AuthRepository;
class NetworkInfo;
class SyncRepository;

// Synchronisation without the user: once when started and again on every
// change of the device's connections it pushes the outbox, pulls the
// company's modules, runs the deletion check and refreshes the profile. It
// never raises and never touches a screen; it leaves at most one warning in
// SyncRepository::backgroundSyncWarning for the shell to show.
class SyncService : public QObject {
    Q_OBJECT
public:
    // With a reachability checker of its own over the shared connectivity source.
    SyncService(AuthRepository &auth, SyncRepository &sync, QObject *parent = nullptr);
    SyncService(AuthRepository &auth, SyncRepository &sync, std::unique_ptr<NetworkInfo> network,
                QObject *parent = nullptr);
    ~SyncService() override;

    // Subscribes to connectivity changes (replacing an earlier subscription)
    // and starts one attempt at once.
    void start();
    // Ends the subscription; a run in progress finishes.
    void stop();
    // One attempt; skipped without a profile, while the API cannot be
    // reached. Asked for while another runs, it runs once more when that
    // one ends (the connection may have changed under it). Never fails.
    QCoro::Task<void> tryAutoSync();
    // tryAutoSync without waiting for it: for whoever saw the connection
    // come back.
    void requestAttempt();

    bool isRunning() const { return running; }
    bool isSubscribed() const { return static_cast<bool>(subscription); }
    NetworkInfo &network() { return *net; }
    AuthRepository &authRepository() { return auth; }
    SyncRepository &syncRepository() { return sync; }

Q_SIGNALS:
    // After every attempt, whether it ran or was skipped.
    void attemptFinished();

private:
    QCoro::Task<void> runAttempt();

    AuthRepository &auth;
    SyncRepository &sync;
    std::unique_ptr<NetworkInfo> net;
    QMetaObject::Connection subscription;
    bool running = false;
    // Asked for again while running: one more attempt follows.
    bool again = false;
};

// The process-wide slot of the one background service; none before the root
// view sets it. The slot does not own the service and forgets it when the
// service is destroyed.
SyncService *activeSyncService();
void setActiveSyncService(SyncService *service);

} // namespace dorlemix
