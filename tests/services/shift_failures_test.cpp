/*
 * Runs five shift calls against a table of failing or refusing replies and checks what the device
 * does with each. Each case starts from one open shift known to server and device, arranges its
 * failure, makes one call and compares the outcome as text. A raised failure must leave the stored
 * shift and the outbox as they were. A call answered locally changes the stored shift and queues
 * one operation, except reading, which changes and queues nothing.
 */
#include "services/shift_service_fixture.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The integer values index the name list in caseName, so a new value or order has to be made there
// too.
enum class Op { State, Open, Close, CashIn, CashOut };

const char *routeOf(Op op)
{
    switch (op) {
    case Op::State: return "shift/state";
    case Op::Open: return "shift/open";
    case Op::Close: return "shift/close";
    case Op::CashIn: return "shift/cash-in";
    case Op::CashOut: return "shift/cash-out";
    }
    return "";
}

// The words serve as the queued operation's type and, for the two movements, as expense_type in
// the stored shift. The empty string for State is not compared, as that branch of the test returns
// first.
const char *queuedTypeOf(Op op)
{
    switch (op) {
    case Op::State: return "";
    case Op::Open: return "open";
    case Op::Close: return "close";
    case Op::CashIn: return "cash_in";
    case Op::CashOut: return "cash_out";
    }
    return "";
}

// What a case may arrange before the call.
struct Env {
    FakeServer &server;
    FakePlatform &platform;
    AuthService &service;
    std::function<void()> goOffline;
};

// "local": the stored shift answers (state) or the operation is applied to
// it and queued; anything else is how the call fails (see outcomeOf).
struct Failure {
    // Part of the test's name; the test body also looks for ClientTimeout here to skip the ledger
    // check.
    const char *name;
    std::function<void(Env &, const QString &route)> arrange;
    // The table fills these five by position: state, open, close, cash in, cash out. A swapped
    // pair still compiles, as the types are the same.
    const char *state;
    const char *open;
    const char *close;
    const char *cashIn;
    const char *cashOut;

    const char *expected(Op op) const
    {
        switch (op) {
        case Op::State: return state;
        case Op::Open: return open;
        case Op::Close: return close;
        case Op::CashIn: return cashIn;
        case Op::CashOut: return cashOut;
        }
        return "";
    }
};

void script(Env &env, const QString &route, const QJsonObject &body, int status)
{
    env.server.scriptRoute(route, FakeReply::json(body, status));
}

const QString Conflict = QStringLiteral("На точке уже открыта смена пользователя Борис");

const Failure Failures[] = {
    {"Unreachable", [](Env &env, const QString &) { env.goOffline(); },
     "local", "local", "local", "local", "local"},
    {"NetworkFailure",
     [](Env &env, const QString &route) { env.server.scriptRoute(route, FakeReply::drop()); },
     "local", "local", "local", "local", "local"},
    {"Http401",
     [](Env &env, const QString &route) {
         // After a 401, reading and opening carry on locally, while closing and both movements
         // raise it.
         env.platform.injectFault(route, FakePlatform::Fault::Unauthorized);
     },
     "local", "local", "api 401: Требуется авторизация", "api 401: Требуется авторизация",
     "api 401: Требуется авторизация"},
    {"Conflict409",
     [](Env &env, const QString &route) {
         // The error code conflict gives opening its own kind of outcome; the other calls report
         // an api error.
         script(env, route, QJsonObject{{"ok", false}, {"error", "conflict"}, {"message", Conflict}}, 409);
     },
     "api 409: На точке уже открыта смена пользователя Борис", "conflict: На точке уже открыта смена пользователя Борис",
     "api 409: На точке уже открыта смена пользователя Борис", "api 409: На точке уже открыта смена пользователя Борис",
     "api 409: На точке уже открыта смена пользователя Борис"},
    {"Other409",
     [](Env &env, const QString &route) {
         // Same status, other error code: opening now ends as plain, so its conflict outcome
         // depends on the body and not on 409 alone.
         script(env, route, QJsonObject{{"ok", false}, {"error", "busy"}, {"message", "Касса занята"}}, 409);
     },
     "api 409: Касса занята", "plain: Касса занята", "api 409: Касса занята", "api 409: Касса занята",
     "api 409: Касса занята"},
    {"Http500",
     [](Env &env, const QString &route) {
         env.platform.injectFault(route, FakePlatform::Fault::Http500);
     },
     "api 500: Internal Server Error", "plain: Internal Server Error", "api 500: Internal Server Error",
     "api 500: Internal Server Error", "api 500: Internal Server Error"},
    {"ReplyNotOkWithError",
     [](Env &env, const QString &route) {
         // The error field wins over message, whose text must not appear.
         script(env, route, QJsonObject{{"ok", false}, {"error", "Смена уже закрыта"}, {"message", "иное"}}, 200);
     },
     "plain: Смена уже закрыта", "plain: Смена уже закрыта", "plain: Смена уже закрыта", "plain: Смена уже закрыта",
     "plain: Смена уже закрыта"},
    {"ReplyOkAsTextWithMessageOnly",
     [](Env &env, const QString &route) {
         // The text "true" is not the boolean, so this counts as a refusal. With no error field,
         // only reading shows the server's message; the other four use their own fixed wording.
         script(env, route, QJsonObject{{"ok", "true"}, {"message", "Обновите приложение"}}, 200);
     },
     "plain: Обновите приложение", "plain: Не удалось открыть смену", "plain: Не удалось закрыть смену",
     "plain: Не удалось внести деньги", "plain: Не удалось выплатить деньги"},
    // The server answered: a refusal whose words name a connection is still
    // the server's refusal, never a missing network.
    {"ReplyNotOkNamingAConnection",
     [](Env &env, const QString &route) {
         script(env, route, QJsonObject{{"ok", false}, {"error", "No connection to the cash register"}}, 200);
     },
     "plain: No connection to the cash register", "plain: No connection to the cash register",
     "plain: No connection to the cash register", "plain: No connection to the cash register",
     "plain: No connection to the cash register"},
    {"ClientTimeout",
     [](Env &env, const QString &route) {
         // The reply takes 3 s and the client waits 300 ms, so the client gives up first. The
         // message still names 1 s, not 0. Unlike a dropped connection, a timeout is raised and
         // nothing is queued.
         env.platform.setRouteDelay(route, 3s);
         env.service.api().setTimeoutOverride(300ms);
     },
     "timeout: Сервер не ответил за 1 с. Повторите попытку позже.",
     "timeout: Сервер не ответил за 1 с. Повторите попытку позже.",
     "timeout: Сервер не ответил за 1 с. Повторите попытку позже.",
     "timeout: Сервер не ответил за 1 с. Повторите попытку позже.",
     "timeout: Сервер не ответил за 1 с. Повторите попытку позже."},
};

class ShiftFailureTable : public ShiftServiceTest,
                          public ::testing::WithParamInterface<std::tuple<int, Op>> {};

// Gives names such as Http401_Close. GoogleTest needs them unique and free of characters other
// than letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Op>> &info)
{
    static const char *ops[] = {"State", "Open", "Close", "CashIn", "CashOut"};
    return std::string(Failures[std::get<0>(info.param)].name) + "_" + ops[int(std::get<1>(info.param))];
}

} // namespace

TEST_P(ShiftFailureTable, RaisesStoresAndQueuesAsTheTableSays)
{
    const Failure &failure = Failures[std::get<0>(GetParam())];
    const Op op = std::get<1>(GetParam());
    const QString route = QString::fromLatin1(routeOf(op));

    // The cashier's shift is open on the server and stored on the device.
    const QString serverShift = platform.openShiftFor(Email, "1", 1000);
    // The shift is opened first because sign-in is what brings it to the device; the assertion
    // below confirms that.
    signIn();
    const QJsonObject before = storedShift();
    ASSERT_EQ(before.value("shift_id").toString(), serverShift);
    const auto ledgerBefore = ledgerLines();

    Env env{server, platform, *service, [this] { goOffline(); }};
    // Comes after sign-in, which needs a working server.
    failure.arrange(env, route);
    QJsonObject state;
    QString outcome;
    switch (op) {
    case Op::State: {
        // Captures nothing and takes pointers: parameters are copied into the coroutine frame,
        // while captures stay in the lambda object. If the fetch throws, the assignment is skipped
        // and state stays empty.
        auto task = [](AuthService *s, QJsonObject *out) -> QCoro::Task<void> {
            auto fetch = s->fetchShiftState();
            *out = co_await fetch;
        };
        outcome = outcomeOf(task(service.get(), &state));
        break;
    }
    case Op::Open: outcome = outcomeOf(service->openShift("", "2", 300)); break;
    case Op::Close: outcome = outcomeOf(service->closeShift(1500)); break;
    case Op::CashIn: outcome = outcomeOf(service->shiftCashIn(QString::fromUtf8("за размен"), 100)); break;
    case Op::CashOut: outcome = outcomeOf(service->shiftCashOut(QString::fromUtf8("инкассация"), 100)); break;
    }

    const QString expected = QString::fromUtf8(failure.expected(op));
    if (expected != QLatin1String("local")) {
        EXPECT_EQ(outcome, expected);
        EXPECT_TRUE(queuedShiftTypes().isEmpty());
        EXPECT_EQ(text(storedShift()), text(before)) << "a raised failure changes nothing stored";
        // After a timeout the client cannot know whether the server still did the work, so the
        // ledger is left out.
        if (QLatin1String(failure.name) != QLatin1String("ClientTimeout")) {
            EXPECT_EQ(ledgerLines(), ledgerBefore);
        }
        return;
    }

    ASSERT_EQ(outcome, QString());
    EXPECT_EQ(ledgerLines(), ledgerBefore) << "the server did nothing";
    const QJsonObject stored = storedShift();
    switch (op) {
    case Op::State:
        EXPECT_TRUE(queuedShiftTypes().isEmpty());
        EXPECT_EQ(text(stored), text(before));
        EXPECT_EQ(state.value("offline"), true);
        EXPECT_EQ(state.value("shift").toObject().value("id").toString(), serverShift);
        EXPECT_EQ(state.value("summary").toObject().value("cashInRegister").toDouble(), 1000);
        EXPECT_EQ(state.value("pending_offline"), false);
        EXPECT_FALSE(state.contains("blocking_message"));
        return;
    case Op::Open:
        EXPECT_TRUE(stored.value("shift_id").toString().startsWith("local:"));
        // The local shift's id is built from its queued opening's id, which ties the two together.
        EXPECT_EQ(stored.value("shift_id").toString(), "local:" + queuedShiftOps().value(0).id);
        EXPECT_EQ(stored.value("point_id"), "2");
        EXPECT_TRUE(stored.value("point_name").isNull());
        EXPECT_EQ(stored.value("opening_cash"), 300);
        EXPECT_EQ(stored.value("pending_offline"), true);
        break;
    case Op::Close:
        EXPECT_EQ(stored.value("status"), "closed");
        EXPECT_EQ(stored.value("last_closing_cash"), 1500);
        EXPECT_FALSE(service->isShiftOpen());
        break;
    case Op::CashIn:
    case Op::CashOut: {
        const QJsonArray expenses = stored.value("local_expenses").toArray();
        ASSERT_EQ(expenses.size(), 1);
        // The amount stays positive for a payout too; the type alone gives the direction.
        EXPECT_EQ(expenses[0].toObject().value("expense_type"), queuedTypeOf(op));
        EXPECT_EQ(expenses[0].toObject().value("amount"), 100);
        EXPECT_EQ(stored.value("shift_id").toString(), serverShift);
        break;
    }
    }
    EXPECT_EQ(queuedShiftTypes(), QStringList{queuedTypeOf(op)});
    EXPECT_TRUE(service->shiftNeedsSync());
}

// The range follows the table's size, so a new row runs by itself, while a new operation must be
// added to the list. Ten rows and five operations make 50 cases.
INSTANTIATE_TEST_SUITE_P(, ShiftFailureTable,
                         ::testing::Combine(::testing::Range(0, int(std::size(Failures))),
                                            ::testing::Values(Op::State, Op::Open, Op::Close, Op::CashIn, Op::CashOut)),
                         caseName);
