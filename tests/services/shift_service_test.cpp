/*
 * Runs the session service's shift operations (open, cash in, cash out, close, read state) against
 * a fake platform and checks both ends: what the device stores and queues, and what the platform
 * books. Online calls go straight to the server's routes and show in its ledger as "route".
 * Offline calls change the stored shift and join the outbox, and flushOutbox later delivers them
 * as "push". Order matters throughout: tests sign in before going offline, since signing in needs
 * the server, and return online before flushing. Later tests cover replies without a shift,
 * conflicts with another cashier, comment texts and odd stored values.
 */
#include "services/shift_service_fixture.h"

#include "core/json_values.h"
#include "data/repositories/sync_repository.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Sales of the snapshot: one before the shifts of these tests open (the
// fake clock starts at 2026-01-01T00:00:00Z), two after.
const QJsonArray Sales{
    QJsonObject{{"id", 1}, {"created_at", "2025-12-31T23:00:00Z"}, {"total", 1000}, {"payment_method", "CASH"}},
    QJsonObject{{"id", 2}, {"created_at", "2026-01-01T05:00:00Z"}, {"total", 500}, {"payment_method", "CASH"}},
    QJsonObject{{"id", 3}, {"created_at", "2026-01-01T06:00:00Z"}, {"total", 300}, {"payment_method", "CARD"}},
};

// Waits for the service's shift state and returns it as plain JSON, whether it came from the
// server or was built on the device; the "offline" field tells which.
QJsonObject stateOf(AuthService &service)
{
    // The service is passed as a parameter because a coroutine copies its parameters into its own
    // frame, whereas lambda captures stay in the closure object and must outlive the coroutine.
    auto fetch = [](AuthService *s) -> QCoro::Task<QJsonObject> {
        auto task = s->fetchShiftState();
        QJsonObject state = co_await task;
        co_return state;
    };
    return syncWait(fetch(&service));
}

} // namespace

TEST_F(ShiftServiceTest, OnlineShiftGoesThroughTheServerWithTheConfirmedToken)
{
    signIn(Sales);
    // An expired token is refreshed by the online check and that new token is sent.
    clock.advance(2h);

    // With no shift on either side, the fields are present but null, so a reader can tell "no
    // shift" from a missing answer.
    const QJsonObject none = stateOf(*service);
    EXPECT_EQ(none.value("offline"), false);
    EXPECT_TRUE(none.value("shift").isNull());
    EXPECT_TRUE(none.value("summary").isNull());
    EXPECT_TRUE(none.value("blocking_message").isNull());
    // The token is read after the call, so the header must match the one the session holds once
    // the refresh is done.
    EXPECT_EQ(server.requestsFor("shift/state").last().header("Authorization"),
              "Bearer " + service->authRepository().accessToken()->toUtf8());

    // The shift opens at 02:10, after the 23:00 sale of the day before and ahead of the 05:00 and
    // 06:00 sales, which decides what the summary counts.
    clock.advance(10min);
    syncWait(service->openShift("", "1", 1000));
    // An empty conflict action leaves the field out of the request rather than sending an empty
    // string.
    EXPECT_TRUE(server.requestsFor("shift/open").last().json().value("conflict_action").isUndefined());
    const QJsonObject opened = storedShift();
    EXPECT_EQ(opened.value("shift_id").toString(), platform.openShiftOf(Email)->id);
    EXPECT_EQ(opened.value("point_name"), "Зал");
    EXPECT_TRUE(service->isShiftOpen());
    EXPECT_EQ(service->openShiftPointName(), QString::fromUtf8("Зал"));
    EXPECT_FALSE(service->shiftNeedsSync());

    const QJsonObject state = stateOf(*service);
    EXPECT_EQ(state.value("offline"), false);
    EXPECT_EQ(state.value("shift").toObject().value("shift_id"), opened.value("shift_id"));
    EXPECT_EQ(state.value("shift").toObject().value("pending_offline"), false);
    EXPECT_EQ(state.value("pending_offline"), false);
    // The sale of the day before is not in the summary.
    const QJsonObject summary = state.value("summary").toObject();
    EXPECT_EQ(summary.value("salesCount"), 2);
    EXPECT_EQ(summary.value("salesCash"), 500);
    EXPECT_EQ(summary.value("salesCard"), 300);
    // Opening cash 1000 plus cash sales 500 gives 1500; the card sale of 300 never enters the
    // drawer.
    EXPECT_EQ(summary.value("cashInRegister"), 1500);

    // Kept so that the later comparison covers the whole stored shift: the four movement fields
    // must change and the rest must stay as it was.
    const QJsonObject beforeMoves = storedShift();
    syncWait(service->shiftCashIn(QString::fromUtf8(" размен "), 200));
    syncWait(service->shiftCashOut(QString::fromUtf8("   "), 50));
    EXPECT_EQ(text(server.requestsFor("shift/cash-in").last().json()), text(obj(R"({"amount":200,"comment":"размен"})")));
    EXPECT_EQ(text(server.requestsFor("shift/cash-out").last().json()), text(obj(R"({"amount":50,"comment":""})")));
    // The platform booked them: the device adds them to the figures it
    // reported, so the drawer shows them before the next state comes.
    QJsonObject withMoves = beforeMoves;
    withMoves.insert("cash_in_total", 200);
    withMoves.insert("cash_in_count", 1);
    withMoves.insert("cash_out_total", 50);
    withMoves.insert("cash_out_count", 1);
    EXPECT_EQ(text(storedShift()), text(withMoves));
    // Going offline makes the device compute the summary from its stored shift, which shows
    // whether the two movements were really recorded there.
    goOffline();
    const QJsonObject offlineSummary = stateOf(*service).value("summary").toObject();
    EXPECT_EQ(offlineSummary.value("depositsTotal"), 200);
    EXPECT_EQ(offlineSummary.value("payoutsTotal"), 50);
    // 1000 opening + 500 cash sales + 200 paid in - 50 paid out = 1650.
    EXPECT_EQ(offlineSummary.value("cashInRegister"), 1650);
    goOnline();

    // The connection has to be back before this call, otherwise the closing would be queued and
    // the outbox and ledger checks below would fail.
    syncWait(service->closeShift(1650));
    EXPECT_EQ(storedShift().value("status"), "closed");
    EXPECT_EQ(storedShift().value("closing_cash"), 1650);
    EXPECT_FALSE(service->isShiftOpen());
    EXPECT_FALSE(service->openShiftPointName().has_value());
    EXPECT_TRUE(queuedShiftOps().isEmpty());
    EXPECT_EQ(ledgerLines(), (QStringList{"open anna route 1000", "cash_in anna route 200", "cash_out anna route 50",
                                          "close anna route 1650"}));
}

TEST_F(ShiftServiceTest, OfflineOpeningDepositAndClosingReachTheServerOnceWithThePush)
{
    signIn(Sales);
    goOffline();

    syncWait(service->openShift("", "1", 1000));
    syncWait(service->shiftCashIn(QString::fromUtf8("  "), 100));
    const QList<SyncOperation> queued = queuedShiftOps();
    ASSERT_EQ(queued.size(), 2);
    const QJsonObject open = storedShift();
    // Until the server assigns an id, the shift is known by "local:" plus the id of its queued
    // opening, which lets later operations refer to it.
    EXPECT_EQ(open.value("shift_id").toString(), "local:" + queued[0].id);
    EXPECT_EQ(open.value("point_name"), "Зал");
    EXPECT_EQ(open.value("pending_offline"), true);
    EXPECT_EQ(text(queued[0].payload), text(obj(R"({"point_id":"1","opening_cash":1000})")));
    // The deposit names the shift it was made in.
    EXPECT_EQ(text(queued[1].payload), text(QJsonObject{{"amount", 100}, {"shift_id", "local:" + queued[0].id}}));

    const QJsonObject state = stateOf(*service);
    EXPECT_EQ(state.value("offline"), true);
    EXPECT_EQ(state.value("pending_offline"), true);
    EXPECT_EQ(state.value("suggested_opening_cash"), 0);
    EXPECT_EQ(state.value("shift").toObject().value("id"), open.value("shift_id"));
    EXPECT_EQ(state.value("summary").toObject().value("depositsTotal"), 100);
    // The 500 is the one cash sale made after the opening; the total of 1600 is also the amount
    // the shift is closed with below.
    EXPECT_EQ(state.value("summary").toObject().value("cashInRegister"), 1000 + 500 + 100);

    syncWait(service->closeShift(1600));
    EXPECT_EQ(queuedShiftTypes(), (QStringList{"open", "cash_in", "close"}));
    const QJsonObject closed = storedShift();
    EXPECT_EQ(closed.value("status"), "closed");
    // A closed shift no longer carries the pending mark, so shiftNeedsSync has to find the waiting
    // work in the outbox instead.
    EXPECT_EQ(closed.value("pending_offline"), false);
    EXPECT_EQ(closed.value("local_expenses").toArray().size(), 0);
    EXPECT_EQ(closed.value("last_closing_cash"), 1600);
    EXPECT_TRUE(service->shiftNeedsSync()) << "the operations still wait in the outbox";
    EXPECT_TRUE(platform.shiftLedger().isEmpty());

    goOnline();
    // The result counts the delivered operations: opening, deposit and closing. They must arrive
    // in the order they were queued, because the later two depend on the opening.
    EXPECT_EQ(syncWait(service->flushOutbox()), 3);
    EXPECT_FALSE(service->shiftNeedsSync());
    EXPECT_EQ(ledgerLines(), (QStringList{"open anna push 1000", "cash_in anna push 100", "close anna push 1600"}));
    ASSERT_EQ(platform.shifts().size(), 1);
    // The deposit was queued under the "local:" id, so this shows it was booked to the shift the
    // server created from the opening.
    EXPECT_EQ(platform.shifts()[0].cashIn, 100);
    // The profile refresh after the push brings the server's closed shift.
    EXPECT_EQ(storedShift().value("shift_id").toString(), platform.shifts()[0].id);
    EXPECT_EQ(storedShift().value("status"), "closed");

    // The outbox is already empty here, so a second flush must leave the ledger at its three
    // entries.
    syncWait(service->flushOutbox());
    EXPECT_EQ(platform.shiftLedger().size(), 3) << "nothing is applied twice";
}

namespace {

// One row of the table below: which operation the server accepts and how the profile refresh after
// it ends.
struct AcceptedCase {
    const char *name;
    bool closing;
    // No value means the refresh succeeds and brings the server's shift.
    std::optional<FakePlatform::Fault> refreshFault;
    bool staleShiftStored = false; // the device still shows an open shift on point 2
};

const AcceptedCase AcceptedCases[] = {
    {"OpeningRefreshCutOff", false, FakePlatform::Fault::Drop},
    {"OpeningRefreshRefused", false, FakePlatform::Fault::Http500},
    {"OpeningRefreshBringsTheServersShift", false, std::nullopt},
    {"OpeningOverAStaleShiftRefreshRefused", false, FakePlatform::Fault::Http500, true},
    {"ClosingRefreshCutOff", true, FakePlatform::Fault::Drop},
    {"ClosingRefreshRefused", true, FakePlatform::Fault::Http500},
    {"ClosingRefreshBringsTheServersShift", true, std::nullopt},
};

// Joins the signed-in device fixture with a table row, which the test body reads through
// GetParam().
class AcceptedShiftOperation : public ShiftServiceTest, public ::testing::WithParamInterface<AcceptedCase> {};

} // namespace

// The server accepted an opening or a closing but its reply carries no
// shift, and the profile refresh that follows fails: the operation is done
// and must not be queued, or the push would open the shift a second time or
// close whichever shift is open by then.
TEST_P(AcceptedShiftOperation, IsNeverQueuedWhateverTheRefreshAfterIt)
{
    const AcceptedCase &c = GetParam();
    platform.shiftRepliesCarryShift = false;
    // A closing needs a shift to close, so it is opened on the platform before the device signs
    // in.
    if (c.closing)
        platform.openShiftFor(Email, "1", 1000);
    signIn();
    if (c.staleShiftStored) {
        // This shift has another point and id "7"; the accepted opening on point 1 must replace it
        // without leaving that id behind.
        const QJsonObject stale = obj(R"({"open":true,"point_id":"2","shift_id":"7"})");
        syncWait(service->authRepository().patchBootstrapShift(stale));
    }
    // Set after signing in, so that the fault is left for the refresh that follows the operation.
    if (c.refreshFault)
        platform.injectFault("bootstrap", *c.refreshFault);
    // The closing cases start with one entry, the platform's own opening, so the final check
    // compares growth and not a fixed size.
    const int ledgerBefore = int(platform.shiftLedger().size());

    if (c.closing)
        EXPECT_EQ(outcomeOf(service->closeShift(900)), QString());
    else
        EXPECT_EQ(outcomeOf(service->openShift("", "1", 700)), QString());

    EXPECT_TRUE(queuedShiftOps().isEmpty());
    const QJsonObject stored = storedShift();
    EXPECT_EQ(stored.value("pending_offline").toBool(), false);
    EXPECT_FALSE(stored.value("shift_id").toString().startsWith("local:"));
    if (c.closing) {
        EXPECT_FALSE(service->isShiftOpen());
        // The counted cash sits in a different field by source: the device's own record uses
        // last_closing_cash, while the shift brought by the refresh uses closing_cash.
        EXPECT_EQ(c.refreshFault ? stored.value("last_closing_cash") : stored.value("closing_cash"), 900);
    } else {
        EXPECT_TRUE(service->isShiftOpen());
        EXPECT_EQ(textForm(stored.value("point_id")), "1");
        EXPECT_EQ(stored.value("opening_cash"), 700);
        EXPECT_EQ(service->openShiftPointName(), QString::fromUtf8("Зал"));
        // After a failed refresh the device knows the shift is open but not its id. It must store
        // none, neither a "local:" id, which would suggest a queued opening, nor the stale one.
        if (c.refreshFault)
            EXPECT_FALSE(stored.contains("shift_id")) << "known only to the server";
        else
            EXPECT_EQ(stored.value("shift_id").toString(), platform.openShiftOf(Email)->id);
    }
    // A wrongly queued operation would be delivered by this flush and add a second ledger entry;
    // exactly one more than before is allowed.
    syncWait(service->flushOutbox());
    EXPECT_EQ(platform.shiftLedger().size(), ledgerBefore + 1);
}

// The row names become the last part of the test names, so they must be unique and made of
// letters, digits or underscores. The prefix is left empty.
INSTANTIATE_TEST_SUITE_P(, AcceptedShiftOperation, ::testing::ValuesIn(AcceptedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A shift opened offline, with a deposit, while the server has no shift of
// the cashier: a state request before the push keeps the device's shift.
TEST_F(ShiftServiceTest, AnOnlineStateBeforeThePushKeepsTheShiftOpenedOffline)
{
    // Борис holds point 2 while the device opens point 1, so one state answer has to carry both
    // his blocking shift and the device's own pending one.
    platform.openShiftFor(Other, "2", 50);
    signIn(Sales);
    goOffline();
    syncWait(service->openShift("", "1", 1000));
    syncWait(service->shiftCashIn(std::nullopt, 100));
    const QJsonObject local = storedShift();
    goOnline();

    const QJsonObject state = stateOf(*service);
    EXPECT_EQ(state.value("offline"), false);
    EXPECT_EQ(state.value("pending_offline"), true);
    // The pending shift appears in the state under "id", equal to the stored "shift_id"; a shift
    // from the server is checked by "shift_id" further down.
    EXPECT_EQ(state.value("shift").toObject().value("id"), local.value("shift_id"));
    EXPECT_EQ(state.value("summary").toObject().value("depositsTotal"), 100);
    EXPECT_EQ(state.value("blocking_message"), "На точке открыта смена пользователя Борис");
    EXPECT_EQ(state.value("blocking_shift").toObject().value("user_name"), "Борис");
    EXPECT_EQ(state.value("suggested_opening_cash"), 0);
    // Comparing the full text shows that reading the state left the stored shift, including its
    // local deposit, untouched.
    EXPECT_EQ(text(storedShift()), text(local));
    EXPECT_TRUE(service->isShiftOpen());

    // Once pushed, the server's view replaces the stored shift.
    syncWait(service->flushOutbox());
    const QJsonObject after = stateOf(*service);
    const QString serverId = platform.openShiftOf(Email)->id;
    EXPECT_EQ(storedShift().value("shift_id").toString(), serverId);
    EXPECT_EQ(storedShift().value("pending_offline"), false);
    EXPECT_EQ(after.value("shift").toObject().value("shift_id").toString(), serverId);
    EXPECT_EQ(after.value("shift").toObject().value("pending_offline"), false);
    EXPECT_EQ(after.value("shift").toObject().value("cash_in_total"), 100);
}

TEST_F(ShiftServiceTest, AnotherCashiersShiftIsAConflictUntilClosedAndOpened)
{
    platform.openShiftFor(Other, "1", 50);
    signIn();
    // A conflict is an answer from the server, not a lost connection, so it reaches the caller and
    // leaves neither a queued opening nor a local shift.
    EXPECT_EQ(outcomeOf(service->openShift("", "1", 500)), "conflict: На точке уже открыта смена пользователя Борис");
    EXPECT_TRUE(queuedShiftOps().isEmpty());
    EXPECT_FALSE(service->isShiftOpen());

    syncWait(service->openShift("close_and_open", "1", 500));
    EXPECT_EQ(server.requestsFor("shift/open").last().json().value("conflict_action"), "close_and_open");
    EXPECT_TRUE(service->isShiftOpen());
    // The platform books the forced closing under anna, who confirmed it, with amount 0 and marked
    // "conflict", before it books her own opening.
    EXPECT_EQ(ledgerLines(), (QStringList{"open boris route 50", "close anna conflict 0", "open anna route 500"}));

    // Offline, the confirmed action travels with the queued opening.
    goOffline();
    syncWait(service->openShift("close_and_open", "2", 10));
    EXPECT_EQ(text(queuedShiftOps().last().payload),
              text(obj(R"({"point_id":"2","opening_cash":10,"conflict_action":"close_and_open"})")));
}

TEST_F(ShiftServiceTest, CommentsAreTrimmedOnTheWireAndKeptAsTypedOnTheDevice)
{
    struct Case {
        bool payout;
        std::optional<const char *> comment;
        // The same text serves both passes, because the queued payload differs from the request
        // body by its shift_id alone.
        const char *sent; // the request body and the queued payload
    };
    // A blank comment is treated differently by direction: a deposit drops the field, while a
    // payout sends an empty string.
    const Case cases[] = {
        {false, "   ", R"({"amount":10})"},
        {true, "   ", R"({"amount":10,"comment":""})"},
        {false, " сдача ", R"({"amount":10,"comment":"сдача"})"},
        {true, " сдача ", R"({"amount":10,"comment":"сдача"})"},
        {false, std::nullopt, R"({"amount":10})"},
    };
    // Opened on the platform, so the movements queued later carry the server's id and not a
    // "local:" one.
    const QString shiftId = platform.openShiftFor(Email, "1", 1000);
    signIn();
    // Online first: once a movement waits in the outbox, the next ones queue behind it.
    for (const bool online : {true, false}) {
        if (online)
            goOnline();
        else
            goOffline();
        for (const Case &c : cases) {
            const std::optional<QString> comment =
                c.comment ? std::optional<QString>(QString::fromUtf8(*c.comment)) : std::nullopt;
            const char *route = c.payout ? "shift/cash-out" : "shift/cash-in";
            SCOPED_TRACE(std::string(route) + " '" + c.comment.value_or("none") + "'");
            if (c.payout)
                syncWait(service->shiftCashOut(comment.value_or(QString()), 10));
            else
                syncWait(service->shiftCashIn(comment, 10));
            if (online) {
                EXPECT_EQ(text(server.requestsFor(route).last().json()), text(obj(c.sent)));
                continue;
            }
            // The queued movement names its shift besides.
            QJsonObject queued = queuedShiftOps().last().payload;
            // take() also removes the id, so what remains can be compared with the expected body
            // directly.
            EXPECT_EQ(queued.take("shift_id").toString(), shiftId);
            EXPECT_EQ(text(queued), text(obj(c.sent)));
            const QJsonObject expense = storedShift().value("local_expenses").toArray().last().toObject();
            // " сдача " keeps its spaces here although the queued payload holds "сдача"; a missing
            // comment reads back as an empty string.
            EXPECT_EQ(expense.value("comment").toString(), comment.value_or(QString()));
            EXPECT_EQ(expense.value("expense_type"), c.payout ? "cash_out" : "cash_in");
        }
    }
}

TEST_F(ShiftServiceTest, GettersOverTheStoredShiftAndTheOutbox)
{
    signIn();
    // Replaces the shift inside the stored profile and then has the repository load it again, so
    // the getters see the new value. The profile must already exist, hence signIn() first.
    auto storeShift = [&](const QJsonValue &shift) {
        QJsonObject profile = *db->getBootstrap();
        profile.insert("shift", shift);
        syncWait(db->saveBootstrap(profile));
        syncWait(service->authRepository().loadFromLocal());
    };

    // A queued sale waits for the server only while a shift is open.
    syncWait(service->enqueueOutbox(obj(R"({"id":"s1","module":"sales","type":"create_sale","payload":{}})")));
    EXPECT_FALSE(service->shiftNeedsSync());
    storeShift(obj(R"({"status":"open","point_id":1,"point_name":""})"));
    EXPECT_TRUE(service->shiftNeedsSync());
    // An empty stored name is looked up among the points of sale.
    EXPECT_EQ(service->openShiftPointName(), QString::fromUtf8("Зал"));
    // Here the shift is marked by "open":true and a text point id, where the previous one used
    // "status":"open" and a number; both forms count. Point 2 has an empty name, so the lookup
    // gives nothing.
    storeShift(obj(R"({"open":true,"point_id":"2"})"));
    EXPECT_FALSE(service->openShiftPointName().has_value());

    // A pending local movement alone also waits.
    storeShift(obj(R"({"open":false,"local_expenses":["x",{"pending_offline":true}]})"));
    // The shift is closed, so the queued sale does not count and the pending movement alone
    // decides. The entry "x" is not an object and must be passed over.
    EXPECT_TRUE(service->shiftNeedsSync());

    // A null, a string or an array in place of the shift object must read as "no open shift", even
    // the string "open".
    storeShift(QJsonValue(QJsonValue::Null));
    EXPECT_FALSE(service->isShiftOpen());
    storeShift(QJsonValue("open"));
    EXPECT_FALSE(service->isShiftOpen());
    storeShift(QJsonArray{});
    EXPECT_FALSE(service->isShiftOpen());
    // The sale s1 is still in the outbox, but with no shift open it does not ask for a sync.
    EXPECT_FALSE(service->shiftNeedsSync());

    // Offline, a deposit while no shift is open is queued without a local record.
    storeShift(obj(R"({"status":"closed"})"));
    goOffline();
    syncWait(service->shiftCashIn(std::nullopt, 5));
    // The queued sale does not show up because the helper filters by module "shift".
    EXPECT_EQ(queuedShiftTypes(), QStringList{"cash_in"});
    EXPECT_FALSE(storedShift().contains("local_expenses"));

    // An offline opening on a point without a name stores none and finds none.
    syncWait(service->openShift("", "2", 0));
    EXPECT_TRUE(storedShift().value("point_name").isNull());
    EXPECT_FALSE(service->openShiftPointName().has_value());
}
