#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "core/session_gate.h"
#include "core/single_flight.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dorlemix {

class ApiClient;
class LegacyPreferences;
class LocalDatabase;
class NetworkInfo;

// "auth/login" answered without "ok": true. Kept apart from transport
// failures: the server has spoken, so no offline sign-in may stand in for it.
class LoginRefusedException : public PlainException {
public:
    using PlainException::PlainException;
};

// The signed-in state of the one user of the device: the access token, the
// company profile and what the device needs to sign the user in again
// without the server. One instance serves every sign-in and sign-out of the
// process.
class AuthRepository {
public:
    struct Options {
        LocalDatabase *db = nullptr;          // none: the process-wide database
        std::unique_ptr<ApiClient> api;       // none: a client of its own for the configured API
        std::unique_ptr<NetworkInfo> network; // none: over the shared connectivity source
        const Clock *clock = nullptr;         // none: the system clock
        // Empties the product picture folder at a purge; none: the process-wide picture cache.
        std::function<QCoro::Task<void>()> clearPictures;
        // Where an older version kept its session, emptied at sign-out;
        // none: the platform's preferences store of this application.
        std::shared_ptr<LegacyPreferences> legacyPreferences;
    };

    AuthRepository();
    explicit AuthRepository(Options options);
    ~AuthRepository();
    AuthRepository(const AuthRepository &) = delete;
    AuthRepository &operator=(const AuthRepository &) = delete;

    // Online when the API is reachable (a server that cannot be reached falls
    // back to the stored password hash), else offline.
    QCoro::Task<void> login(QString deviceId, QString email, QString password);
    // False for credentials that do not match the stored hash. When the
    // server can be reached it is asked first, and its refusal is raised:
    // a password it no longer takes must not open the device.
    QCoro::Task<bool> loginOffline(QString email, QString password);

    // One refresh at a time: callers that arrive while one runs wait for it
    // and answer from the token it stored. A refresh token goes to the
    // server once: after a request that may have reached it without an
    // answer, it is forgotten (the password is asked for instead).
    QCoro::Task<bool> refreshAccessToken();
    QCoro::Task<bool> ensureAccessToken();
    bool hasAccessToken() const { return token.has_value() && !token->isEmpty(); }

    QCoro::Task<bool> restoreSession();
    QCoro::Task<void> refreshBootstrap();
    QCoro::Task<void> patchBootstrapShift(QJsonObject shift);
    QCoro::Task<void> logout();
    QCoro::Task<void> reauthenticate(QString password);
    // Whether the password must be asked before synchronising. It refreshes
    // an expired token itself, through the same single flight: it joins a
    // refresh that is running, and a refresh asked for meanwhile joins it.
    QCoro::Task<bool> needsSyncReauth();
    QCoro::Task<bool> enterOfflineSession();
    QCoro::Task<bool> hasLocalSession();
    bool canLoginOffline() const;
    std::optional<QString> cachedLoginEmail() const;
    QCoro::Task<QString> getOrCreateDeviceId();

    const std::optional<QJsonObject> &bootstrap() const { return profile; }
    const std::optional<QString> &accessToken() const { return token; }
    ApiClient &api() { return *client; }
    NetworkInfo &network() { return *net; }
    LocalDatabase &database() { return db; }
    const Clock &clock() const { return *clk; }
    // Shared with the synchronisation repository: a sign-out ends the session
    // for every writer bound to it.
    SessionGate &sessionGate() { return gate; }
    bool isRefreshing() const { return refreshFlight.isRunning(); }

    // How one "auth/refresh" request ended.
    enum class RefreshOutcome {
        Refreshed,     // a new access token is stored
        Refused,       // the server answered no (or with no token)
        DeviceRefused, // the server answered no because of the device id
        NotSent,       // the request never left the device
        Spent,         // it may have reached the server, but no answer came:
                       // the refresh token is forgotten, never sent again
        SessionEnded,  // a sign-out came first; nothing was stored
    };

    // Steps of the operations above, public for tests.
    QCoro::Task<void> performOnlineLogin(QString deviceId, QString email, QString password);
    QCoro::Task<bool> tryRefreshToken();
    QCoro::Task<RefreshOutcome> postRefresh(QString refreshToken, QString deviceId);
    QCoro::Task<void> clearAccessTokenOnly();
    QCoro::Task<void> loadFromLocal();
    QCoro::Task<void> purgeLocalDeviceData();

private:
    // The profile as the server sent it, but with the device's own shift
    // while shift operations wait in the outbox: the server has not seen
    // them yet, and its view would lose an offline shift and its movements.
    QJsonObject keepingWaitingShift(QJsonObject fresh);
    // One "bootstrap" request at start-up: stored, refused with HTTP 401
    // (the caller may refresh and try once more), or anything else.
    enum class StartupFetch { Stored, Unauthorized, NotStored };
    QCoro::Task<StartupFetch> fetchStartupBootstrap(SessionGate::Ticket ticket);
    QCoro::Task<bool> refreshOnce(std::optional<QString> previous);
    QCoro::Task<void> forgetRefreshToken(SessionGate::Ticket ticket);
    bool holdsFreshToken() const;
    void setToken(std::optional<QString> value);

    LocalDatabase &db;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<NetworkInfo> net;
    const Clock *clk;
    std::function<QCoro::Task<void>()> clearPictures;
    std::shared_ptr<LegacyPreferences> legacyPreferences;

    std::optional<QJsonObject> profile;
    std::optional<QString> token;
    SingleFlight<bool> refreshFlight;
    SessionGate gate;
};

} // namespace dorlemix
