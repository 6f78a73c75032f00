/*
 * Runs sign-in, synchronisation and the local database together against a fake server and checks
 * what ends up in memory, in the files and on the server. Tests queue changes in the outbox, then
 * push them, pull modules, check deletions or run the whole sequence with fullSync(). Faults,
 * delays and scripted replies are set on the fake platform or server beforehand, and the recorded
 * requests are compared afterwards. A restart opens the database again to show what was really
 * stored. Several tests start a task, wait until its request has arrived, and sign out or queue
 * something before the reply does.
 */
#include "data/repository_fixture.h"

#include "core/json_values.h"
#include "core/utils/bootstrap_profile.h"

#include "data/local/orlet_json.h"

#include <orlet/error.h>
#include <orlet/orlet.h>

#include <QCoroTimer>
#include <QJsonDocument>

#include <QSet>
#include <QTimer>

#include <iostream>

#include <random>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Two modules, so a full pull makes two requests; several counts below rest on this.
const QStringList Modules{"core", "crm_dry_cleaning"};

class SyncRepositoryTest : public RepositoryTest {
protected:
    QJsonArray localRows(const QString &module, const QString &collection)
    {
        QJsonArray out;
        for (const QJsonObject &row : db->getModuleList(module, collection))
            out.append(row);
        return out;
    }

    // Ids are compared as text, so a numeric 100 and "100" count as the same row.
    static QStringList idsOf(const QJsonArray &rows)
    {
        QStringList ids;
        for (const QJsonValue &row : rows)
            ids.append(textForm(row.toObject().value("id")));
        return ids;
    }

    // An order created offline: the row under its local id, and its operation.
    QString createOrderOffline(const QString &status)
    {
        clock.advance(1ms); // queue times keep the creation order
        // The id is the clock's time in microseconds. The 1 ms step above puts it 1000 higher, so
        // two operations made in a row cannot share an id.
        const QString opId = QString::number(std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count());
        const QJsonObject payload{{"status", status}};
        syncWait(db->enqueueSync(operation(opId, "crm_dry_cleaning", "create_order", payload)));
        const QString localId = "local:" + opId;
        // The row's local id contains the operation's id, which lets a test tell whether the row
        // was later replaced by the server's.
        syncWait(db->patchModuleCollection("crm_dry_cleaning", "orders", [&](RowList &rows) {
            QJsonObject row = payload;
            row.insert("id", localId);
            row.insert("pending_offline", true);
            rows.prepend(row);
        }));
        return opId;
    }

    // Queues the operation only and leaves the local row as it is. The order may be given by the
    // server's number or by a local id such as "local:" and an operation id.
    QString updateOrder(const QJsonValue &orderId, const QString &note)
    {
        clock.advance(1ms);
        const QString opId = QString::number(std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count());
        syncWait(db->enqueueSync(operation(opId, "crm_dry_cleaning", "update_order", {{"order_id", orderId}, {"note", note}})));
        return opId;
    }

    // Gives the three steps, whose results differ in type, one task type. The route is taken by
    // value because the coroutine may suspend while it is still using it; a route other than push
    // or pull runs the deletion check.
    QCoro::Task<void> runStep(QString route)
    {
        if (route == "sync/push") {
            auto step = sync->pushPending();
            co_await step;
        } else if (route == "sync/pull") {
            auto step = sync->pull(Modules);
            co_await step;
        } else {
            auto step = sync->syncDeletions(Modules);
            co_await step;
        }
    }

    QStringList pendingIds()
    {
        QStringList ids;
        for (const SyncOperation &op : db->getPendingSyncOps())
            ids.append(op.id);
        return ids;
    }
};

// Notes every snapshot text that reaches the box "meta", and refuses them
// while asked to.
class SnapshotTextsBox final : public orlet::Box {
public:
    // Shared by the test and the wrapped box, so the notes and the refusal outlast a restart of
    // the database.
    struct Log {
        QList<QJsonObject> texts;
        bool refuse = false;
    };
    SnapshotTextsBox(std::shared_ptr<orlet::Box> inner, std::shared_ptr<Log> log)
        : inner(std::move(inner)), log(std::move(log)) {}

    const std::string &name() const override { return inner->name(); }
    orlet::Value get(const orlet::Key &key) const override { return inner->get(key); }
    void put(const orlet::Key &key, orlet::Value value) override
    {
        if (key == orlet::Key(std::string("last_sync"))) {
            // Refused before it is noted or passed on, so the list holds just the texts handed to
            // the real box.
            if (log->refuse)
                throw orlet::OrletError("No space left on device.");
            const QJsonValue text = dorlemix::detail::fromStoredValue(value);
            log->texts.append(QJsonDocument::fromJson(text.toString().toUtf8()).object());
        }
        inner->put(key, std::move(value));
    }
    void putAll(std::vector<std::pair<orlet::Key, orlet::Value>> entries) override { inner->putAll(std::move(entries)); }
    void remove(const orlet::Key &key) override { inner->remove(key); }
    void removeAll(const std::vector<orlet::Key> &keys) override { inner->removeAll(keys); }
    std::size_t clear() override { return inner->clear(); }
    std::vector<orlet::Key> keys() const override { return inner->keys(); }

private:
    std::shared_ptr<orlet::Box> inner;
    std::shared_ptr<Log> log;
};

class PullTextTest : public SyncRepositoryTest {
protected:
    void SetUp() override
    {
        // Set before the base setup runs, so that boxes opened there are wrapped as well. The log
        // is captured as a shared pointer and stays alive with the wrapper.
        wrapBox = [log = log](std::shared_ptr<orlet::Box> box) -> std::shared_ptr<orlet::Box> {
            if (box->name() == "meta")
                return std::make_shared<SnapshotTextsBox>(std::move(box), log);
            return box;
        };
        SyncRepositoryTest::SetUp();
    }

    // A missing module or collection gives an empty list, since absent JSON values convert to
    // empty objects and arrays.
    static QStringList idsIn(const QJsonObject &snapshot, const QString &module, const QString &collection)
    {
        return idsOf(snapshot.value("modules").toObject().value(module).toObject().value(collection).toArray());
    }

    std::shared_ptr<SnapshotTextsBox::Log> log = std::make_shared<SnapshotTextsBox::Log>();
};

} // namespace

TEST_F(SyncRepositoryTest, SignInPullRestartAndSignInOffline)
{
    signIn();
    // The modules come from the profile received at sign-in, not from a list of the test.
    const QJsonObject snapshot = syncWait(sync->fullSync(auth->bootstrap()->value("sync_modules").toVariant().toStringList()));
    EXPECT_EQ(idsOf(snapshot.value("modules").toObject().value("core").toObject().value("products").toArray()), QStringList{"1"});
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), QStringList{"100"});
    EXPECT_EQ(server.countRoute("sync/pull"), 2);
    // The modules are asked for one at a time, in the order given.
    const auto pulls = server.requestsFor("sync/pull");
    EXPECT_EQ(pulls[0].query.queryItemValue("modules"), "core");
    EXPECT_EQ(pulls[1].query.queryItemValue("modules"), "crm_dry_cleaning");
    EXPECT_TRUE(db->isOfflineReady());
    EXPECT_EQ(server.countRoute("sync/push"), 0); // nothing queued
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 1);

    // A restart without a network: the device signs in from its files.
    restart();
    // Taken offline before signing in, so the password can be checked only against what the device
    // stored.
    goOffline();
    ASSERT_TRUE(auth->canLoginOffline());
    EXPECT_EQ(failureOf<PlainException>(auth->login("dev-1", Email, "Secret 2")), "Exception: Неверный email или пароль");
    // A wrong password must not load the stored profile, although it is there in the files.
    EXPECT_FALSE(auth->bootstrap().has_value());
    syncWait(auth->login("dev-1", Email, Password));
    EXPECT_EQ(bootstrapCompanyName(auth->bootstrap()), "Чистый дом");
    EXPECT_EQ(idsOf(localRows("core", "clients")), QStringList{"5"});
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), QStringList{"100"});
}

TEST_F(SyncRepositoryTest, Http401OnEachRouteRefreshesOnceAndRetriesOnce)
{
    struct Case {
        const char *route;
        std::function<void(SyncRepository &)> step;
    };
    const Case cases[] = {
        {"sync/push", [](SyncRepository &s) { EXPECT_EQ(syncWait(s.pushPending()), 1); }},
        {"sync/pull", [](SyncRepository &s) { syncWait(s.pull(Modules)); }},
        {"sync/deleted_check", [](SyncRepository &s) { syncWait(s.syncDeletions(Modules)); }},
    };
    signIn();
    // Fills the local lists first: without local ids the deletion check would send no request and
    // could not meet the fault.
    syncWait(sync->pull(Modules));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        // Gives the push something to send; with an empty outbox it makes no request.
        updateOrder(100, "x");
        server.clearRequests();
        platform.injectFault(c.route, FakePlatform::Fault::Unauthorized);
        c.step(*sync);
        EXPECT_EQ(server.countRoute("auth/refresh"), 1);
        const auto requests = server.requestsFor(c.route);
        // The refused request and its retry make two. A pull has a third, for its second module,
        // which is asked for with the new token straight away.
        ASSERT_EQ(requests.size(), c.route == QStringLiteral("sync/pull") ? 3 : 2);
        // The retry carries the new token.
        EXPECT_EQ(requests.last().header("Authorization"), "Bearer " + auth->accessToken()->toUtf8());
        EXPECT_EQ(sync->api().accessToken(), auth->accessToken());
        // Empties the outbox, since the pull and deletion cases leave their operation queued.
        syncWait(sync->pushPending());
    }

    // The refresh fails: the password is asked for, on every route.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        // The case before ended by losing its token, so each one needs a new sign-in.
        syncWait(auth->login("dev-1", Email, Password));
        updateOrder(100, "y");
        const int queued = db->pendingSyncCount();
        // The token is still within its "exp", but the platform no longer takes it.
        platform.revokeSessions();
        EXPECT_EQ(failureOf<ReauthRequiredException>(runStep(c.route)), "Требуется пароль для синхронизации с сервером");
        // Losing the session must not cost queued changes; they wait for the next sign-in.
        EXPECT_EQ(db->pendingSyncCount(), queued);
        EXPECT_FALSE(auth->hasAccessToken());
    }
}

TEST_F(SyncRepositoryTest, ConcurrentCallersShareOneRefresh)
{
    signIn();
    syncWait(sync->pull(Modules));
    updateOrder(100, "a");
    clock.advance(2h); // every caller finds the token expired
    server.clearRequests();

    // The three tasks are started before one is awaited, so they all need a new token while the
    // first renewal is still under way.
    auto push = sync->pushPending();
    auto profile = auth->refreshBootstrap();
    auto ensure = auth->ensureAccessToken();
    EXPECT_EQ(syncWait(std::move(push)), 1);
    syncWait(std::move(profile));
    EXPECT_TRUE(syncWait(std::move(ensure)));
    // More than one request here would mean that a caller started its own renewal instead of
    // joining the running one.
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
    EXPECT_EQ(server.countRoute("bootstrap"), 1);
}

TEST_F(SyncRepositoryTest, StepsOfDifferentRunsInterleaveStepByStepNeverInside)
{
    signIn();
    platform.setRows("sales", "orders", QJsonArray{QJsonObject{{"id", 9}}});
    updateOrder(100, "background");
    // Keeps the pull open long enough for the manual steps to be issued inside it.
    platform.setRouteDelay("sync/pull", 30ms);

    // While the background run is inside its pull, the user pushes and pulls.
    std::optional<QCoro::Task<int>> manualPush;
    std::optional<QCoro::Task<QJsonObject>> manualPull;
    bool started = false;
    QObject::connect(&server, &FakeServer::requestReceived, &server, [&](const QString &route) {
        // The flag is needed because the route comes up again, for the second module and for the
        // manual pull.
        if (route == "sync/pull" && !started) {
            started = true;
            // The timer leaves the server's signal handler first; updateOrder() waits inside with
            // a nested syncWait.
            QTimer::singleShot(0, [&] {
                updateOrder(100, "manual");
                // The tasks are made inside the callback but awaited at the end of the test, hence
                // the optionals that hold them.
                manualPush.emplace(sync->pushPending());
                manualPull.emplace(sync->pull({"sales"}));
            });
        }
    });
    server.clearRequests();
    auto background = sync->fullSync(Modules);
    syncWait(std::move(background));
    ASSERT_TRUE(manualPush && manualPull);
    // The operation was queued after the background push had gone out, so it is this push that
    // sends it.
    EXPECT_EQ(syncWait(std::move(*manualPush)), 1);
    syncWait(std::move(*manualPull));

    QStringList order;
    for (const auto &r : server.requests()) {
        if (r.route.startsWith("sync/"))
            order.append(r.route == "sync/pull" ? "pull:" + r.query.queryItemValue("modules") : r.route);
    }
    // The pull of both modules is one step, so the manual push waits for the second module as
    // well, but runs before the background run's deletion check.
    EXPECT_EQ(order, (QStringList{"sync/push", "pull:core", "pull:crm_dry_cleaning", // background push, its whole pull
                                  "sync/push", "pull:sales",                         // the manual steps
                                  "sync/deleted_check"}))                            // background again
        << order.join(", ").toStdString();

    // A failing step lets the next one run.
    int ran = 0;
    auto failing = sync->runExclusive<int>([]() -> QCoro::Task<int> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1ms);
        // The pause makes sure that the next step is queued while this one is still running, not
        // after it has failed.
        co_await qCoro(timer).waitForTimeout();
        throw PlainException("сбой");
    });
    auto next = sync->runExclusive<int>([&ran]() -> QCoro::Task<int> { co_return ++ran; });
    EXPECT_EQ(failureOf<PlainException>(std::move(failing)), "Exception: сбой");
    EXPECT_EQ(syncWait(std::move(next)), 1);
}

TEST_F(SyncRepositoryTest, ALostPushReplyIsRetriedWithoutDuplicates)
{
    signIn();
    syncWait(sync->pull(Modules));
    const QString created = createOrderOffline("new");
    // Refers to the order by its local id, as the server's id is not known yet.
    const QString updated = updateOrder("local:" + created, "ready");

    // The fault lets the platform apply the operations and then loses the reply, so to the client
    // the push looks like a network failure.
    platform.injectFault("sync/push", FakePlatform::Fault::Drop);
    EXPECT_FALSE(failureOf<NetworkException>(sync->pushPending()).isEmpty());
    EXPECT_EQ(platform.applyCount(created), 1); // the server did the work
    // Without a reply nothing may leave the outbox, and the order is kept because the update
    // depends on the creation.
    EXPECT_EQ(pendingIds(), (QStringList{created, updated}));

    // A pull in between shows the server's row beside the local one.
    syncWait(sync->pull(Modules));
    // Both operations are sent again under the same ids. The platform recognises them, so they are
    // confirmed as applied while their counts stay at 1.
    EXPECT_EQ(syncWait(sync->pushPending()), 2);
    EXPECT_EQ(platform.applyCount(created), 1);
    EXPECT_EQ(platform.applyCount(updated), 1);
    EXPECT_EQ(platform.repeatedOperations(), 2);
    EXPECT_EQ(db->pendingSyncCount(), 0);

    syncWait(sync->fullSync(Modules));
    const QString serverId = platform.serverIdFor(created);
    // The row under the server's id has taken the place of the local one; having both would show
    // the order twice.
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")).count(serverId), 1);
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")).count("local:" + created), 0);
    // The order that was there from the start and the new one.
    EXPECT_EQ(platform.rows("crm_dry_cleaning", "orders").size(), 2);
    spinFor(10ms);
}

TEST_F(SyncRepositoryTest, ARejectedOperationDoesNotStopSynchronisation)
{
    signIn();
    syncWait(sync->pull(Modules));
    const QString bad = createOrderOffline("broken");
    platform.rejectOperation(bad, "Недопустимый статус");
    // The second product exists on the server alone, so finding it locally later proves that the
    // pull ran after the refused push.
    platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}, {"name", "Новый"}}});

    // Alone, the push reports the refusal...
    EXPECT_EQ(failureOf<PushRejectedException>(sync->pushPending()), "Exception: Недопустимый статус");
    EXPECT_EQ(sync->lastPushErrors, QStringList{bad + ": Недопустимый статус"});

    // ...but a whole run goes on with the pull and the deletion check.
    server.clearRequests();
    // The same refusal that made pushPending() throw must not make this call throw.
    syncWait(sync->fullSync(Modules));
    EXPECT_EQ(server.countRoute("sync/pull"), 2);
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 1);
    EXPECT_TRUE(idsOf(localRows("core", "products")).contains("2"));
    EXPECT_EQ(sync->lastPushErrors, QStringList{bad + ": Недопустимый статус"});
    // The refused operation and its local row both stay, so the user's entry is not lost.
    EXPECT_EQ(pendingIds(), QStringList{bad});
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")).count("local:" + bad), 1);
}

TEST_F(SyncRepositoryTest, AModuleFailingAfterARefreshIsAWarningNotAPasswordDemand)
{
    signIn();
    // Meets the first pull request, that for "sales". The renewal and the retry follow, and the
    // retry's answer becomes the warning while "core" is still pulled.
    platform.injectFault("sync/pull", FakePlatform::Fault::Unauthorized);
    // "sales" is not enabled for the company: after the refresh it answers "ok": false.
    syncWait(sync->pull({"sales", "core"}));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
    EXPECT_EQ(sync->lastPullWarnings, QStringList{"sales: Модуль sales не подключён"});
    EXPECT_EQ(idsOf(localRows("core", "products")), QStringList{"1"});

    // A second 401 after the refresh is that module's warning as well.
    platform.injectFault("sync/pull", FakePlatform::Fault::Unauthorized);
    platform.injectFault("sync/pull", FakePlatform::Fault::Unauthorized);
    syncWait(sync->pull({"crm_dry_cleaning", "core"}));
    EXPECT_EQ(sync->lastPullWarnings, QStringList{"crm_dry_cleaning: Требуется авторизация"});
}

TEST_F(SyncRepositoryTest, PullAndPushRepliesAsTheServerSendsThem)
{
    signIn();
    // Blank names pull "core" alone; repeats are pulled once, in first order.
    syncWait(sync->pull({" ", ""}));
    syncWait(sync->pull({"core", "crm_dry_cleaning", "core"}));
    QStringList pulled;
    // The first "core" stands for the pull with blank names, the other two entries for the pull
    // with a repeat.
    for (const auto &r : server.requestsFor("sync/pull"))
        pulled.append(r.query.queryItemValue("modules"));
    EXPECT_EQ(pulled, (QStringList{"core", "core", "crm_dry_cleaning"}));

    // Every module failing: one failure joining the warnings; the last warnings stay.
    sync->lastPullWarnings = QStringList{"earlier"};
    platform.injectFault("sync/pull", FakePlatform::Fault::Http500);
    platform.injectFault("sync/pull", FakePlatform::Fault::Http500);
    EXPECT_EQ(failureOf<PlainException>(sync->pull(Modules)),
              "Exception: core: Internal Server Error; crm_dry_cleaning: Internal Server Error");
    EXPECT_EQ(sync->lastPullWarnings, QStringList{"earlier"});

    // Ids that come back as numbers match the outbox's text ids; a "conflict"
    // result stands for a conflict when "conflicts" is empty.
    const QString a = updateOrder(100, "n");
    const QString b = updateOrder(100, "m");
    // The applied id comes twice, once as a number and once as text, and must count once: the push
    // returns 1. The conflicting operation leaves the outbox too, so nothing is pending.
    server.scriptRoute("sync/push", FakeReply::json(QJsonObject{
        {"ok", true},
        {"applied", QJsonArray{a.toLongLong(), a}},
        {"results", QJsonArray{QJsonObject{{"status", "conflict"}, {"operation_id", b}, {"entity_id", 100},
                                           {"server_version", QJsonObject{{"status", "closed"}}}}}},
    }));
    EXPECT_EQ(syncWait(sync->pushPending()), 1);
    EXPECT_EQ(db->pendingSyncCount(), 0);
    // The version sent with the conflict is stored in the local row, here the status "closed".
    EXPECT_EQ(localRows("crm_dry_cleaning", "orders").first().toObject().value("status"), "closed");
    EXPECT_TRUE(sync->lastPushErrors.isEmpty());

    // "ok" false changes nothing local.
    updateOrder(100, "k");
    server.scriptRoute("sync/push", FakeReply::json(QJsonObject{{"ok", false}, {"error", "maintenance"}}));
    EXPECT_EQ(failureOf<PlainException>(sync->pushPending()), "Exception: maintenance");
    EXPECT_EQ(db->pendingSyncCount(), 1);

    // No local ids: no deletion request, the prune still runs.
    syncWait(auth->logout());
    signIn();
    server.clearRequests();
    EXPECT_EQ(syncWait(sync->syncDeletions(Modules)), 0);
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 0);
    EXPECT_EQ(sync->lastDeletedCount, 0);
}

TEST_F(SyncRepositoryTest, TheDeletionCheckRemovesWhatTheServerDropped)
{
    signIn();
    syncWait(sync->pull(Modules));
    // The local order 100 is now unknown to the server, so the check has one row to remove.
    platform.setRows("crm_dry_cleaning", "orders", QJsonArray{});
    EXPECT_EQ(syncWait(sync->syncDeletions(Modules)), 1);
    EXPECT_EQ(sync->lastDeletedCount, 1);
    EXPECT_TRUE(localRows("crm_dry_cleaning", "orders").isEmpty());
    const QJsonObject asked = server.requestsFor("sync/deleted_check").last().json().value("modules").toObject();
    // Ids are sent as text although the row holds the number 100.
    EXPECT_EQ(asked.value("crm_dry_cleaning").toObject().value("orders"), QJsonArray{"100"});

    goOffline();
    // Without a connection the deletion check and the push quietly return 0, while an explicit
    // pull reports the missing server as an error.
    EXPECT_EQ(syncWait(sync->syncDeletions(Modules)), 0);
    EXPECT_EQ(sync->lastDeletedCount, 1); // unchanged without the server
    EXPECT_EQ(failureOf<PlainException>(sync->pull(Modules)),
              "Exception: Сервер недоступен. Проверьте интернет и повторите синхронизацию.");
    updateOrder(100, "z");
    EXPECT_EQ(syncWait(sync->pushPending()), 0);
}

TEST_F(SyncRepositoryTest, SignOutDuringAHeldPullLeavesNothingOfTheOldSession)
{
    signIn();
    syncWait(sync->fullSync(Modules));
    platform.setRouteDelay("sync/pull", 150ms);

    const int pullsBefore = server.countRoute("sync/pull");
    auto late = sync->fullSync(Modules);
    // The count is raised when the request arrives, so the loop ends with the request at the
    // server and its reply held for 150 ms.
    while (server.countRoute("sync/pull") == pullsBefore)
        spinFor(2ms);
    // The purge is complete before the held reply is due, so anything the old run stores after
    // this would show up below.
    syncWait(auth->logout());
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());

    // The held reply arrives after the purge and is dropped.
    EXPECT_FALSE(failureOf<SessionEndedException>(std::move(late)).isEmpty());
    // Lets the event loop run on, in case something of the old run still arrives.
    spinFor(20ms);
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());
    EXPECT_FALSE(db->getBootstrap().has_value());
    EXPECT_FALSE(db->isOfflineReady());
    EXPECT_FALSE(syncWait(db->tokenStore().readAccessToken()).has_value());

    // The files agree, and the next account starts clean.
    restart();
    // Read back from the files, so a late write that had missed memory would be found here.
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());
    EXPECT_FALSE(db->isOfflineReady());
    platform.setRouteDelay("sync/pull", 0ms);
    platform.addAccount("boris@other.ru", "pw");
    platform.setCompany(9, "Другая");
    // The second account gets other data, so a row left over from the first could not pass for its
    // own.
    platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 2}, {"name", "Пылесос"}}});
    platform.setRows("crm_dry_cleaning", "orders", QJsonArray{});
    syncWait(auth->login("dev-2", "boris@other.ru", "pw"));
    syncWait(sync->fullSync(Modules));
    EXPECT_EQ(idsOf(localRows("core", "products")), QStringList{"2"});
    EXPECT_TRUE(localRows("crm_dry_cleaning", "orders").isEmpty());
}

TEST_F(SyncRepositoryTest, FaultSoakAppliesEveryOperationExactlyOnce)
{
    std::random_device entropy;
    // A fixed seed repeats the random choices of an earlier failure; otherwise each run draws a
    // new one.
    const unsigned seed = qEnvironmentVariableIsSet("SOAK_SEED") ? qEnvironmentVariableIntValue("SOAK_SEED") : entropy();
    std::cout << "[ soak     ] seed " << seed << " (rerun with SOAK_SEED=" << seed << ")" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // True with the given probability, so 0.25 means about one call in four.
    const auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

    signIn();
    syncWait(sync->pull(Modules));
    // Late replies cost milliseconds, not the real 90 seconds.
    sync->api().setTimeoutOverride(60ms);
    // Twice the client's limit of 60 ms: a delayed reply comes after the client has given up,
    // though the server may have done the work.
    platform.faultDelay = 120ms;
    platform.setFaultHook([&](const QString &route) {
        // Limited to the sync routes, so renewing the token does not fail and a lost session
        // further down is a real error. A fault hits about a quarter of these requests, and each
        // kind about one in sixteen.
        if (!route.startsWith("sync/") || !chance(0.25))
            return FakePlatform::Fault::None;
        static const FakePlatform::Fault kinds[] = {FakePlatform::Fault::Drop, FakePlatform::Fault::Http500,
                                                    FakePlatform::Fault::Delay, FakePlatform::Fault::Unauthorized};
        return kinds[std::uniform_int_distribution<int>(0, 3)(rng)];
    });

    QStringList queued, rejected, createdOffline;
    int failures = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        const int ops = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int i = 0; i < ops; ++i) {
            if (chance(0.5)) {
                const QString id = createOrderOffline("new");
                queued.append(id);
                createdOffline.append(id);
                // About one creation in ten is refused for good; these operations are expected to
                // stay in the outbox to the end.
                if (chance(0.1)) {
                    platform.rejectOperation(id, "отклонено сервером");
                    rejected.append(id);
                }
            } else {
                // Updates go to rows the server knows.
                const QJsonArray serverRows = platform.rows("crm_dry_cleaning", "orders");
                // The upper bound needs at least one server row, which the platform has from the
                // start.
                const QJsonValue target = serverRows.at(std::uniform_int_distribution<int>(0, int(serverRows.size()) - 1)(rng))
                                              .toObject().value("id");
                queued.append(updateOrder(target, QString::number(cycle)));
            }
        }
        if (chance(0.2))
            clock.advance(2h); // the access token runs out now and then
        try {
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0: syncWait(sync->pushPending()); break;
            case 1: syncWait(sync->pull(Modules)); break;
            case 2: syncWait(sync->fullSync(Modules)); break;
            case 3: {
                // A background run and a manual push at once.
                auto background = sync->fullSync(Modules);
                // Started before the background run is awaited, so the two compete for their
                // turns.
                auto manual = sync->pushPending();
                // A try block of its own, so that a failed manual push does not skip the wait for
                // the background run.
                try {
                    syncWait(std::move(manual));
                } catch (const std::exception &) {
                    ++failures;
                }
                syncWait(std::move(background));
                break;
            }
            }
        } catch (const ReauthRequiredException &error) {
            // This handler has to stand before the general one, which would count the lost session
            // as an ordinary failed step.
            ADD_FAILURE() << "the session was lost: " << error.what();
        } catch (const std::exception &) {
            ++failures; // expected under injected faults
        }
    }

    // The faults stop; two clean runs settle everything that can be settled.
    platform.setFaultHook({});
    sync->api().setTimeoutOverride(std::nullopt);
    // Longer than the injected delay of 120 ms, so the last late reply is over before the clean
    // runs begin.
    spinFor(150ms); // late replies of the faulty phase land in closed sockets
    syncWait(sync->fullSync(Modules));
    syncWait(sync->fullSync(Modules));
    std::cout << "[ soak     ] " << queued.size() << " operations, " << rejected.size() << " rejected, " << failures
              << " failed steps, " << platform.repeatedOperations() << " resent" << std::endl;

    // The main check: however often an operation was resent, the server applied it once, and a
    // refused one not at all.
    for (const QString &id : queued) {
        if (rejected.contains(id))
            EXPECT_EQ(platform.applyCount(id), 0) << id.toStdString();
        else
            EXPECT_EQ(platform.applyCount(id), 1) << id.toStdString();
    }
    QStringList expectedOutbox = rejected;
    QStringList outbox = pendingIds();
    // Sorted on both sides, because what matters is which operations are left, not their order.
    std::sort(expectedOutbox.begin(), expectedOutbox.end());
    std::sort(outbox.begin(), outbox.end());
    EXPECT_EQ(outbox, expectedOutbox);

    const QStringList local = idsOf(localRows("crm_dry_cleaning", "orders"));
    // Server rows must be present locally exactly once, so a lost row and a doubled one both fail.
    for (const QString &serverId : idsOf(platform.rows("crm_dry_cleaning", "orders")))
        EXPECT_EQ(local.count(serverId), 1) << "server row " << serverId.toStdString();
    for (const QString &id : createdOffline) {
        if (rejected.contains(id)) {
            // A refused creation has no server row, so its local row must still be there. An
            // accepted one shows under the server's id and no longer under its local one.
            EXPECT_EQ(local.count("local:" + id), 1) << id.toStdString();
        } else {
            EXPECT_EQ(local.count(platform.serverIdFor(id)), 1) << id.toStdString();
            EXPECT_EQ(local.count("local:" + id), 0) << id.toStdString();
        }
    }
    EXPECT_EQ(QSet<QString>(local.begin(), local.end()).size(), local.size()) << "duplicate rows";
}

TEST_F(SyncRepositoryTest, TheRetryAfterARefreshAlsoSendsOperationsQueuedMeanwhile)
{
    signIn();
    syncWait(sync->pull(Modules));
    const QString first = updateOrder(100, "first");
    QString second;
    // Holds the renewal open, so that the second change is queued between the refused push and its
    // retry.
    platform.setRouteDelay("auth/refresh", 20ms);
    QObject::connect(&server, &FakeServer::requestReceived, &server, [&](const QString &route) {
        // The check for an empty id keeps this to one extra operation, even if the route is called
        // again.
        if (route == "auth/refresh" && second.isEmpty())
            QTimer::singleShot(0, [&] { second = updateOrder(100, "second"); });
    });
    platform.injectFault("sync/push", FakePlatform::Fault::Unauthorized);
    // Two are applied although one was queued at the call: the retry reads the outbox again and
    // does not repeat the first request's body.
    EXPECT_EQ(syncWait(sync->pushPending()), 2);
    const auto pushes = server.requestsFor("sync/push");
    ASSERT_EQ(pushes.size(), 2);
    EXPECT_EQ(pushes[0].json().value("operations").toArray().size(), 1);
    const QJsonArray retried = pushes[1].json().value("operations").toArray();
    ASSERT_EQ(retried.size(), 2);
    // The outbox order is kept in the retry.
    EXPECT_EQ(retried[0].toObject().value("id"), first);
    EXPECT_EQ(retried[1].toObject().value("id"), second);
}

TEST_F(SyncRepositoryTest, SignOutDuringAHeldPushOrRefreshStoresNothingLate)
{
    signIn();
    syncWait(sync->pull(Modules));
    const QString created = createOrderOffline("new");
    platform.setRouteDelay("sync/push", 100ms);
    platform.setRouteDelay("auth/refresh", 100ms);

    auto push = sync->pushPending();
    auto refresh = auth->refreshAccessToken();
    // Waits until both requests are at the server, so the sign-out falls between them and their
    // replies.
    while (server.countRoute("sync/push") == 0 || server.countRoute("auth/refresh") == 0)
        spinFor(2ms);
    syncWait(auth->logout());

    // The server applied the push, but its reply belongs to an ended session.
    EXPECT_FALSE(failureOf<SessionEndedException>(std::move(push)).isEmpty());
    // The renewal reports that it gave no token, while the push ends with an exception.
    EXPECT_FALSE(syncWait(std::move(refresh)));
    // The operation has been carried out on the server all the same; signing out does not undo it.
    EXPECT_EQ(platform.applyCount(created), 1);
    EXPECT_FALSE(db->getLastSyncSnapshot().has_value());
    // The renewal's late reply must not put tokens back into the cleared store.
    EXPECT_FALSE(syncWait(db->tokenStore().readAccessToken()).has_value());
    EXPECT_FALSE(syncWait(db->tokenStore().readRefreshToken()).has_value());
    EXPECT_FALSE(auth->hasAccessToken());
    // The purge emptied the outbox, including the operation whose push was under way.
    EXPECT_EQ(db->pendingSyncCount(), 0);
}

// A push of Anna's session is answered 401 only after she has signed out and
// Boris has signed in on the same device and queued a change: the old step
// ends there. It must not renew Boris's token nor send his outbox.
TEST_F(SyncRepositoryTest, AStepOfAnEndedSessionNeverActsForTheNextOne)
{
    signIn();
    syncWait(sync->pull(Modules));
    updateOrder(100, "anna");
    FakeReply held = FakeReply::unauthorized();
    // A streamed reply sends its first part and keeps back the rest until releaseHeldParts(), so
    // the test decides when the 401 is complete.
    held.kind = FakeReply::Kind::Stream;
    held.firstPart = 1;
    held.holdRest = true;
    server.scriptRoute("sync/push", held);

    auto late = sync->pushPending();
    // The push must be at the server before the sign-out, or it would not be waiting for an answer
    // across the change of accounts.
    while (server.countRoute("sync/push") == 0)
        spinFor(2ms);
    syncWait(auth->logout());
    platform.addAccount("boris@firm.ru", "pw 2", "Борис");
    syncWait(auth->login("dev-1", "boris@firm.ru", "pw 2"));
    sync->bindAuth(*auth);
    const QString boris = updateOrder(100, "boris");
    // Taken before the held reply is released, so the comparison below shows whether the old step
    // asked for a new token.
    const int refreshes = server.countRoute("auth/refresh");

    server.releaseHeldParts();
    EXPECT_FALSE(failureOf<SessionEndedException>(std::move(late)).isEmpty());
    EXPECT_EQ(server.countRoute("auth/refresh"), refreshes);
    // The one push is the old session's own; a retry would have made it two and carried the new
    // account's operation.
    EXPECT_EQ(server.countRoute("sync/push"), 1);
    EXPECT_EQ(platform.applyCount(boris), 0);
    EXPECT_EQ(pendingIds(), QStringList{boris});

    // Boris's own push sends it once.
    EXPECT_EQ(syncWait(sync->pushPending()), 1);
    EXPECT_EQ(platform.applyCount(boris), 1);
}

// A synchronisation pulls its modules one after another and writes the
// merged snapshot's text once, after the last: at a year's data each text is
// some 200 MB. What merged is written whatever became of the other modules.
TEST_F(PullTextTest, ThePulledModulesAreWrittenOnceAfterTheLast)
{
    struct Case {
        // Names the case in failure messages and also serves as a product's name, so "core" has
        // changed content to merge in each case.
        const char *name;
        // The fault of each "sync/pull" in turn (none past the list).
        QList<FakePlatform::Fault> faults;
        QStringList warnings;
        QStringList orders; // the dry-cleaning orders stored after it
        int refreshes;
    };
    const Case cases[] = {
        {"every module answers", {}, {}, {"100", "101"}, 0},
        {"the second module is refused",
         {FakePlatform::Fault::None, FakePlatform::Fault::Http500},
         {"crm_dry_cleaning: Internal Server Error"},
         {"100"},
         0},
        // Asked for while the first merges, with a token the platform no
        // longer takes: renewed once, then asked for again.
        {"the second module needs a new token",
         {FakePlatform::Fault::None, FakePlatform::Fault::Unauthorized},
         {},
         {"100", "101"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        // The first run also adds the carpet lists the prune keeps.
        syncWait(sync->fullSync(Modules));
        // Forgets the texts of the first run, so the count below belongs to the second run alone.
        log->texts.clear();
        server.clearRequests();
        platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}, {"name", c.name}}});
        platform.setRows("crm_dry_cleaning", "orders",
                         QJsonArray{QJsonObject{{"id", 100}, {"status", "new"}}, QJsonObject{{"id", 101}, {"status", "new"}}});
        int pulls = 0;
        const QList<FakePlatform::Fault> faults = c.faults;
        platform.setFaultHook([&pulls, faults](const QString &route) {
            if (route != "sync/pull")
                return FakePlatform::Fault::None;
            // Counts retries as well. In the third case call 0 is "core", call 1 the refused
            // second module and call 2 its retry, which lies past the list and gets no fault.
            const int at = pulls++;
            return at < faults.size() ? faults[at] : FakePlatform::Fault::None;
        });

        syncWait(sync->fullSync(Modules));
        // Removed here because the hook refers to the local counter, which ends with this round of
        // the loop.
        platform.setFaultHook({});
        EXPECT_EQ(sync->lastPullWarnings, c.warnings);
        EXPECT_EQ(server.countRoute("auth/refresh"), c.refreshes);
        // One text for two modules: writing after each merge would give two. The deletion check
        // that follows in the same run adds none, as it finds nothing to remove.
        ASSERT_EQ(log->texts.size(), 1);
        const QJsonObject written = log->texts.first();
        EXPECT_EQ(idsIn(written, "core", "products"), (QStringList{"1", "2"}));
        // With the second module refused, the orders from the first run stay, so 100 is kept and
        // 101 is missing.
        EXPECT_EQ(idsIn(written, "crm_dry_cleaning", "orders"), c.orders);
        EXPECT_EQ(server.countRoute("sync/deleted_check"), 1);

        // The text's contents were checked above; this shows that a new start can read them from
        // the files.
        restart();
        EXPECT_TRUE(db->isOfflineReady());
        EXPECT_EQ(idsOf(localRows("core", "products")), (QStringList{"1", "2"}));
        EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), c.orders);
        syncWait(auth->logout());
        // Back to one order before the next case, or its first run would already bring in order
        // 101.
        platform.setRows("crm_dry_cleaning", "orders", QJsonArray{QJsonObject{{"id", 100}, {"status", "new"}}});
    }
}

// A text that cannot be written fails the synchronisation: nothing reads as
// stored that is not, and the next save writes what merged.
TEST_F(PullTextTest, ATextThatCannotBeWrittenFailsThePull)
{
    signIn();
    // Set after signing in, so the refusal meets the pull's own text.
    log->refuse = true;
    try {
        syncWait(sync->pull(Modules));
        ADD_FAILURE() << "the pull reported success";
    } catch (const std::exception &error) {
        // The storage error reaches the caller unchanged and is not turned into a module's
        // warning.
        EXPECT_STREQ(error.what(), "No space left on device.");
    }
    EXPECT_FALSE(db->isOfflineReady());
    // In memory the merge stands; the device is not ready offline.
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), QStringList{"100"});

    log->refuse = false;
    // A change to another module is enough: the save writes the whole snapshot, so the orders
    // merged earlier are stored with the new client, as the restart below shows.
    syncWait(db->patchModuleCollection("core", "clients", [](RowList &rows) { rows.append(QJsonObject{{"id", 6}}); }));
    EXPECT_TRUE(db->isOfflineReady());
    restart();
    EXPECT_EQ(idsOf(localRows("crm_dry_cleaning", "orders")), QStringList{"100"});
    EXPECT_EQ(idsOf(localRows("core", "clients")), (QStringList{"5", "6"}));
}
