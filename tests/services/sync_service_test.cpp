/*
 * Runs the background sync against a fake server and checks when it makes an attempt, what it
 * sends and pulls, and which warning it leaves. A test first prepares the profile, the outbox and
 * the connection, then starts the service and waits until the number of finished attempts reaches
 * the expected one. Results are read from the server's route counters, the outbox and the warning
 * held by the sync repository. After start(), changes of the connection are what set off further
 * attempts.
 */
#include "services/session_fixture.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class SyncServiceTest : public SessionTest {
protected:
    SyncService &background()
    {
        SyncService &bg = makeBackground();
        // Connected before start(), so that even a very quick first attempt is counted. The
        // service is the context object, so the connection ends with it.
        QObject::connect(&bg, &SyncService::attemptFinished, [this]() { ++attempts; });
        return bg;
    }

    // Starts the service and waits for its first attempt.
    std::optional<QString> runOnce()
    {
        SyncService &bg = background();
        bg.start();
        // Waits for exactly one, so the counter has to be 0 on entry; a test that has already
        // counted attempts must reset it.
        waitUntil([&]() { return attempts == 1; });
        return service->syncRepository().backgroundSyncWarning;
    }

    // Sign-in, health probes and token refreshes are left out of the sum, so 0 means no sync
    // exchange took place even if the server was otherwise contacted.
    int syncRequests() const
    {
        return server.countRoute("sync/push") + server.countRoute("sync/pull") + server.countRoute("sync/deleted_check");
    }

    int attempts = 0;
};

} // namespace

TEST_F(SyncServiceTest, StartedOfflineItWaitsForAConnection)
{
    signIn();
    queue("11", "crm_dry_cleaning", "update_order", {{"id", 100}, {"status", "ready"}});
    SyncService &bg = background();
    goOffline();
    bg.start();
    // An attempt that finds no connection still reports itself finished. That gives the test
    // something to wait for although no sync route is called and the operation stays queued.
    waitUntil([&]() { return attempts == 1; });
    EXPECT_EQ(syncRequests(), 0);
    EXPECT_FALSE(bg.isRunning());
    EXPECT_EQ(service->outboxCount(), 1);

    // No second start() is needed: the subscription made by the first one turns the returning
    // connection into attempt 2.
    goOnline();
    waitUntil([&]() { return attempts == 2; });
    EXPECT_EQ(platform.applyCount("11"), 1);
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_EQ(pulledModules(), (QStringList{"core", "crm_dry_cleaning"}));
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 1);
    EXPECT_FALSE(service->syncRepository().backgroundSyncWarning.has_value());
}

TEST_F(SyncServiceTest, WithoutAProfileNothingIsTried)
{
    EXPECT_FALSE(runOnce().has_value());
    // Looks at all requests, not just the sync routes, so a probe or a token refresh without a
    // profile would fail here too.
    EXPECT_EQ(int(server.requests().size()), 0);
}

TEST_F(SyncServiceTest, AnEventDuringARunRunsItOnceMoreAfterwardsNeverBeside)
{
    signIn();
    clock.advance(2h); // the token has to be refreshed: the checks wait for the server
    SyncService &bg = background();
    bg.start();
    connectivity.setKinds({ConnectionKind::Ethernet});
    connectivity.setKinds({ConnectionKind::Wifi});
    EXPECT_TRUE(bg.isRunning());
    // start() and the two changes add up to three finished attempts, but only two of them pull:
    // both changes arrive during the first run and share one follow-up run.
    waitUntil([&]() { return attempts == 3 && !bg.isRunning(); });
    spinFor(20ms);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
    EXPECT_EQ(pulledModules(), (QStringList{"core", "crm_dry_cleaning", "core", "crm_dry_cleaning"}))
        << "the runs follow one another, and the events met during the first make one more";
}

// The connection comes back while the attempt before still probes a dead
// network: the probe fails, and the queue must not wait for the next event.
TEST_F(SyncServiceTest, AConnectionBackWhileAProbeFailsStillDrainsTheQueue)
{
    signIn();
    queue("11", "crm_dry_cleaning", "update_order", {{"id", 100}, {"status", "ready"}});
    SyncService &bg = background();
    goOffline();
    // The delay keeps the probe pending for 200ms. The test then waits for the request to arrive,
    // which places the connection change inside that window.
    server.onRoute("health", FakeReply::empty(503).delayed(200ms));
    bg.start();
    ASSERT_TRUE(bg.isRunning());
    waitUntil([&]() { return server.countRoute("health") > 0; });
    // Reported back before the probe's answer; the probes themselves keep
    // failing, as they do on a network still coming up.
    connectivity.setKinds({ConnectionKind::Wifi});
    waitUntil([&]() { return service->outboxCount() == 0; }, 10s);
    EXPECT_EQ(platform.applyCount("11"), 1);
    waitUntil([&]() { return !bg.isRunning(); });
}

TEST_F(SyncServiceTest, StartingAgainReplacesTheSubscriptionAndStopEndsIt)
{
    signIn();
    SyncService &bg = background();
    bg.start();
    bg.start();
    waitUntil([&]() { return attempts == 2 && !bg.isRunning(); });
    EXPECT_TRUE(bg.isSubscribed());

    connectivity.setKinds({ConnectionKind::Ethernet});
    // Accepts more than three so that a surplus attempt from a leftover first subscription reaches
    // the exact check below instead of ending as a timeout.
    waitUntil([&]() { return attempts >= 3 && !bg.isRunning(); });
    spinFor(20ms);
    EXPECT_EQ(attempts, 3) << "one subscription, one attempt per change";

    bg.stop();
    EXPECT_FALSE(bg.isSubscribed());
    const int requests = syncRequests();
    connectivity.setKinds({ConnectionKind::Wifi});
    spinFor(20ms);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(syncRequests(), requests);
}

TEST_F(SyncServiceTest, NoUsableTokenWarnsOnlyWhenOperationsWait)
{
    signIn();
    // Both steps are needed: the clock makes a refresh necessary, and the revoked session makes
    // that refresh fail.
    platform.revokeSessions();
    clock.advance(2h);
    EXPECT_FALSE(runOnce().has_value()) << "an empty outbox leaves no warning";
    EXPECT_EQ(syncRequests(), 0);

    for (const char *id : {"1", "2", "3"})
        queue(id, "crm_dry_cleaning", "update_order", {{"id", 100}});
    // The first run left the counter at 1, which would satisfy the wait below at once.
    attempts = 0;
    background().start();
    waitUntil([&]() { return attempts == 1; });
    EXPECT_EQ(service->syncRepository().backgroundSyncWarning,
              std::optional<QString>("Не удалось отправить очередь (3): требуется повторный вход"));
    EXPECT_EQ(syncRequests(), 0);
}

TEST_F(SyncServiceTest, PushErrorsWithOperationsStillQueuedAreReported)
{
    signIn();
    queue("bad", "crm_dry_cleaning", "update_order", {{"id", 100}});
    platform.rejectOperation("bad", "запрещено");
    // The rejected operation stays in the outbox, hence the 1 in the text.
    EXPECT_EQ(runOnce(), std::optional<QString>("Часть операций не отправлена (1 в очереди)"));
    EXPECT_EQ(pulledModules(), (QStringList{"core", "crm_dry_cleaning"})) << "the pull still ran";
}

TEST_F(SyncServiceTest, APartialPullIsReportedAndOnlyTheProfilesModulesArePulled)
{
    platform.setProfileField("sync_modules", QJsonArray{"core", "sales"});
    // The menu section names another module, yet the pull below covers just the sync_modules list.
    platform.setProfileField("menu_sections", QJsonArray{QJsonObject{{"key", "crm_carpet_cleaning"}}});
    signIn();
    const std::optional<QString> warning = runOnce();
    EXPECT_EQ(pulledModules(), (QStringList{"core", "sales"}));
    const QStringList pullWarnings = service->syncRepository().lastPullWarnings;
    ASSERT_FALSE(pullWarnings.isEmpty());
    EXPECT_EQ(warning, std::optional<QString>("Синхронизация частичная: " + pullWarnings.join("; ")));
    EXPECT_TRUE(warning->contains("sales"));

    // A later run that goes well leaves the warning for the shell.
    platform.setRows("sales", "orders", QJsonArray{});
    // With rows for sales in place the second run has nothing to report. The old warning must
    // still survive it, until it is cleared explicitly.
    connectivity.setKinds({ConnectionKind::Ethernet});
    waitUntil([&]() { return attempts == 2; });
    EXPECT_EQ(service->syncRepository().backgroundSyncWarning, warning);
    service->clearBackgroundSyncWarning();
    EXPECT_FALSE(service->syncRepository().backgroundSyncWarning.has_value());
}

TEST_F(SyncServiceTest, AFailedRunReportsItsTextWithoutTheExceptionPrefix)
{
    platform.setProfileField("sync_modules", QJsonArray{"nope"});
    signIn();
    // Rejected operations stay queued, so the failed pull of the unknown module is reported with 2
    // waiting.
    for (const char *id : {"a", "b"}) {
        queue(id, "crm_dry_cleaning", "update_order", {{"id", 100}});
        platform.rejectOperation(id, "запрещено");
    }
    const std::optional<QString> warning = runOnce();
    const QString prefix = "Фоновая синхронизация не удалась. В очереди: 2. ";
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->startsWith(prefix)) << warning->toStdString();
    EXPECT_EQ(warning->mid(prefix.size()), "nope: Модуль nope не подключён");
    EXPECT_FALSE(warning->contains("Exception: "));
}

TEST_F(SyncServiceTest, AProfileWhoseModulesAreNotAListFailsBeforeAnyRequest)
{
    // A string where a list belongs fails while the profile is read, before the push, so the
    // operation is still counted. The "TypeError: " prefix is kept in the text.
    platform.setProfileField("sync_modules", "core");
    signIn();
    queue("a", "crm_dry_cleaning", "update_order", {{"id", 100}});
    const std::optional<QString> warning = runOnce();
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->startsWith("Фоновая синхронизация не удалась. В очереди: 1. TypeError: ")) << warning->toStdString();
    EXPECT_EQ(syncRequests(), 0);
}

TEST_F(SyncServiceTest, SignOutDuringARunLeavesNothingBehind)
{
    signIn();
    queue("11", "crm_dry_cleaning", "update_order", {{"id", 100}, {"status", "ready"}});
    // Holds the run in the middle of its pull, so the sign-out overtakes an answer that is still
    // on its way.
    platform.setRouteDelay("sync/pull", 300ms);
    SyncService &bg = background();
    bg.start();
    waitUntil([&]() { return server.countRoute("sync/pull") == 1; });
    syncWait(service->logout());
    EXPECT_FALSE(bg.isSubscribed());
    // The interrupted run still finishes; the short spin after it gives late writes time to show
    // up before the storage is checked.
    waitUntil([&]() { return attempts == 1; });
    spinFor(20ms);
    EXPECT_FALSE(service->hasSyncData());
    EXPECT_FALSE(service->bootstrap().has_value());
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_FALSE(service->syncRepository().backgroundSyncWarning.has_value());
    EXPECT_FALSE(syncWait(db->tokenStore().readAccessToken()).has_value());
}
