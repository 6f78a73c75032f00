// The cash shift's operations between the device and the platform: in the
// order the cashier made them, each booked once and only into its shift,
// and the device's shift kept while its operations wait.
#include "services/shift_service_fixture.h"

#include "core/json_values.h"
#include "data/repositories/sync_repository.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

QJsonObject stateOf(AuthService &service)
{
    auto fetch = [](AuthService *s) -> QCoro::Task<QJsonObject> {
        auto task = s->fetchShiftState();
        QJsonObject state = co_await task;
        co_return state;
    };
    return syncWait(fetch(&service));
}

double drawerOf(AuthService &service)
{
    return stateOf(service).value("summary").toObject().value("cashInRegister").toDouble();
}

} // namespace

// Operations made online while older ones wait go behind them, so the
// platform sees the shift opened before its deposit and the payout before
// the closing.
TEST_F(ShiftServiceTest, OnlineOperationsQueueBehindTheWaitingOnes)
{
    signIn();
    goOffline();
    syncWait(service->openShift("", "1", 1000));
    goOnline();
    EXPECT_EQ(outcomeOf(service->shiftCashIn(std::nullopt, 100)), QString());
    EXPECT_EQ(server.countRoute("shift/cash-in"), 0) << "not ahead of the opening";
    EXPECT_TRUE(queuedShiftOps().isEmpty()) << "pushed at once, in order";
    EXPECT_EQ(ledgerLines(), (QStringList{"open anna push 1000", "cash_in anna push 100"}));
    EXPECT_DOUBLE_EQ(drawerOf(*service), 1100);

    // A payout waits (the platform refuses it for now); the closing goes behind it.
    goOffline();
    syncWait(service->shiftCashOut(QString::fromUtf8("такси"), 40));
    const QString payout = queuedShiftOps().last().id;
    goOnline();
    EXPECT_EQ(outcomeOf(service->closeShift(1060)), QString());
    EXPECT_EQ(server.countRoute("shift/close"), 0);
    EXPECT_EQ(ledgerLines(), (QStringList{"open anna push 1000", "cash_in anna push 100", "cash_out anna push 40",
                                          "close anna push 1060"}));
    EXPECT_EQ(platform.applyCount(payout), 1);
    EXPECT_FALSE(service->isShiftOpen());
}

// A movement queued in a shift that was closed elsewhere before the device
// came back is never booked into the cashier's next shift: it leaves the
// outbox and the cashier is told what, when and why.
TEST_F(ShiftServiceTest, AMovementOfAShiftThatIsGoneLeavesTheOutboxAndIsReported)
{
    const QString first = platform.openShiftFor(Email, "1", 1000);
    signIn();
    goOffline();
    clock.advance(3h);
    syncWait(service->shiftCashOut(QString::fromUtf8("такси"), 100));
    ASSERT_EQ(queuedShiftOps().size(), 1);
    EXPECT_EQ(queuedShiftOps()[0].payload.value("shift_id").toString(), first);

    // Closed on the web, and a new shift opened there.
    platform.closeShiftFor(Email, 1000);
    const QString second = platform.openShiftFor(Email, "1", 500);
    goOnline();
    syncWait(service->flushOutbox());

    EXPECT_TRUE(queuedShiftOps().isEmpty());
    EXPECT_EQ(platform.shiftEvents("cash_out").size(), 0) << "booked into no shift";
    EXPECT_EQ(platform.openShiftOf(Email)->cashOut, 0);
    const QStringList notices = service->takeShiftNotices();
    ASSERT_EQ(notices.size(), 1);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    EXPECT_EQ(notices[0], QString::fromUtf8("Выплата 100,00 ₽ от ") + when.toString("dd.MM.yyyy HH:mm")
                              + QString::fromUtf8(" не проведена: смена, в которой она сделана, уже закрыта"));
    EXPECT_EQ(service->syncRepository().backgroundSyncWarning, notices[0]);
    EXPECT_EQ(storedShift().value("shift_id").toString(), second);
    EXPECT_DOUBLE_EQ(drawerOf(*service), 500);
}

// While shift operations wait, no view of the platform replaces the
// device's shift: not a profile refresh, not the start-up fetch, not a
// sign-in; so a refused opening loses neither the shift nor its movements.
TEST_F(ShiftServiceTest, TheDevicesShiftStaysWhileItsOperationsWait)
{
    signIn();
    goOffline();
    syncWait(service->openShift("", "1", 1000));
    syncWait(service->shiftCashIn(std::nullopt, 100));
    const QJsonObject local = storedShift();
    const QString opening = queuedShiftOps().first().id;
    platform.rejectOperation(opening, QString::fromUtf8("Касса временно закрыта"));
    goOnline();

    syncWait(service->refreshBootstrap());
    EXPECT_EQ(text(storedShift()), text(local)) << "profile refresh";

    service.reset();
    db.reset();
    openDevice();
    EXPECT_TRUE(syncWait(service->restoreSession()));
    EXPECT_EQ(text(storedShift()), text(local)) << "start-up profile";

    syncWait(service->login("dev-1", Email, Password));
    EXPECT_EQ(text(storedShift()), text(local)) << "sign-in of the same account";

    EXPECT_THROW(syncWait(service->flushOutbox()), PushRejectedException);
    EXPECT_EQ(text(storedShift()), text(local)) << "refused opening";
    EXPECT_DOUBLE_EQ(drawerOf(*service), 1100);

    platform.acceptOperation(opening);
    syncWait(service->flushOutbox());
    EXPECT_TRUE(queuedShiftOps().isEmpty());
    EXPECT_EQ(storedShift().value("shift_id").toString(), platform.openShiftOf(Email)->id);
    EXPECT_DOUBLE_EQ(drawerOf(*service), 1100);
}

namespace {

enum class Request { Open, Close, CashIn, CashOut };

struct LostReply {
    const char *name;
    Request request;
    bool stateLostToo; // the platform's state cannot be had until the next connection
};

const LostReply LostReplies[] = {
    {"Open", Request::Open, false},       {"OpenStateLost", Request::Open, true},
    {"Close", Request::Close, false},     {"CloseStateLost", Request::Close, true},
    {"CashIn", Request::CashIn, false},   {"CashInStateLost", Request::CashIn, true},
    {"CashOut", Request::CashOut, false}, {"CashOutStateLost", Request::CashOut, true},
};

class ShiftLostReply : public ShiftServiceTest, public ::testing::WithParamInterface<LostReply> {};

} // namespace

// The platform did the work and the connection closed before its reply. The
// device asks the platform's state before it books anything again; while it
// cannot ask, the change stands on the device, unconfirmed, and is settled
// at the next connection without being sent twice.
TEST_P(ShiftLostReply, IsBookedOnce)
{
    const LostReply &c = GetParam();
    if (c.request != Request::Open)
        platform.openShiftFor(Email, "1", 1000);
    signIn();
    bool stateLost = c.stateLostToo;
    platform.setFaultHook([&stateLost](const QString &route) {
        return stateLost && route == QLatin1String("shift/state") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
    });

    const char *route = "";
    const char *kind = "";
    double drawer = 0;
    QString outcome;
    switch (c.request) {
    case Request::Open:
        route = "shift/open", kind = "open", drawer = 700;
        platform.injectFault(route, FakePlatform::Fault::Cut);
        outcome = outcomeOf(service->openShift("", "1", 700));
        break;
    case Request::Close:
        route = "shift/close", kind = "close";
        platform.injectFault(route, FakePlatform::Fault::Cut);
        outcome = outcomeOf(service->closeShift(1000));
        break;
    case Request::CashIn:
        route = "shift/cash-in", kind = "cash_in", drawer = 1100;
        platform.injectFault(route, FakePlatform::Fault::Cut);
        outcome = outcomeOf(service->shiftCashIn(std::nullopt, 100));
        break;
    case Request::CashOut:
        route = "shift/cash-out", kind = "cash_out", drawer = 900;
        platform.injectFault(route, FakePlatform::Fault::Cut);
        outcome = outcomeOf(service->shiftCashOut(QString::fromUtf8("такси"), 100));
        break;
    }
    ASSERT_EQ(outcome, QString());
    ASSERT_EQ(server.countRoute(route), 1);
    ASSERT_EQ(platform.shiftEvents(kind).size(), 1) << "the platform did it";

    // The device shows the change whether or not it could ask.
    EXPECT_EQ(service->isShiftOpen(), c.request != Request::Close);
    if (c.request != Request::Close) {
        EXPECT_DOUBLE_EQ(drawerOf(*service), drawer);
    }
    EXPECT_EQ(queuedShiftOps().size(), c.stateLostToo ? 1 : 0);
    if (c.stateLostToo) {
        EXPECT_TRUE(service->shiftNeedsSync());
        // Still unreachable at the next push: nothing of the shift is sent.
        syncWait(service->flushOutbox());
        EXPECT_EQ(queuedShiftOps().size(), 1);
    }

    stateLost = false;
    syncWait(service->flushOutbox());
    EXPECT_TRUE(queuedShiftOps().isEmpty());
    EXPECT_EQ(platform.shiftEvents(kind).size(), 1) << "never booked twice";
    EXPECT_EQ(platform.repeatedOperations(), 0);
    EXPECT_FALSE(service->shiftNeedsSync());
    EXPECT_EQ(service->isShiftOpen(), c.request != Request::Close);
    if (c.request != Request::Close) {
        EXPECT_EQ(storedShift().value("shift_id").toString(), platform.openShiftOf(Email)->id);
        EXPECT_DOUBLE_EQ(drawerOf(*service), drawer);
    } else {
        // The cashier's next shift is not closed by a leftover of this one.
        syncWait(service->openShift("", "1", 300));
        syncWait(service->flushOutbox());
        EXPECT_TRUE(platform.openShiftOf(Email).has_value());
        EXPECT_DOUBLE_EQ(drawerOf(*service), 300);
    }
}

INSTANTIATE_TEST_SUITE_P(, ShiftLostReply, ::testing::ValuesIn(LostReplies),
                         [](const auto &info) { return std::string(info.param.name); });

// An opening that may have reached the platform is settled before anything
// made after it goes: a sale does not overtake it into no shift at all.
TEST_F(ShiftServiceTest, ASaleWaitsBehindAnUnsettledOpening)
{
    signIn();
    bool stateLost = true;
    platform.setFaultHook([&stateLost](const QString &route) {
        return stateLost && route == QLatin1String("shift/state") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
    });
    // The connection breaks before the platform does anything; the device cannot tell.
    server.scriptRoute("shift/open", FakeReply::drop());
    ASSERT_EQ(outcomeOf(service->openShift("", "1", 700)), QString());
    ASSERT_EQ(queuedShiftTypes(), QStringList{"open"});
    EXPECT_TRUE(queuedShiftOps()[0].payload.contains("unconfirmed"));

    const QString saleId = service->newSaleSyncId();
    const QJsonArray items{QJsonObject{{"product_id", "1"}, {"quantity", 1}, {"price", 100}}};
    const QJsonObject sale{{"id", saleId},
                           {"module", "sales"},
                           {"type", "create_sale"},
                           {"payload", QJsonObject{{"items", items}, {"payment_method", "CASH"},
                                                   {"offline_sync_id", saleId}, {"point_id", "1"},
                                                   {"payment_cash", 100}}}};
    syncWait(service->pushCrmOrQueue({sale}));
    EXPECT_EQ(platform.applyCount(saleId), 0) << "held behind the opening";
    EXPECT_EQ(service->outboxCount(), 2);
    EXPECT_DOUBLE_EQ(stateOf(*service).value("summary").toObject().value("cashInRegister").toDouble(), 800);
    // A pull meanwhile, the platform's list of sales still empty, keeps it.
    platform.setRows("sales", "orders", QJsonArray{});
    syncWait(service->syncPull({"sales"}));
    EXPECT_DOUBLE_EQ(stateOf(*service).value("summary").toObject().value("cashInRegister").toDouble(), 800)
        << "the sale waits on the device";

    stateLost = false;
    syncWait(service->flushOutbox());
    EXPECT_EQ(service->outboxCount(), 0);
    const std::optional<FakePlatform::Shift> shift = platform.openShiftOf(Email);
    ASSERT_TRUE(shift.has_value());
    EXPECT_EQ(platform.shiftEvents("open").size(), 1);
    EXPECT_DOUBLE_EQ(platform.shiftFigures(shift->id)->expectedCash, 800);
    EXPECT_EQ(textOf(platform.rows("sales", "orders").at(0).toObject().value("shift_id")), shift->id);
}
