#include "data/repositories/auth_repository.h"

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "core/utils/bootstrap_profile.h"
#include "core/utils/jwt.h"
#include "core/utils/offline_password.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "data/remote/api_client.h"
#include "data/remote/api_reply.h"

namespace dorlemix {

namespace {

const QString DeviceName = QStringLiteral("Windows");

// A reply field as text, none when absent or null.
std::optional<QString> optionalText(const QJsonObject &reply, const char *key)
{
    const QJsonValue v = reply.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    return textForm(v);
}

QString normalizeEmail(const QString &email) { return email.trimmed().toLower(); }

// The server could not be reached at all: only then may the stored password
// hash stand in for it.
bool serverUnreachable(const std::exception &error)
{
    return dynamic_cast<const NetworkException *>(&error) != nullptr
        || dynamic_cast<const TimeoutException *>(&error) != nullptr;
}

// The server looked at the credentials and said no.
bool serverRefused(const std::exception &error)
{
    if (dynamic_cast<const LoginRefusedException *>(&error))
        return true;
    if (const auto *api = dynamic_cast<const ApiException *>(&error))
        return api->statusCode() >= 400 && api->statusCode() < 500;
    return false;
}

// A refusal that names the device (its id is unknown to the server or
// bound to another account): the same refresh token may be offered once
// more without a device id. Any other refusal stands.
bool refusesTheDevice(const QJsonObject &reply)
{
    for (const char *key : {"error", "message", "code"}) {
        const QJsonValue v = reply.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            continue;
        const QString text = textForm(v);
        if (text.contains(QLatin1String("device"), Qt::CaseInsensitive)
            || text.contains(QStringLiteral("устройств"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QCoro::Task<void> clearSharedPictureCache()
{
    auto clearing = ProductImageCache::instance().clearAll();
    co_await clearing;
}

} // namespace

AuthRepository::AuthRepository()
    : AuthRepository(Options{})
{
}

AuthRepository::AuthRepository(Options options)
    : db(options.db ? *options.db : LocalDatabase::instance())
    , client(options.api ? std::move(options.api) : std::make_unique<ApiClient>())
    , net(options.network ? std::move(options.network) : std::make_unique<NetworkInfo>())
    , clk(options.clock ? options.clock : &Clock::system())
    , clearPictures(options.clearPictures ? std::move(options.clearPictures) : std::function<QCoro::Task<void>()>(clearSharedPictureCache))
    , legacyPreferences(std::move(options.legacyPreferences))
{
}

AuthRepository::~AuthRepository() = default;

void AuthRepository::setToken(std::optional<QString> value)
{
    token = std::move(value);
    client->setAccessToken(token);
}

bool AuthRepository::holdsFreshToken() const
{
    return hasAccessToken() && !isJwtExpired(*token, *clk);
}

// --- sign-in

QCoro::Task<void> AuthRepository::login(QString deviceId, QString email, QString password)
{
    const QString e = normalizeEmail(email);
    const bool reachable = co_await net->isApiReachable();
    if (reachable) {
        std::exception_ptr unreachable;
        try {
            co_await performOnlineLogin(deviceId, e, password);
            co_return;
        } catch (const ApiException &error) {
            throw PlainException(error.message());
        } catch (const std::exception &error) {
            // A refusal is the server's answer and stands; only a server that
            // could not be reached lets the stored hash decide.
            if (!serverUnreachable(error))
                throw;
            unreachable = std::current_exception();
        }
        const bool offline = co_await loginOffline(e, password);
        if (offline)
            co_return;
        std::rethrow_exception(unreachable);
    }

    const bool offline = co_await loginOffline(e, password);
    if (offline)
        co_return;
    if (db.isOfflineReady())
        throw PlainException(QStringLiteral("Неверный email или пароль"));
    throw PlainException(QStringLiteral(
        "Первый вход возможен только при наличии интернета. После синхронизации оффлайн-вход будет доступен."));
}

QCoro::Task<void> AuthRepository::performOnlineLogin(QString deviceId, QString email, QString password)
{
    const QString e = normalizeEmail(email);
    const std::optional<QString> storedEmail = db.offlineEmail();
    const std::optional<QString> storedCompany = bootstrapCompanyId(db.getBootstrap());

    QJsonObject body;
    body.insert(QStringLiteral("email"), e);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("device_id"), deviceId);
    body.insert(QStringLiteral("device_name"), DeviceName);
    auto request = client->postJson(QStringLiteral("auth/login"), body);
    const QJsonObject reply = co_await request;
    if (!replyIsOk(reply))
        throw LoginRefusedException(replyMessage(reply, QStringLiteral("Ошибка входа")));

    const QJsonObject newProfile = normalizeBootstrapPayload(reply);
    // A reply without a profile is no session: the device keeps the one it
    // has, untouched, and the token in memory stays the stored one.
    if (newProfile.isEmpty())
        throw PlainException(QStringLiteral("Сервер не вернул профиль компании. Обновите API на хостинге."));
    const std::optional<QString> newCompany = bootstrapCompanyId(newProfile);

    // An e-mail moved from an older version may be stored as it was typed:
    // compare both sides normalised, or the same user would lose the outbox.
    const QString previousEmail = storedEmail ? normalizeEmail(*storedEmail) : QString();
    const bool otherUser = !previousEmail.isEmpty() && previousEmail != e;
    const bool otherCompany = storedCompany && newCompany && *storedCompany != *newCompany;
    if (otherUser || otherCompany)
        co_await purgeLocalDeviceData();

    const std::optional<QString> newToken = optionalText(reply, "access_token");
    // The same account's queue survives a sign-in, and with it its shift.
    const QJsonObject kept = otherUser || otherCompany ? newProfile : keepingWaitingShift(newProfile);
    profile = kept;
    co_await db.tokenStore().saveTokens(newToken.value_or(QString()), optionalText(reply, "refresh_token"));
    token = newToken;
    co_await db.tokenStore().savePasswordHash(offlinePasswordHash(e, password));
    co_await db.saveOfflineEmail(e);
    co_await db.saveBootstrap(kept);
    co_await db.saveDeviceId(deviceId);
    client->setAccessToken(token);
    co_await refreshBootstrap();
}

QCoro::Task<bool> AuthRepository::loginOffline(QString email, QString password)
{
    const QString e = normalizeEmail(email);
    const std::optional<QString> storedEmail = db.offlineEmail();
    const std::optional<QString> storedHash = co_await db.tokenStore().readPasswordHash();
    if (!storedEmail || !storedHash)
        co_return false;
    if (normalizeEmail(*storedEmail) != e)
        co_return false;
    if (!verifyOfflinePassword(e, password, *storedHash))
        co_return false;
    if (!db.isOfflineReady() || !db.getBootstrap())
        co_return false;

    const bool reachable = co_await net->isApiReachable();
    if (reachable) {
        const QString deviceId = co_await db.getOrCreateDeviceId();
        std::exception_ptr refusal;
        try {
            co_await performOnlineLogin(deviceId, e, password);
            co_return true;
        } catch (const std::exception &error) {
            // A password the server no longer takes must not keep working
            // offline on a device that can reach the server.
            if (serverRefused(error))
                refusal = std::current_exception();
        } catch (...) {
        }
        if (refusal) {
            try {
                std::rethrow_exception(refusal);
            } catch (const ApiException &error) {
                throw PlainException(error.message());
            }
        }
    }

    co_await loadFromLocal();
    if (offlinePasswordHash(e, password) != *storedHash)
        co_await db.tokenStore().savePasswordHash(offlinePasswordHash(e, password));
    co_return true;
}

QCoro::Task<void> AuthRepository::loadFromLocal()
{
    const std::optional<QString> stored = co_await db.tokenStore().readAccessToken();
    setToken(stored);
    profile = db.getBootstrap();
}

// --- tokens

QCoro::Task<bool> AuthRepository::refreshAccessToken()
{
    co_await loadFromLocal();
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        co_return false;

    if (refreshFlight.isRunning()) {
        // Another caller is refreshing: wait for it, then judge the token it left.
        try {
            auto join = refreshFlight.run([]() -> QCoro::Task<bool> { co_return false; });
            co_await join;
        } catch (...) {
        }
        co_await loadFromLocal();
        co_return holdsFreshToken();
    }

    const std::optional<QString> refused = token;
    auto flight = refreshFlight.run([this, refused]() { return refreshOnce(refused); });
    const bool refreshed = co_await flight;
    co_return refreshed;
}

QCoro::Task<bool> AuthRepository::refreshOnce(std::optional<QString> previous)
{
    const bool refreshed = co_await tryRefreshToken();
    if (refreshed)
        co_return true;
    // Someone may have stored a new token meanwhile (a sign-in). The token
    // held when the refresh began does not count, however far its "exp":
    // the server may have refused it already (revoked, password changed).
    co_await loadFromLocal();
    if (holdsFreshToken() && token != previous)
        co_return true;
    co_await clearAccessTokenOnly();
    co_return false;
}

QCoro::Task<bool> AuthRepository::tryRefreshToken()
{
    const std::optional<QString> refreshToken = co_await db.tokenStore().readRefreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        co_return false;
    const QString deviceId = co_await db.getOrCreateDeviceId();
    RefreshOutcome outcome = co_await postRefresh(*refreshToken, deviceId);
    // Once more without the device id only when the server itself said the
    // device was the trouble: after any other answer, or none, the token
    // may be used up, and a second sending could end the whole session.
    if (outcome == RefreshOutcome::DeviceRefused)
        outcome = co_await postRefresh(*refreshToken, QString());
    co_return outcome == RefreshOutcome::Refreshed;
}

QCoro::Task<AuthRepository::RefreshOutcome> AuthRepository::postRefresh(QString refreshToken, QString deviceId)
{
    const SessionGate::Ticket ticket = gate.ticket();
    QJsonObject body;
    body.insert(QStringLiteral("refresh_token"), refreshToken);
    body.insert(QStringLiteral("device_id"), deviceId);
    QJsonObject reply;
    bool answered = false;
    bool sent = true;
    try {
        auto request = client->postJson(QStringLiteral("auth/refresh"), body);
        reply = co_await request;
        answered = true;
    } catch (const ApiException &error) {
        // A JSON answer is the server's word; an HTML page may come from
        // anything on the way, after the server has done its part.
        if (error.body()) {
            reply = *error.body();
            answered = true;
        }
    } catch (const NetworkException &error) {
        sent = error.mayHaveArrived();
    } catch (const TimeoutException &error) {
        sent = error.mayHaveArrived();
    } catch (...) {
    }
    if (!sent)
        co_return RefreshOutcome::NotSent;
    if (!answered) {
        co_await forgetRefreshToken(ticket);
        co_return RefreshOutcome::Spent;
    }
    if (!replyIsOk(reply))
        co_return refusesTheDevice(reply) ? RefreshOutcome::DeviceRefused : RefreshOutcome::Refused;

    // Tokens of a session that ended while the request was out must not
    // come back after the purge.
    auto lease = gate.beginWrite(ticket);
    if (!lease)
        co_return RefreshOutcome::SessionEnded;
    setToken(optionalText(reply, "access_token"));
    co_await db.tokenStore().saveTokens(token.value_or(QString()), optionalText(reply, "refresh_token"));
    if (!deviceId.isEmpty())
        co_await db.saveDeviceId(deviceId);
    client->setAccessToken(token);
    co_return hasAccessToken() ? RefreshOutcome::Refreshed : RefreshOutcome::Refused;
}

QCoro::Task<void> AuthRepository::forgetRefreshToken(SessionGate::Ticket ticket)
{
    auto lease = gate.beginWrite(ticket);
    if (!lease)
        co_return;
    // The access token stays as it is; only the refresh token is emptied.
    const std::optional<QString> access = co_await db.tokenStore().readAccessToken();
    co_await db.tokenStore().saveTokens(access.value_or(QString()), QString());
}

QCoro::Task<void> AuthRepository::clearAccessTokenOnly()
{
    setToken(std::nullopt);
    co_await db.tokenStore().clearAccessToken();
}

QCoro::Task<bool> AuthRepository::ensureAccessToken()
{
    co_await loadFromLocal();
    if (holdsFreshToken())
        co_return true;
    const bool reachable = co_await net->isApiReachable();
    if (reachable) {
        const bool refreshed = co_await refreshAccessToken();
        co_return refreshed;
    }
    // Offline work goes on with whatever token is held.
    co_return hasAccessToken();
}

// --- session

QCoro::Task<bool> AuthRepository::restoreSession()
{
    if (!db.getBootstrap())
        co_return false;
    co_await loadFromLocal();

    const bool reachable = co_await net->isApiReachable();
    if (reachable && hasAccessToken()) {
        const SessionGate::Ticket ticket = gate.ticket();
        auto first = fetchStartupBootstrap(ticket);
        StartupFetch outcome = co_await first;
        if (outcome == StartupFetch::Unauthorized) {
            const bool refreshed = co_await refreshAccessToken();
            if (refreshed) {
                auto retry = fetchStartupBootstrap(ticket);
                outcome = co_await retry;
            }
        }
        if (outcome == StartupFetch::Stored)
            co_return true;
    }
    co_return profile.has_value() && db.isOfflineReady();
}

QCoro::Task<AuthRepository::StartupFetch> AuthRepository::fetchStartupBootstrap(SessionGate::Ticket ticket)
{
    try {
        auto request = client->getJson(QStringLiteral("bootstrap"));
        const QJsonObject reply = co_await request;
        if (replyIsOk(reply)) {
            if (auto lease = gate.beginWrite(ticket)) {
                profile = keepingWaitingShift(normalizeBootstrapPayload(reply));
                co_await db.saveBootstrap(*profile);
                co_return StartupFetch::Stored;
            }
        }
    } catch (const ApiException &error) {
        if (error.statusCode() == 401)
            co_return StartupFetch::Unauthorized;
    } catch (...) {
        // Start-up falls back to the stored readiness whatever went wrong.
    }
    co_return StartupFetch::NotStored;
}

QCoro::Task<void> AuthRepository::refreshBootstrap()
{
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        co_return;
    const bool haveToken = co_await ensureAccessToken();
    if (!haveToken)
        co_return;

    const SessionGate::Ticket ticket = gate.ticket();
    QJsonObject reply;
    bool unauthorized = false;
    try {
        auto request = client->getJson(QStringLiteral("bootstrap"));
        reply = co_await request;
    } catch (const ApiException &error) {
        if (error.statusCode() != 401)
            co_return;
        unauthorized = true;
    }
    if (unauthorized) {
        co_await refreshAccessToken();
        co_return;
    }
    if (!replyIsOk(reply))
        co_return;
    auto lease = gate.beginWrite(ticket);
    if (!lease)
        co_return;
    profile = keepingWaitingShift(normalizeBootstrapPayload(reply));
    co_await db.saveBootstrap(*profile);
}

QJsonObject AuthRepository::keepingWaitingShift(QJsonObject fresh)
{
    bool waiting = false;
    for (const SyncOperation &op : db.getPendingSyncOps())
        waiting = waiting || op.module == QLatin1String("shift");
    if (!waiting)
        return fresh;
    const std::optional<QJsonObject> stored = profile ? profile : db.getBootstrap();
    const QJsonValue shift = stored ? stored->value(QLatin1String("shift")) : QJsonValue();
    if (shift.isUndefined())
        fresh.remove(QStringLiteral("shift"));
    else
        fresh.insert(QStringLiteral("shift"), shift);
    return fresh;
}

QCoro::Task<void> AuthRepository::patchBootstrapShift(QJsonObject shift)
{
    if (!profile)
        profile = db.getBootstrap();
    if (!profile)
        co_return;
    QJsonObject next = *profile;
    next.insert(QStringLiteral("shift"), shift);
    profile = next;
    co_await db.saveBootstrap(next);
}

QCoro::Task<void> AuthRepository::logout()
{
    // From here on nothing of this session may be written: requests still
    // out are answered into the void, writes under way finish first.
    co_await gate.endSession();

    const bool reachable = co_await net->isApiReachable();
    if (reachable) {
        try {
            const std::optional<QString> refreshToken = co_await db.tokenStore().readRefreshToken();
            if (refreshToken && !refreshToken->isEmpty()) {
                QJsonObject body;
                body.insert(QStringLiteral("refresh_token"), *refreshToken);
                auto request = client->postJson(QStringLiteral("auth/logout"), body);
                co_await request;
            }
        } catch (...) {
        }
    }
    setToken(std::nullopt);
    profile.reset();
    co_await purgeLocalDeviceData();
    if (legacyPreferences) {
        auto clearing = LocalDatabase::clearLegacyPreferences(*legacyPreferences);
        co_await clearing;
    } else {
        auto clearing = LocalDatabase::clearLegacyPreferences();
        co_await clearing;
    }
}

QCoro::Task<void> AuthRepository::purgeLocalDeviceData()
{
    co_await gate.endSession();
    co_await db.clearAll();
    auto pictures = clearPictures();
    co_await pictures;
}

QCoro::Task<void> AuthRepository::reauthenticate(QString password)
{
    const std::optional<QString> email = db.offlineEmail();
    if (!email || email->isEmpty())
        throw ReauthRequiredException(QStringLiteral("Сначала войдите с email и паролем при включённом интернете"));
    const std::optional<QString> hash = co_await db.tokenStore().readPasswordHash();
    if (hash && !verifyOfflinePassword(*email, password, *hash))
        throw PlainException(QStringLiteral("Неверный пароль"));
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        throw PlainException(QStringLiteral("Нет сети"));
    const QString deviceId = co_await db.getOrCreateDeviceId();
    co_await performOnlineLogin(deviceId, *email, password);
}

QCoro::Task<bool> AuthRepository::needsSyncReauth()
{
    const bool reachable = co_await net->isApiReachable();
    if (!reachable)
        co_return false;
    co_await loadFromLocal();
    if (holdsFreshToken())
        co_return false;
    if (refreshFlight.isRunning()) {
        // The refresh under way decides; a second request would send its
        // refresh token again.
        try {
            auto join = refreshFlight.run([]() -> QCoro::Task<bool> { co_return false; });
            co_await join;
        } catch (...) {
        }
        co_await loadFromLocal();
        co_return !holdsFreshToken();
    }
    // A direct attempt that keeps the token when it fails, but still the
    // one flight that other callers join.
    auto flight = refreshFlight.run([this]() { return tryRefreshToken(); });
    const bool refreshed = co_await flight;
    co_return !refreshed;
}

QCoro::Task<bool> AuthRepository::enterOfflineSession()
{
    if (!canLoginOffline())
        co_return false;
    co_await loadFromLocal();
    co_return profile.has_value();
}

bool AuthRepository::canLoginOffline() const
{
    return db.offlineEmail().has_value() && db.isOfflineReady() && db.getBootstrap().has_value();
}

QCoro::Task<bool> AuthRepository::hasLocalSession()
{
    const std::optional<QString> stored = co_await db.tokenStore().readAccessToken();
    co_return stored && !stored->isEmpty() && db.getBootstrap().has_value();
}

std::optional<QString> AuthRepository::cachedLoginEmail() const { return db.offlineEmail(); }

QCoro::Task<QString> AuthRepository::getOrCreateDeviceId()
{
    const QString id = co_await db.getOrCreateDeviceId();
    co_return id;
}

} // namespace dorlemix
