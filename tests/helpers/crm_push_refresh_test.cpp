/*
 * Drives CrmPushRefresh against a scripted platform and checks three results: the ordered events a
 * screen would see, the answer handed back to the form, and where the change ends up (outbox,
 * local rows or server). A test signs in and pulls, sets the network state, builds a change, runs
 * it and compares the event list. The answer is true once the change is stored, even if the push
 * or pull after it fails, and false when it could not be queued. Cases in a table share one
 * fixture, so what a case leaves in the outbox is carried into the next.
 */
#include "services/crm_fixture.h"

#include "support/failing_box.h"

#include <QPointer>
#include <QTimer>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class PushRefresh : public CrmTest {
protected:
    void SetUp() override
    {
        // The box goes in before the base set-up, so whatever is built there can already use it.
        // The flag is shared rather than passed by value, which lets a test switch failures on
        // after the sign-in and first pull have gone through.
        wrapBox = failingOutbox(outboxFails);
        CrmTest::SetUp();
    }

    QJsonObject sale()
    {
        // Callers keep the returned object, because its id is the key for finding the change
        // later: as "local:" + id in the local rows and as the bare id on the platform.
        return op("sales", "create_sale",
                  {{"items", QJsonArray{QJsonObject{{"quantity", 1}, {"price", 250}}}}, {"payment_method", "CASH"}});
    }

    std::shared_ptr<bool> outboxFails = std::make_shared<bool>(false);
};

} // namespace

TEST_F(PushRefresh, OfflineQueuesAndCountsTheWholeOutbox)
{
    signInAndPull();
    goOffline();
    // These three wait in the outbox before the run starts and belong to another module than the
    // two changes below. The notice must count them too: 3 waiting + 2 new = 5.
    for (const char *id : {"a", "b", "c"})
        queue(id, "crm_dry_cleaning", "update_order_status", {{"order_id", 100}});
    const QJsonObject first = sale();
    const QJsonObject second = op("crm_carpet", "create_order", {{"customer_name", "Вера"}});

    const RunOutcome out = run(false, {first, second});
    EXPECT_TRUE(out.answer);
    EXPECT_EQ(out.events, (QStringList{"start", "refresh", "notice:офлайн 5|5000|fixed", "done"}));
    // An offline change shows up at once as a local row, exactly once, although nothing has been
    // pushed.
    EXPECT_EQ(countId(rows("sales", "orders"), "local:" + first["id"].toString()), 1);
    EXPECT_EQ(countId(rows("crm_carpet", "orders"), "local:" + second["id"].toString()), 1);
    EXPECT_EQ(server.countRoute("sync/push"), 0);
}

TEST_F(PushRefresh, OnlineOutcomes)
{
    struct Case {
        const char *name;
        bool reachable;
        bool floating;
        bool mounted;
        QStringList events;
        int pulls;
    };
    // The first case runs with an empty outbox, so its notice counts 1. With the view closed, the
    // refresh and the notice are dropped, but "done" still comes and the push and all 4 pulls
    // still happen: the work does not depend on the view.
    const QList<Case> cases = {
        {"API out of reach: queued, no pull", false, false, true,
         {"start", "refresh", "notice:не отправлено 1 онлайн|none|fixed", "done"}, 0},
        {"pushed and pulled", true, false, true, {"start", "refresh", "notice:Сохранено|none|fixed", "done"}, 4},
        {"pushed and pulled, floating style", true, true, true, {"start", "refresh", "notice:Сохранено|none|floating", "done"}, 4},
        {"the view closed meanwhile", true, false, false, {"start", "done"}, 4},
    };
    signInAndPull();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reachable)
            goOnline();
        else
            goOffline();
        mounted = c.mounted;
        // Pull counts are per case; without this the second reachable case would see 8 instead of
        // 4.
        server.clearRequests();
        const QJsonObject change = sale();
        // The first argument stays true even when the server is unreachable, so that case covers a
        // caller who believes it is online and finds out during the push.
        const RunOutcome out = run(true, {change}, c.floating);
        EXPECT_TRUE(out.answer);
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(server.countRoute("sync/pull"), c.pulls);
        EXPECT_EQ(platform.applyCount(change["id"].toString()), c.reachable ? 1 : 0);
    }
}

// The platform answered: whatever it said is what the user reads at once,
// never a guess that the connection failed.
TEST_F(PushRefresh, ARefusalOfAReachablePlatformIsShownInItsOwnWords)
{
    // Empty events mean the exact wording is not fixed; the loop then checks the number of events
    // and the error prefix.
    struct Case {
        const char *name;
        std::function<void(const QString &opId)> refuse;
        QStringList events;
    };
    QList<Case> cases = {
        {"the operation refused",
         [this](const QString &id) { platform.rejectOperation(id, "Смена закрыта"); },
         {"start", "refresh", "error:Ошибка: Смена закрыта", "done"}},
        {"the operation refused beside one that went through",
         [this](const QString &id) {
             // Two operations wait here, one refused and one accepted. The accepted one leaves the
             // outbox and the refused one stays, which gives the count of 1 checked in the loop.
             platform.rejectOperation(id, "Смена закрыта");
             queue(QString::number(9000 + server.countRoute("sync/push")), "crm_dry_cleaning", "update_order",
                   {{"order_id", 100}, {"status", "ready"}});
         },
         {"start", "refresh", "error:Ошибка: Смена закрыта", "done"}},
        {"the whole push refused",
         [this](const QString &) {
             // The flush at the end of the loop must get through, so this fault has to be used up
             // by the run itself. The same goes for the scripted replies below.
             platform.injectFault("sync/push", FakePlatform::Fault::Http500);
         },
         {}},
    };
    // A reachable server whose answer cannot be read has answered too.
    const QList<std::pair<const char *, FakeReply>> unreadable = {
        {"an HTML page with status 200", FakeReply::html("<html><body>Сайт на обслуживании</body></html>")},
        {"JSON without \"ok\"", FakeReply::json(QJsonObject{{"applied", QJsonArray()}})},
        {"a body that is not JSON", FakeReply::jsonText("{\"ok\": tru")},
        {"text that is not UTF-8", FakeReply::bytes(QByteArray("\xff\xfe\x00", 3), "application/json")},
        {"a JSON list", FakeReply::jsonText("[1, 2]")},
    };
    for (const auto &[name, reply] : unreadable) {
        // A C++17 lambda cannot capture a structured binding, so the reply is copied into a plain
        // variable first. The lambda then owns its copy and can outlive this loop.
        const FakeReply answer = reply;
        cases.append({name, [this, answer](const QString &) { server.scriptRoute("sync/push", answer); }, {}});
    }
    signInAndPull();
    goOnline();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject change = sale();
        c.refuse(change["id"].toString());
        const RunOutcome out = run(true, {change});
        EXPECT_TRUE(out.answer);
        if (!c.events.isEmpty()) {
            EXPECT_EQ(out.events, c.events);
        } else {
            // Stops the test on a wrong size, since at(2) below needs at least three entries.
            ASSERT_EQ(out.events.size(), 4) << out.events.join(" | ").toStdString();
            EXPECT_TRUE(out.events.at(2).startsWith("error:Ошибка: ")) << out.events.at(2).toStdString();
        }
        // That wording belongs to the unreachable server in OnlineOutcomes and must not appear
        // once the server has answered.
        for (const QString &event : out.events)
            EXPECT_FALSE(event.contains("не отправлено")) << event.toStdString();
        // A refused change stays queued. It is then accepted and flushed so the next case starts
        // from zero; the last check is an ASSERT because later counts would be off by one
        // otherwise.
        EXPECT_EQ(service->outboxCount(), 1);
        platform.acceptOperation(change["id"].toString());
        syncWait(service->flushOutbox());
        ASSERT_EQ(service->outboxCount(), 0);
    }
}

TEST_F(PushRefresh, APullFailingAfterThePushKeepsTheChange)
{
    struct Case {
        const char *name;
        FakePlatform::Fault fault;
        QStringList events;
    };
    // A dropped connection gives a timed notice whose count is 0, because the push has already
    // emptied the outbox. A server error gives one message that joins the failures of four
    // modules.
    const QList<Case> cases = {
        {"on the network", FakePlatform::Fault::Drop, {"start", "refresh", "notice:сеть 0|5000|fixed", "done"}},
        {"for another reason", FakePlatform::Fault::Http500,
         {"start", "refresh",
          "error:Ошибка: Exception: core: Internal Server Error; sales: Internal Server Error; crm_dry_cleaning: "
          "Internal Server Error; crm_carpet: Internal Server Error",
          "done"}},
    };
    signInAndPull();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the pull is hit, so the push before it succeeds. The hook refers to the current
        // case and is cleared right after the run, before the loop moves on.
        platform.setFaultHook([&c](const QString &route) {
            return route == "sync/pull" ? c.fault : FakePlatform::Fault::None;
        });
        const QJsonObject change = sale();
        const RunOutcome out = run(true, {change});
        platform.setFaultHook({});
        // The change is on the server: the form must not invite sending it again.
        EXPECT_TRUE(out.answer);
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(platform.applyCount(change["id"].toString()), 1);
        EXPECT_EQ(service->outboxCount(), 0);
    }
}

TEST_F(PushRefresh, AChangeThatCouldNotBeQueuedIsReportedAsFailed)
{
    signInAndPull();
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        *outboxFails = true;
        const QJsonObject change = sale();
        const RunOutcome out = run(online, {change});
        *outboxFails = false;
        EXPECT_FALSE(out.answer);
        // No "refresh" here: the run stops at the failed outbox write, before any local row or
        // push, so the three counts below are all zero. The false answer tells the form that the
        // change was not taken.
        EXPECT_EQ(out.events, (QStringList{"start", "error:Ошибка: No space left on device.", "done"}));
        EXPECT_EQ(service->outboxCount(), 0);
        EXPECT_EQ(countId(rows("sales", "orders"), "local:" + change["id"].toString()), 0);
        EXPECT_EQ(platform.applyCount(change["id"].toString()), 0);
    }
}

// The disk fills up between the outbox and the local update: the change is
// kept (and said to be), never reported as lost, never queued twice.
class SnapshotRefusal : public CrmTest {
protected:
    void SetUp() override
    {
        // Only the box named "meta" fails, so the outbox write succeeds and the later local update
        // is what breaks.
        wrapBox = failingBoxNamed("meta", snapshotFails);
        CrmTest::SetUp();
    }
    std::shared_ptr<bool> snapshotFails = std::make_shared<bool>(false);
};

TEST_F(SnapshotRefusal, AChangeStoredInTheOutboxIsKeptWhenTheLocalUpdateFails)
{
    signInAndPull();
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        if (!online)
            goOffline();
        else
            goOnline();
        // Read anew in each pass and after the network switch, since the offline pass leaves its
        // change behind. The check is on growth by one, not on a fixed total.
        const int before = service->outboxCount();
        const QJsonObject change = op("crm_dry_cleaning", "create_order", {{"customer_name", "Вера"}, {"total_amount", 100}});
        *snapshotFails = true;
        const RunOutcome out = run(online, {change});
        *snapshotFails = false;
        EXPECT_TRUE(out.answer) << "the form is cleared: nothing invites a second order";
        // The same notice is expected online and offline, shown for 8000 ms instead of the usual
        // 5000, and the refresh still runs.
        EXPECT_EQ(out.events,
                  (QStringList{"start", "refresh",
                               "notice:" + CrmPushRefresh::keptButLaggingText("No space left on device.") + "|8000|fixed",
                               "done"}));
        EXPECT_EQ(service->outboxCount(), before + 1);
    }
}

TEST_F(PushRefresh, AFailingStartReachesTheCallerWithoutTheFinish)
{
    signInAndPull();
    QStringList events;
    std::function<void()> onStart = [] { throw PlainException("занято"); };
    std::function<void()> onDone = [&events] { events << "done"; };
    // The exception passes through syncWait unchanged. The empty outbox shows that the start step
    // runs before the change is queued, so a refused start leaves nothing to undo.
    EXPECT_THROW(syncWait(CrmPushRefresh::run(
                     *service, [] { return true; }, onDone, onStart, [] {}, true, {sale()}, [](QString) {},
                     [](CrmNotice) {}, style())),
                 PlainException);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(service->outboxCount(), 0);
}

TEST_F(PushRefresh, AScreenGetsEveryStepOnlyWhileItLives)
{
    struct Case {
        const char *name;
        bool goneDuringThePush;
        QStringList events;
    };
    // Unlike the closed view in OnlineOutcomes, a destroyed screen does not get "done" either,
    // because these steps take the screen itself as an argument.
    const QList<Case> cases = {
        {"still shown", false, {"start", "refresh", "notice:офлайн 1|5000|fixed", "done"}},
        {"gone before the change was queued", true, {"start"}},
    };
    signInAndPull();
    goOffline();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList events;
        // The pointer turns null when the object is deleted, so the delete at the end of the loop
        // does nothing if the timer has already destroyed the screen.
        QPointer<QObject> screen = new QObject;
        CrmPushRefresh::ScreenSteps<QObject> steps;
        steps.onStart = [&events](QObject &) { events << "start"; };
        steps.onDone = [&events](QObject &) { events << "done"; };
        steps.onRefresh = [&events](QObject &) { events << "refresh"; };
        steps.showError = [&events](QObject &, QString text) { events << "error:" + text; };
        steps.showNotice = [&events](QObject &, CrmNotice n) {
            events << "notice:" + n.text + "|" + (n.duration ? QString::number(n.duration->count()) : "none") + "|"
                          + (n.floating ? "floating" : "fixed");
        };
        // A zero timer fires once the event loop runs, inside syncWait. By then "start" has been
        // recorded, and the screen disappears while the run is still under way.
        if (c.goneDuringThePush)
            QTimer::singleShot(0, screen, [screen] { delete screen.data(); });
        const QJsonObject change = sale();
        EXPECT_TRUE(syncWait(CrmPushRefresh::runFor(*screen, *service, false, {change}, steps, style())));
        EXPECT_EQ(events, c.events);
        // The change is stored in both cases: losing the screen stops the steps, not the work.
        EXPECT_EQ(countId(rows("sales", "orders"), "local:" + change["id"].toString()), 1);
        delete screen.data();
    }
}

TEST(PushRefreshNotice, SnackBar)
{
    // A missing duration becomes 4000 ms and a missing floating flag counts as false. Given values
    // are kept, with 5 seconds read back as 5000 ms.
    const CrmNotice plain = CrmPushRefresh::snackBar("Сохранено", std::nullopt, std::nullopt);
    EXPECT_EQ(plain.text, "Сохранено");
    EXPECT_EQ(plain.duration, std::chrono::milliseconds(4000));
    EXPECT_FALSE(plain.floating);
    EXPECT_FALSE(CrmPushRefresh::snackBar("x", std::nullopt, false).floating);
    const CrmNotice given = CrmPushRefresh::snackBar("x", std::chrono::seconds(5), true);
    EXPECT_EQ(given.duration, std::chrono::milliseconds(5000));
    EXPECT_TRUE(given.floating);
}
