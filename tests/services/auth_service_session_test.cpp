/*
 * Runs an AuthService against a scripted server and checks what signing in, restarting and signing
 * out leave in memory, in the local database, on disk and in the requests that go out. Most tests
 * sign in, pull once to fill the stored snapshot, then call either restart, which keeps what was
 * stored, or logout, which must clear it. Two tests keep a delayed reply in flight across a
 * sign-out and a second sign-in. They first wait until the server has counted the request, since
 * otherwise the old session would have nothing left to interfere with.
 */
#include "services/session_fixture.h"

#include "core/job_threads.h"
#include "services/print_document.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Body of each picture served here; the tests look at paths and download counts, not at the
// content. The space after the last hex escape ends it, because a hex digit in that place would be
// read as part of the escape.
const QByteArray Jpeg = QByteArrayLiteral("\xff\xd8\xff\xe0 picture bytes");

class AuthServiceSessionTest : public SessionTest {
protected:
    QString pictureAddress(const QString &name) const { return server.siteAddress() + "/pic/" + name; }

    // A delay keeps the download open, so a test can end the session while the pull that asked for
    // the picture is still waiting.
    void offerPicture(const QString &name, std::chrono::milliseconds delay = 0ms)
    {
        server.onPath("/pic/" + name, FakeReply::bytes(Jpeg, "image/jpeg").delayed(delay));
    }

    void setProducts(const QJsonArray &rows) { platform.setRows("core", "products", rows); }

    // Ids are compared as text, so a row with the numeric id 1 is found by "1". A missing row
    // records a failure without stopping the test and gives an empty object, whose fields then
    // read as undefined.
    QJsonObject product(const QString &id)
    {
        for (const QJsonObject &row : service->cachedProducts())
            if (textForm(row.value("id")) == id)
                return row;
        ADD_FAILURE() << "no product " << id.toStdString();
        return {};
    }

    // Reads the token from the database and not from the service, so a test can compare the copy
    // in memory with the persisted one. A missing token and an empty one both come back as an
    // empty string, so callers that need a real token check for that too.
    QString storedToken()
    {
        return syncWait(db->tokenStore().readAccessToken()).value_or(QString());
    }

    QByteArray lastAuthorization(const QString &route) const
    {
        const QList<RecordedRequest> requests = server.requestsFor(route);
        return requests.isEmpty() ? QByteArray("<none>") : requests.last().header("Authorization");
    }
};

// A request of the service's own client, written the way the shift and CRM
// operations write theirs: a ticket before, a lease around the write.
QCoro::Task<void> lookUpAndStore(AuthService &service, QString phone)
{
    // Taken before the first suspension, so it stands for the session that sends the request.
    // Taken after the reply, it would belong to whichever account is signed in by then. The phone
    // is passed by value because a reference to the caller's temporary would dangle once the
    // coroutine suspends; the service is a reference and must outlive the task.
    const SessionGate::Ticket ticket = service.sessionTicket();
    auto request = service.api().getJson(QStringLiteral("crm/counterparty_lookup"), ApiClient::Query{{"phone", phone}});
    const QJsonObject reply = co_await request;
    // Asked for between the reply and the write, and kept in a local so that it lasts until the
    // write has been awaited. For a ticket of an ended session the late-reply test expects
    // SessionEndedException and no stored row.
    SessionGate::Lease lease = service.sessionWriteLease(ticket);
    const QJsonObject found = reply.value("counterparty").toObject();
    std::function<void(RowList &)> edit = [found](RowList &rows) { rows.prepend(found); };
    auto storing = service.db().patchModuleCollection(QStringLiteral("crm_carpet"), QStringLiteral("counterparties"), edit);
    co_await storing;
}

} // namespace

TEST_F(AuthServiceSessionTest, EverySessionEntryCopiesTheTokenIntoTheServicesOwnClient)
{
    EXPECT_FALSE(service->api().accessToken().has_value()) << "a new service holds no token";

    signIn();
    const std::optional<QString> token = service->authRepository().accessToken();
    ASSERT_TRUE(token && !token->isEmpty());
    // The sync repository talks through its own api() accessor, so both clients are compared with
    // the token the auth repository holds.
    EXPECT_EQ(service->api().accessToken(), token);
    EXPECT_EQ(service->syncRepository().api().accessToken(), token);
    EXPECT_EQ(service->bootstrap()->value("company").toObject().value("name").toString(), "Чистый дом");
    syncWait(service->syncPull({}));

    // A password prompt before a synchronisation signs in again: the new token is copied.
    service->api().setAccessToken(QStringLiteral("stale"));
    syncWait(service->reauthenticate(Password));
    EXPECT_EQ(service->api().accessToken(), service->authRepository().accessToken());
    // Equality alone would also hold if both sides carried the planted value, so that value is
    // excluded separately.
    EXPECT_NE(service->api().accessToken(), std::optional<QString>("stale"));

    // Each way back into a stored session, after a restart.
    using Enter = std::function<bool(AuthService &)>;
    // Each entry waits for its own call to finish and reduces it to a bool, so the loop can treat
    // the four ways in alike. The name appears only in failure traces.
    const std::vector<std::pair<const char *, Enter>> entries = {
        {"restoreSession", [](AuthService &s) { return syncWait(s.restoreSession()); }},
        {"enterCachedSession", [](AuthService &s) { return syncWait(s.enterCachedSession()); }},
        {"enterOfflineSession", [](AuthService &s) { return syncWait(s.enterOfflineSession()); }},
        {"loginOffline", [](AuthService &s) { return syncWait(s.loginOffline(Email, Password)); }},
    };
    // There is no logout between the rounds: each entry needs the stored profile and token that
    // signing in left, and a restart drops only what was in memory.
    for (const auto &[name, enter] : entries) {
        SCOPED_TRACE(name);
        restart();
        // Shows that the restart really emptied the client, so the token found after entering was
        // put there by the entry itself.
        EXPECT_FALSE(service->api().accessToken().has_value());
        ASSERT_TRUE(enter(*service));
        EXPECT_EQ(service->api().accessToken(), std::optional<QString>(storedToken()));
        EXPECT_FALSE(storedToken().isEmpty());
    }
}

TEST_F(AuthServiceSessionTest, RestoredSessionSendsTheStoredTokenAndAttachesPicturesAlreadyOnDisk)
{
    // Product 2 has no picture address and serves as the control: restoring must not invent a path
    // for it.
    setProducts(QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"image_url", pictureAddress("1.jpg")}},
                           QJsonObject{{"id", 2}, {"name", "Плед"}}});
    offerPicture("1.jpg");
    signIn();
    syncWait(service->syncPull({}));
    const QString path = product("1").value("image_local_path").toString();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isFile());

    // The stored snapshot lost the path (an older version wrote none).
    syncWait(service->updateModuleCache("core", [](QJsonObject &module) {
        // The array is rebuilt because iterating over it yields copies of the rows; removing the
        // key from a copy would leave the module unchanged.
        QJsonArray rows;
        for (const QJsonValue &row : module.value("products").toArray()) {
            QJsonObject r = row.toObject();
            r.remove("image_local_path");
            rows.append(r);
        }
        module.insert("products", rows);
    }));

    restart();
    // Counted after the restart and before the restore, so a download started by the restore would
    // show as a difference.
    const int downloads = server.countPath("/pic/1.jpg");
    ASSERT_TRUE(syncWait(service->restoreSession()));
    // The path was removed from the snapshot above, so it can only be back because the restore
    // found the file on disk and attached it again.
    EXPECT_EQ(product("1").value("image_local_path").toString(), path);
    EXPECT_FALSE(product("2").contains("image_local_path"));
    EXPECT_EQ(server.countPath("/pic/1.jpg"), downloads) << "restoring downloads nothing";

    server.onRoute("crm/salaries", FakeReply::json(QJsonObject{{"ok", true}, {"entries", QJsonArray{}}}));
    syncWait(service->api().getJson("crm/salaries"));
    EXPECT_EQ(lastAuthorization("crm/salaries"), "Bearer " + storedToken().toUtf8());
}

// Starts from a fixture that has not signed in. Each way in must answer false and not throw, and
// must leave the client without a token.
TEST_F(AuthServiceSessionTest, WithoutAStoredProfileNothingIsEntered)
{
    EXPECT_FALSE(syncWait(service->restoreSession()));
    EXPECT_FALSE(syncWait(service->enterCachedSession()));
    EXPECT_FALSE(syncWait(service->enterOfflineSession()));
    EXPECT_FALSE(service->canLoginOffline());
    EXPECT_FALSE(syncWait(service->hasLocalSession()));
    EXPECT_FALSE(service->api().accessToken().has_value());
}

TEST_F(AuthServiceSessionTest, OfflineSessionAfterOneSynchronisation)
{
    signIn();
    syncWait(service->syncPull({}));
    restart();
    // Going offline after the restart forces the checks below to be answered from what the one
    // synchronisation stored.
    goOffline();
    EXPECT_TRUE(service->canLoginOffline());
    EXPECT_EQ(service->cachedLoginEmail(), std::optional<QString>(Email));
    EXPECT_TRUE(syncWait(service->restoreSession())) << "a synchronised device starts without the server";
    EXPECT_EQ(service->cachedProductCount(), 1);
    EXPECT_FALSE(syncWait(service->loginOffline(Email, "wrong")));
    // The typed address has spaces around it and capitals in it; it must still match the stored
    // one, while the wrong password in the line before is refused without asking the server.
    EXPECT_TRUE(syncWait(service->loginOffline(" ANNA@firm.ru ", Password)));
    EXPECT_EQ(service->companyDisplayName(), "Чистый дом");
}

TEST_F(AuthServiceSessionTest, SignOutStopsTheBackgroundServiceAndForgetsTheSession)
{
    signIn();
    syncWait(service->syncPull({}));
    queue("1", "crm_dry_cleaning", "update_order", {{"id", 100}, {"status", "ready"}});
    SyncService &bg = makeBackground();
    int attempts = 0;
    QObject::connect(&bg, &SyncService::attemptFinished, [&attempts]() { ++attempts; });
    bg.start();
    // Waiting for the first attempt to finish gives a known starting count of 1, against which the
    // check after sign-out is made.
    waitUntil([&]() { return attempts == 1; });
    ASSERT_TRUE(bg.isSubscribed());

    syncWait(service->logout());
    EXPECT_FALSE(bg.isSubscribed());
    EXPECT_FALSE(service->api().accessToken().has_value());
    EXPECT_FALSE(service->bootstrap().has_value());
    EXPECT_FALSE(service->hasSyncData());
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_FALSE(syncWait(service->hasLocalSession()));

    // A change of connection after sign-out starts nothing.
    const int requests = int(server.requests().size());
    connectivity.setKinds({ConnectionKind::Ethernet});
    // Nothing is expected to happen, so there is no condition to wait for; the event loop runs for
    // a fixed time to let a reaction show itself.
    spinFor(20ms);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(int(server.requests().size()), requests);
}

TEST_F(AuthServiceSessionTest, AReplyOfTheOwnClientThatArrivesAfterSignOutWritesNothing)
{
    signIn();
    syncWait(service->syncPull({}));
    server.onRoute("crm/counterparty_lookup",
                   FakeReply::json(QJsonObject{{"ok", true}, {"found", true}, {"counterparty", QJsonObject{{"id", 9}, {"name", "Старый"}}}})
                       .delayed(300ms));
    // A QCoro task starts running at once, up to its first suspension, so the ticket is taken and
    // the request is under way before the next line.
    auto lookup = lookUpAndStore(*service, "79990001122");
    waitUntil([&]() { return server.countRoute("crm/counterparty_lookup") == 1; });
    EXPECT_EQ(lastAuthorization("crm/counterparty_lookup"), "Bearer " + service->authRepository().accessToken()->toUtf8());

    syncWait(service->logout());
    // The next account is signed in and has its data before the old reply lands.
    signIn();
    syncWait(service->syncPull({}));
    // The old reply is awaited only now, when a second session is in place. Waiting rethrows what
    // the coroutine threw, and the lookup must fail even though somebody is signed in again: the
    // ticket is tied to one session, not to being signed in.
    EXPECT_THROW(syncWait(std::move(lookup)), SessionEndedException);
    EXPECT_TRUE(service->cachedCarpetCounterparties().isEmpty());

    // A request made after sign-out carries no token of the old session.
    syncWait(service->logout());
    server.onRoute("crm/counterparty_lookup", FakeReply::json(QJsonObject{{"ok", true}, {"found", false}}));
    syncWait(service->api().getJson("crm/counterparty_lookup"));
    EXPECT_EQ(lastAuthorization("crm/counterparty_lookup"), QByteArray());
}

TEST_F(AuthServiceSessionTest, PicturesOfAnEndedSessionAreNotLaidOverTheNextOnesRows)
{
    setProducts(QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"image_url", pictureAddress("old.jpg")}}});
    // The delay has to outlast the sign-out, the second sign-in and the second pull, so that the
    // old picture lands last.
    offerPicture("old.jpg", 1500ms);
    signIn();
    auto firstPull = service->syncPull({});
    waitUntil([&]() { return server.countPath("/pic/old.jpg") == 1; });

    syncWait(service->logout());
    // The row keeps id 1 and only the address changes. Matching late pictures by id alone would
    // therefore put old.jpg on the new session's row.
    setProducts(QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"image_url", pictureAddress("new.jpg")}}});
    offerPicture("new.jpg");
    signIn();
    syncWait(service->syncPull({}));
    const QString fresh = product("1").value("image_local_path").toString();
    // The cached file's name depends on both the id and the address, which lets the test tell the
    // new picture from the old one.
    EXPECT_TRUE(fresh.endsWith(ProductImageCache::fileName("1", pictureAddress("new.jpg")))) << fresh.toStdString();

    // The first pull must end without an exception, and the row is read again only after it has
    // finished, when any late write would have happened.
    syncWait(std::move(firstPull));
    EXPECT_EQ(product("1").value("image_local_path").toString(), fresh);
}

// Printed receipts name customers and their phones: sign-out deletes those
// of the session, and start-up deletes what a crash left behind, never the
// folder of a run that is still going.
TEST_F(AuthServiceSessionTest, PrintoutsGoWithTheSessionAndStartUpRemovesWhatACrashLeft)
{
    signIn();
    const QString printed = PrintDocument::write(PrintDocument::dryCleaningPrefix,
                                                 QStringLiteral("<p>Иванова, +7 916 111 22 33</p>"), clock);
    const QString folder = QFileInfo(printed).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(printed));
    syncWait(service->logout());
    EXPECT_FALSE(QFileInfo::exists(printed));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // The next session prints into a folder of its own.
    signIn();
    const QString next = PrintDocument::write(PrintDocument::carpetPrefix, QStringLiteral("<p>x</p>"), clock);
    EXPECT_TRUE(QFileInfo::exists(next));
    EXPECT_NE(QFileInfo(next).absolutePath(), folder);

    // A crashed run's folder, with and without its lock file, and the folder
    // of a run still going (its lock held).
    const QDir temp(QDir::tempPath());
    // The process number keeps parallel test runs apart. With number 4321 the folders end in
    // crashtest4321, crashtest4321b and crashtest4321c, and each lock file is named after its
    // folder with ".lock" added.
    const QString crashed = temp.filePath(QStringLiteral("dorlemix-print-crashtest%1").arg(QCoreApplication::applicationPid()));
    const QString older = crashed + QStringLiteral("b");
    const QString running = crashed + QStringLiteral("c");
    for (const QString &dir : {crashed, older, running}) {
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile receipt(dir + QStringLiteral("/dry_cleaning_invoice_1.html"));
        ASSERT_TRUE(receipt.open(QIODevice::WriteOnly));
        receipt.write("<p>Петров</p>");
    }
    {
        // Written as by a process that has ended: its number is taken by no one.
        QFile lock(crashed + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // Follows the layout QLockFile writes: process number, application name, host name. The
        // host has to be this machine, since a process number from another host says nothing about
        // whether the owner is still running.
        lock.write("2147480000\ndorlemix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // Held by the test itself, so its owner is a live process and the folder must count as in use.
    // The zero timeout makes a failed lock show at once.
    QLockFile held(running + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));

    restart();
    syncWait(service->restoreSession());
    // Folder removal may still be running on the worker threads when the restore returns, so the
    // files are checked only once those are idle.
    JobThreads::workers().waitForIdle();
    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_FALSE(QFileInfo::exists(crashed + QStringLiteral(".lock")));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("/dry_cleaning_invoice_1.html")));
    // This run's own folder stays while it lives.
    EXPECT_TRUE(QFileInfo::exists(next));

    // The start-up cleaning left this folder alone, so the test releases the lock and removes it
    // by hand.
    held.unlock();
    QDir(running).removeRecursively();
    syncWait(service->logout());
    EXPECT_FALSE(QFileInfo::exists(next));
}
