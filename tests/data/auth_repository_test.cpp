#include "data/repository_fixture.h"

#include "core/utils/bootstrap_profile.h"

#include "core/utils/jwt.h"
#include "core/utils/offline_password.h"

#include <QTcpServer>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class AuthRepositoryTest : public RepositoryTest {
protected:
    std::optional<QString> storedAccess() { return syncWait(db->tokenStore().readAccessToken()); }
    std::optional<QString> storedRefresh() { return syncWait(db->tokenStore().readRefreshToken()); }
    std::optional<QString> storedHash() { return syncWait(db->tokenStore().readPasswordHash()); }
};

} // namespace

TEST_F(AuthRepositoryTest, OnlineSignInStoresTheSessionNormalised)
{
    syncWait(auth->login("dev-1", "  Anna@Firm.RU ", Password));

    const RecordedRequest login = server.requestsFor("auth/login").front();
    EXPECT_EQ(login.json().value("email"), "anna@firm.ru");
    EXPECT_EQ(login.json().value("password"), Password);
    EXPECT_EQ(login.json().value("device_id"), "dev-1");
    EXPECT_EQ(login.json().value("device_name"), "Windows");

    EXPECT_TRUE(auth->hasAccessToken());
    EXPECT_EQ(storedAccess(), auth->accessToken());
    EXPECT_TRUE(storedRefresh().has_value());
    EXPECT_EQ(storedHash(), offlinePasswordHash(Email, Password));
    EXPECT_EQ(db->offlineEmail(), QString(Email));
    EXPECT_EQ(syncWait(db->getOrCreateDeviceId()), "dev-1");
    ASSERT_TRUE(db->getBootstrap());
    EXPECT_EQ(db->getBootstrap()->value("company").toObject().value("id").toInt(), 7);
    EXPECT_FALSE(db->getBootstrap()->contains("access_token"));
    EXPECT_EQ(auth->bootstrap(), db->getBootstrap());
    EXPECT_EQ(auth->api().accessToken(), auth->accessToken());
    // The profile is fetched once more with the new token.
    ASSERT_EQ(server.countRoute("bootstrap"), 1);
    EXPECT_EQ(server.requestsFor("bootstrap").front().header("Authorization"), "Bearer " + auth->accessToken()->toUtf8());
    EXPECT_TRUE(syncWait(auth->hasLocalSession()));
    // Not synchronised yet: no offline sign-in.
    EXPECT_FALSE(auth->canLoginOffline());
}

TEST_F(AuthRepositoryTest, ARefusalFromAReachableServerIsFinalWhateverTheStoredHash)
{
    signIn();
    markSynchronised();
    ASSERT_TRUE(auth->canLoginOffline());
    // The password is changed on the platform (or the account revoked).
    platform.setPassword(Email, "New password");

    for (const auto style : {FakePlatform::LoginRefusal::Http401, FakePlatform::LoginRefusal::OkFalse}) {
        SCOPED_TRACE(style == FakePlatform::LoginRefusal::Http401 ? "HTTP 401" : "ok false");
        platform.loginRefusal = style;
        restart();
        EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, Password)), "Exception: Неверный email или пароль");
        EXPECT_FALSE(auth->bootstrap().has_value());
        EXPECT_FALSE(auth->hasAccessToken());
        // The offline path asks the server too when it can, and takes its word.
        EXPECT_EQ(failureOf<PlainException>(auth->loginOffline(Email, Password)), "Exception: Неверный email или пароль");
        EXPECT_FALSE(auth->bootstrap().has_value());
    }

    // The new password works, and the same user keeps the device's data.
    syncWait(auth->login("dev-1", Email, "New password"));
    EXPECT_TRUE(auth->hasAccessToken());
    EXPECT_TRUE(db->isOfflineReady());
}

TEST_F(AuthRepositoryTest, AServerThatCannotBeReachedLetsTheStoredHashDecide)
{
    signIn();
    markSynchronised();
    const auto loginsBefore = server.countRoute("auth/login");

    // The connection drops: the right password signs in offline.
    restart();
    platform.injectFault("auth/login", FakePlatform::Fault::Drop);
    platform.injectFault("auth/login", FakePlatform::Fault::Drop); // loginOffline tries the server too
    syncWait(auth->login("dev-1", Email, Password));
    EXPECT_TRUE(auth->bootstrap().has_value());
    EXPECT_TRUE(auth->hasAccessToken());

    // A wrong password gets the transport failure itself.
    restart();
    platform.injectFault("auth/login", FakePlatform::Fault::Drop);
    EXPECT_TRUE(failureOf<NetworkException>(auth->login("dev-1", Email, "wrong")).contains("Connection closed"));
    EXPECT_FALSE(auth->bootstrap().has_value());

    // A reply that never comes within the deadline counts as unreachable too.
    restart();
    auth->api().setTimeoutOverride(50ms);
    platform.faultDelay = 300ms;
    platform.injectFault("auth/login", FakePlatform::Fault::Delay);
    platform.injectFault("auth/login", FakePlatform::Fault::Delay);
    syncWait(auth->login("dev-1", Email, Password));
    EXPECT_TRUE(auth->bootstrap().has_value());
    EXPECT_GT(server.countRoute("auth/login"), loginsBefore);

    // A server error is shown as such, without the offline fallback.
    restart();
    platform.injectFault("auth/login", FakePlatform::Fault::Http500);
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, Password)), "Exception: Internal Server Error");
    EXPECT_FALSE(auth->bootstrap().has_value());
    spinFor(350ms); // the late replies above land in closed sockets
}

TEST_F(AuthRepositoryTest, OfflineSignInChecksTheStoredHash)
{
    goOffline();
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, Password)),
              "Exception: Первый вход возможен только при наличии интернета. После синхронизации оффлайн-вход будет доступен.");

    restart();
    connectivity.setKinds({ConnectionKind::Wifi});
    server.onRoute("health", FakeReply::json({{"ok", true}}));
    signIn();
    markSynchronised();

    restart();
    goOffline();
    const int requests = int(server.requests().size());
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, "wrong")), "Exception: Неверный email или пароль");
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", "boris@firm.ru", Password)), "Exception: Неверный email или пароль");
    syncWait(auth->login("dev-1", " ANNA@firm.ru", Password));
    EXPECT_TRUE(auth->bootstrap().has_value());
    // No request but the probes.
    for (qsizetype i = requests; i < server.requests().size(); ++i) {
        const QString route = server.requests().at(i).route;
        EXPECT_TRUE(route.isEmpty() || route == "health") << route.toStdString();
    }
}

TEST_F(AuthRepositoryTest, OfflineSignInUpgradesALegacyHash)
{
    signIn();
    markSynchronised();
    syncWait(db->tokenStore().savePasswordHash(offlinePasswordHashV1(Email, Password)));
    restart();
    goOffline();
    EXPECT_TRUE(syncWait(auth->loginOffline(Email, Password)));
    EXPECT_EQ(storedHash(), offlinePasswordHash(Email, Password));
    EXPECT_FALSE(syncWait(auth->loginOffline(Email, "Secret 2")));
}

TEST_F(AuthRepositoryTest, SignInAsAnotherUserOrCompanyPurgesButTheSameUserKeepsTheOutbox)
{
    // An older version stored the e-mail as it was typed.
    closeDevice();
    QDir(filePath("documents")).removeRecursively();
    preferences->values.insert("offline_auth_email", " Anna@Firm.RU");
    preferences->values.insert("offline_session_ready", true);
    openDevice();
    ASSERT_EQ(db->offlineEmail(), QString(" Anna@Firm.RU"));
    syncWait(db->enqueueSync(operation("op-1", "crm_dry_cleaning", "update_order", {{"order_id", 100}})));

    signIn();
    EXPECT_EQ(db->pendingSyncCount(), 1) << "the same user lost the unsent outbox";
    EXPECT_EQ(picturePurges, 0);

    // Another user of the same device: the previous user's data goes.
    platform.addAccount("boris@firm.ru", "pw");
    syncWait(auth->login("dev-1", "boris@firm.ru", "pw"));
    EXPECT_EQ(db->pendingSyncCount(), 0);
    EXPECT_EQ(picturePurges, 1);

    // The same user, but the account now belongs to another company.
    syncWait(db->enqueueSync(operation("op-2", "crm_dry_cleaning", "update_order", {{"order_id", 100}})));
    platform.setCompany("c-8", "Другая");
    syncWait(auth->login("dev-1", "boris@firm.ru", "pw"));
    EXPECT_EQ(db->pendingSyncCount(), 0);
    EXPECT_EQ(picturePurges, 2);
    EXPECT_EQ(bootstrapCompanyId(db->getBootstrap()), "c-8");
}

TEST_F(AuthRepositoryTest, ConcurrentRefreshesSendOneRequest)
{
    signIn();
    clock.advance(2h); // the access token has expired
    ASSERT_TRUE(isJwtExpired(*auth->accessToken(), clock));
    const QString oldRefresh = *storedRefresh();

    auto first = auth->refreshAccessToken();
    auto second = auth->refreshAccessToken();
    auto third = auth->ensureAccessToken();
    EXPECT_TRUE(syncWait(std::move(first)));
    EXPECT_TRUE(syncWait(std::move(second)));
    EXPECT_TRUE(syncWait(std::move(third)));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
    EXPECT_FALSE(isJwtExpired(*auth->accessToken(), clock));
    EXPECT_NE(storedRefresh(), oldRefresh); // rotated
    EXPECT_EQ(auth->api().accessToken(), auth->accessToken());
    EXPECT_FALSE(auth->isRefreshing());

    // A fresh token needs no request.
    EXPECT_TRUE(syncWait(auth->ensureAccessToken()));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
}

TEST_F(AuthRepositoryTest, ARefreshRetriesOnceWithoutTheDeviceIdAndAFailedOneDropsTheAccessToken)
{
    signIn();
    markSynchronised();
    clock.advance(2h);

    // The server refuses the device, and takes the same token without it.
    server.scriptRoute("auth/refresh",
                       FakeReply::json(QJsonObject{{"ok", false}, {"error", "device_mismatch"}}, 403));
    EXPECT_TRUE(syncWait(auth->refreshAccessToken()));
    const auto refreshes = server.requestsFor("auth/refresh");
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(refreshes[0].json().value("device_id"), "dev-1");
    EXPECT_EQ(refreshes[1].json().value("device_id"), "");
    EXPECT_EQ(syncWait(db->getOrCreateDeviceId()), "dev-1");

    // The platform ends every session: the refresh fails for good.
    platform.revokeSessions();
    clock.advance(2h);
    EXPECT_FALSE(syncWait(auth->refreshAccessToken()));
    EXPECT_FALSE(auth->hasAccessToken());
    EXPECT_FALSE(storedAccess().has_value());
    EXPECT_TRUE(storedRefresh().has_value());
    EXPECT_FALSE(syncWait(auth->hasLocalSession()));
    EXPECT_TRUE(auth->canLoginOffline());
    EXPECT_FALSE(syncWait(auth->ensureAccessToken()));
}

TEST_F(AuthRepositoryTest, RestoreSessionAtStartUp)
{
    EXPECT_FALSE(syncWait(auth->restoreSession())); // nothing stored

    signIn();
    markSynchronised();
    restart();
    goOffline();
    const auto before = server.requests().size();
    EXPECT_TRUE(syncWait(auth->restoreSession()));
    EXPECT_TRUE(auth->bootstrap().has_value());
    for (auto i = before; i < server.requests().size(); ++i)
        EXPECT_TRUE(server.requests().at(i).route.isEmpty() || server.requests().at(i).route == "health");

    // Online with a token the server no longer takes: one refresh, one retry.
    restart();
    connectivity.setKinds({ConnectionKind::Wifi});
    platform.setProfileField("menu", QJsonArray{"home"});
    platform.expireAccessTokens();
    EXPECT_TRUE(syncWait(auth->restoreSession()));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
    EXPECT_EQ(db->getBootstrap()->value("menu"), QJsonArray{"home"});
}

TEST_F(AuthRepositoryTest, LogoutEndsTheSessionAndPurgesTheDevice)
{
    signIn();
    markSynchronised();
    syncWait(db->enqueueSync(operation("op-1", "crm_dry_cleaning", "update_order", {{"order_id", 100}})));
    preferences->values.insert("access_token", "old");

    syncWait(auth->logout());
    EXPECT_EQ(server.countRoute("auth/logout"), 1);
    EXPECT_EQ(platform.liveSessionCount(), 0);
    EXPECT_FALSE(auth->hasAccessToken());
    EXPECT_FALSE(auth->bootstrap().has_value());
    EXPECT_FALSE(auth->api().accessToken().has_value());
    EXPECT_FALSE(db->getBootstrap().has_value());
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());
    EXPECT_EQ(db->pendingSyncCount(), 0);
    EXPECT_FALSE(storedRefresh().has_value());
    EXPECT_FALSE(storedHash().has_value());
    EXPECT_FALSE(auth->canLoginOffline());
    EXPECT_FALSE(preferences->values.contains("access_token"));
    EXPECT_EQ(picturePurges, 1);

    // It stays purged after a restart; offline sign-in is impossible now.
    restart();
    goOffline();
    EXPECT_FALSE(syncWait(auth->loginOffline(Email, Password)));
    // Offline sign-out still purges.
    syncWait(auth->logout());
    EXPECT_EQ(picturePurges, 2);
}

TEST_F(AuthRepositoryTest, ReauthenticationBeforeSynchronising)
{
    EXPECT_EQ(failureOf<ReauthRequiredException>(auth->reauthenticate(Password)),
              "Сначала войдите с email и паролем при включённом интернете");
    signIn();
    EXPECT_FALSE(syncWait(auth->needsSyncReauth()));
    EXPECT_EQ(failureOf<PlainException>(auth->reauthenticate("wrong")), "Exception: Неверный пароль");

    // Expired token, refresh possible: no password needed.
    clock.advance(2h);
    EXPECT_FALSE(syncWait(auth->needsSyncReauth()));
    // Expired token, sessions revoked: the password is needed...
    platform.revokeSessions();
    clock.advance(2h);
    EXPECT_TRUE(syncWait(auth->needsSyncReauth()));
    // ...and a direct attempt keeps the token it could not replace.
    EXPECT_TRUE(auth->hasAccessToken());

    syncWait(auth->reauthenticate(Password));
    EXPECT_FALSE(isJwtExpired(*auth->accessToken(), clock));
    EXPECT_FALSE(syncWait(auth->needsSyncReauth()));

    goOffline();
    EXPECT_EQ(failureOf<PlainException>(auth->reauthenticate(Password)), "Exception: Нет сети");
    EXPECT_FALSE(syncWait(auth->needsSyncReauth()));
}

TEST_F(AuthRepositoryTest, ShiftPatchAndOfflineSessionEntry)
{
    EXPECT_FALSE(syncWait(auth->enterOfflineSession()));
    signIn();
    markSynchronised();
    restart();
    EXPECT_EQ(auth->cachedLoginEmail(), QString(Email));
    EXPECT_TRUE(syncWait(auth->enterOfflineSession()));

    const QJsonObject before = *auth->bootstrap();
    syncWait(auth->patchBootstrapShift(QJsonObject{{"id", 3}, {"status", "open"}}));
    EXPECT_EQ(auth->bootstrap()->value("shift").toObject().value("status"), "open");
    EXPECT_FALSE(before.contains("shift")); // the old map is left as it was
    restart();
    EXPECT_EQ(db->getBootstrap()->value("shift").toObject().value("id").toInt(), 3);
}

TEST_F(AuthRepositoryTest, LoginReplyShapes)
{
    // The profile keys at the top level: stored without "ok" and the tokens.
    const QString access = mintAccessToken(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count() + 600);
    server.scriptRoute("auth/login", FakeReply::json(QJsonObject{
        {"ok", true}, {"access_token", access}, {"refresh_token", "r-1"},
        {"company", QJsonObject{{"id", 7}, {"name", "Чистый дом"}}}, {"sync_modules", QJsonArray{"core"}}}));
    server.scriptRoute("bootstrap", FakeReply::json(QJsonObject{{"ok", false}})); // the refresh after sign-in changes nothing
    signIn();
    EXPECT_EQ(*db->getBootstrap(), (QJsonObject{{"company", QJsonObject{{"id", 7}, {"name", "Чистый дом"}}},
                                                {"sync_modules", QJsonArray{"core"}}}));
    EXPECT_EQ(storedRefresh(), QString("r-1"));

    // A successful reply without a profile stores nothing of the new session
    // and takes nothing: the token in memory is still the one stored.
    restart();
    syncWait(auth->loadFromLocal());
    server.scriptRoute("auth/login", FakeReply::json(QJsonObject{{"ok", true}, {"access_token", "t-2"}}));
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-9", Email, Password)),
              "Exception: Сервер не вернул профиль компании. Обновите API на хостинге.");
    EXPECT_EQ(auth->accessToken(), access);
    EXPECT_EQ(auth->api().accessToken(), access);
    EXPECT_EQ(storedAccess(), access);
    EXPECT_EQ(syncWait(db->getOrCreateDeviceId()), "dev-1");

    // A refusal without a message.
    server.scriptRoute("auth/login", FakeReply::json(QJsonObject{{"ok", false}}));
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, Password)), "Exception: Ошибка входа");
}

TEST_F(AuthRepositoryTest, AReplyWithoutAProfileNeitherPurgesNorFallsBackOffline)
{
    signIn();
    markSynchronised();
    syncWait(db->enqueueSync(operation("op-1", "crm_dry_cleaning", "update_order", {{"order_id", 100}})));
    ASSERT_TRUE(auth->canLoginOffline());
    const QJsonObject storedProfile = *db->getBootstrap();
    const std::optional<QString> stored = storedAccess();

    // The server is reachable and says yes, but sends no profile. For the
    // same user that is the server's answer: no offline sign-in stands in.
    restart();
    server.scriptRoute("auth/login", FakeReply::json(QJsonObject{{"ok", true}}));
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, Password)),
              "Exception: Сервер не вернул профиль компании. Обновите API на хостинге.");
    EXPECT_FALSE(auth->bootstrap().has_value());

    // For another user it purges nothing of the signed-in one.
    platform.addAccount("boris@firm.ru", "pw");
    server.scriptRoute("auth/login", FakeReply::json(QJsonObject{{"ok", true}, {"access_token", "t-boris"}}));
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", "boris@firm.ru", "pw")),
              "Exception: Сервер не вернул профиль компании. Обновите API на хостинге.");
    EXPECT_EQ(db->pendingSyncCount(), 1);
    EXPECT_EQ(picturePurges, 0);
    EXPECT_EQ(db->getBootstrap(), storedProfile);
    EXPECT_EQ(db->offlineEmail(), QString(Email));
    EXPECT_EQ(storedAccess(), stored);
    EXPECT_NE(auth->accessToken(), QString("t-boris"));
    EXPECT_TRUE(auth->canLoginOffline());
}

namespace {

// The refresh tokens the server was sent, in order.
QStringList sentRefreshTokens(const FakeServer &server)
{
    QStringList tokens;
    for (const auto &request : server.requestsFor("auth/refresh"))
        tokens.append(request.json().value("refresh_token").toString());
    return tokens;
}

} // namespace

// The server rotated the refresh token, and its reply was lost: the old one
// is spent. Sending it again would tell a server that watches for reuse
// that the token was stolen, and it would end the whole session.
TEST_F(AuthRepositoryTest, ARefreshTokenWhoseReplyWasLostIsNeverSentAgain)
{
    for (const auto fault : {FakePlatform::Fault::Cut, FakePlatform::Fault::Drop, FakePlatform::Fault::Delay}) {
        SCOPED_TRACE(int(fault));
        restart();
        signIn();
        markSynchronised();
        server.clearRequests();
        clock.advance(2h);
        auth->api().setTimeoutOverride(100ms);
        platform.faultDelay = 400ms;
        platform.injectFault("auth/refresh", fault);

        EXPECT_FALSE(syncWait(auth->refreshAccessToken()));
        // Not even the retry without the device id: that was no refusal.
        ASSERT_EQ(server.countRoute("auth/refresh"), 1);
        EXPECT_FALSE(auth->hasAccessToken());

        // Nothing later sends it either: the password is asked for instead.
        EXPECT_FALSE(syncWait(auth->refreshAccessToken()));
        EXPECT_FALSE(syncWait(auth->ensureAccessToken()));
        EXPECT_TRUE(syncWait(auth->needsSyncReauth()));
        spinFor(450ms); // the late reply lands in a closed connection
        EXPECT_EQ(server.countRoute("auth/refresh"), 1);
        EXPECT_TRUE(auth->canLoginOffline());

        auth->api().setTimeoutOverride(std::nullopt);
        syncWait(auth->reauthenticate(Password));
        EXPECT_FALSE(isJwtExpired(*auth->accessToken(), clock));
        clock.advance(2h);
        EXPECT_TRUE(syncWait(auth->refreshAccessToken()));
        const QStringList sent = sentRefreshTokens(server);
        ASSERT_EQ(sent.size(), 2);
        EXPECT_NE(sent[0], sent[1]);
    }
}

TEST_F(AuthRepositoryTest, OnlyARefusalOfTheDeviceIsAnsweredWithASecondRefresh)
{
    struct Case {
        const char *name;
        FakeReply first;
        int requests;
        bool refreshed;
        bool refreshTokenKept;
    };
    const Case cases[] = {
        {"device refused by code", FakeReply::json(QJsonObject{{"ok", false}, {"error", "device_mismatch"}}, 403), 2,
         true, true},
        {"device refused in words", FakeReply::json(QJsonObject{{"ok", false}, {"message", "Неизвестное устройство"}}), 2,
         true, true},
        {"refused as reused", FakeReply::json(QJsonObject{{"ok", false}, {"error", "refresh_token_reused"}}, 401), 1,
         false, true},
        {"server error", FakeReply::json(QJsonObject{{"ok", false}, {"error", "Internal Server Error"}}, 500), 1, false,
         true},
        {"html page", FakeReply::html("<html>502 Bad Gateway</html>", 502), 1, false, false},
        {"empty reply", FakeReply::empty(200), 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        signIn();
        server.clearRequests();
        clock.advance(2h);
        server.scriptRoute("auth/refresh", c.first);
        EXPECT_EQ(syncWait(auth->refreshAccessToken()), c.refreshed);
        const auto refreshes = server.requestsFor("auth/refresh");
        ASSERT_EQ(refreshes.size(), c.requests);
        EXPECT_EQ(refreshes[0].json().value("device_id"), "dev-1");
        if (c.requests == 2) {
            EXPECT_EQ(refreshes[1].json().value("device_id"), "");
        }
        EXPECT_EQ(storedRefresh().value_or(QString()).isEmpty(), !c.refreshTokenKept && !c.refreshed);
    }
}

// A refresh that cannot have reached the server spends nothing.
TEST_F(AuthRepositoryTest, ARefreshThatNeverLeftKeepsItsToken)
{
    signIn();
    const QString refresh = *storedRefresh();
    clock.advance(2h);
    {
        // The same client, pointed at a port where nothing listens.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 closed = probe.serverPort();
        probe.close();
        AuthRepository::Options a;
        a.db = db.get();
        a.api = std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:%1/api/app/index.php").arg(closed));
        a.network = makeNetwork();
        a.clock = &clock;
        a.clearPictures = []() -> QCoro::Task<void> { co_return; };
        a.legacyPreferences = preferences;
        AuthRepository elsewhere(std::move(a));
        EXPECT_FALSE(syncWait(elsewhere.refreshAccessToken()));
    }
    EXPECT_EQ(storedRefresh(), refresh);
    EXPECT_TRUE(syncWait(auth->refreshAccessToken()));
    EXPECT_EQ(sentRefreshTokens(server), QStringList{refresh});
}

// The shell's check before a manual synchronisation and a refresh started
// by anything else share one request, whichever comes first.
TEST_F(AuthRepositoryTest, TheCheckBeforeSynchronisingJoinsTheRunningRefresh)
{
    signIn();
    platform.setRouteDelay("auth/refresh", 100ms);
    for (const bool checkFirst : {false, true}) {
        SCOPED_TRACE(checkFirst ? "check first" : "refresh first");
        server.clearRequests();
        clock.advance(2h);
        std::optional<QCoro::Task<bool>> refresh;
        std::optional<QCoro::Task<bool>> check;
        if (checkFirst) {
            check.emplace(auth->needsSyncReauth());
            refresh.emplace(auth->refreshAccessToken());
        } else {
            refresh.emplace(auth->refreshAccessToken());
            check.emplace(auth->needsSyncReauth());
        }
        EXPECT_TRUE(syncWait(std::move(*refresh)));
        EXPECT_FALSE(syncWait(std::move(*check))) << "the password was asked for although the refresh succeeded";
        EXPECT_EQ(server.countRoute("auth/refresh"), 1);
        EXPECT_FALSE(isJwtExpired(*auth->accessToken(), clock));
    }
}
