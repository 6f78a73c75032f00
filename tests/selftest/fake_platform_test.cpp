/*
 * Drives the fake platform over HTTP and checks its sign-in, sync, fault and cash shift behaviour,
 * reading both the replies and the platform's own counters. SetUp() gives each test one account,
 * two order operations and one stored order. Requests go through post() and get(), which block on
 * the call() coroutine. The platform and the token checks share one FakeClock, so advancing it
 * expires tokens without any real waiting. Tests that are not about signing in take their token
 * straight from openSession().
 */
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include "core/network/reply_wait.h"
#include "core/utils/jwt.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

struct Answer {
    // Kept beside the status because a dropped connection may leave no HTTP status to check.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QJsonObject json;
};

// A null postBody sends a GET, anything else a JSON POST. Arguments are held by value, as they
// must survive the suspension.
QCoro::Task<Answer> call(QNetworkAccessManager *nam, QUrl url, QString token, QByteArray postBody)
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nullptr;
    if (postBody.isNull()) {
        reply = nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = nam->post(request, postBody);
    }
    auto wait = waitForReply(reply, 5s);
    co_await wait;
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Read once, since readAll() empties the reply: the size is needed to tell a cut reply, the
    // bytes to parse the JSON.
    const QByteArray body = reply->readAll();
    // Under load Qt may finish a cut reply without an error; the client counts it as cut.
    a.error = replyIsCut(*reply, body.size()) ? QNetworkReply::RemoteHostClosedError : reply->error();
    a.json = QJsonDocument::fromJson(body).object();
    reply->deleteLater();
    co_return a;
}

class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        platform.addAccount("anna@firm.ru", "secret");
        platform.defineOperation("crm_dry_cleaning", "create_order", "orders", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_dry_cleaning", "update_order", "orders", FakePlatform::OpKind::Update);
        // This order with id 1 is the row that later pulls and the deleted check expect beside
        // newly created ones.
        platform.setRows("crm_dry_cleaning", "orders", QJsonArray{QJsonObject{{"id", 1}, {"status", "new"}}});
    }

    // With no token the Authorization header is left out. An empty object still serializes to
    // "{}", which is not null, so the request stays a POST.
    Answer post(const QString &route, const QJsonObject &body, const QString &token = QString())
    {
        return syncWait(call(&nam, QUrl(server.apiAddress() + "?route=" + route), token,
                             QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    Answer get(const QString &routeAndQuery, const QString &token)
    {
        return syncWait(call(&nam, QUrl(server.apiAddress() + "?route=" + routeAndQuery), token, QByteArray()));
    }

    FakeClock clock;
    FakeServer server;
    // Declared after clock and server because its constructor takes both; it is also destroyed
    // before them.
    FakePlatform platform{server, clock};
    QNetworkAccessManager nam;
};

// Builds one queue entry for the module that SetUp() defines. The id is what the platform uses to
// recognise an operation sent again.
QJsonObject op(const QString &id, const QString &type, const QJsonObject &payload)
{
    return QJsonObject{{"id", id}, {"module", "crm_dry_cleaning"}, {"type", type}, {"payload", payload}};
}

} // namespace

TEST_F(FakePlatformTest, SignsInWithThePasswordAndRotatesRefreshTokens)
{
    EXPECT_EQ(post("auth/login", {{"email", "anna@firm.ru"}, {"password", "wrong"}}).status, 401);
    // The same wrong password now gives status 200 with ok false, so a client cannot rely on the
    // status alone to spot a refused login.
    platform.loginRefusal = FakePlatform::LoginRefusal::OkFalse;
    const Answer refused = post("auth/login", {{"email", "anna@firm.ru"}, {"password", "wrong"}});
    EXPECT_EQ(refused.status, 200);
    EXPECT_FALSE(refused.json.value("ok").toBool());

    const Answer in = post("auth/login", {{"email", "anna@firm.ru"}, {"password", "secret"}});
    ASSERT_TRUE(in.json.value("ok").toBool());
    const QString access = in.json.value("access_token").toString();
    const QString refresh = in.json.value("refresh_token").toString();
    EXPECT_FALSE(isJwtExpired(access, clock));
    EXPECT_EQ(in.json.value("bootstrap").toObject().value("company").toObject().value("id").toInt(), 1);

    EXPECT_EQ(get("bootstrap", access).json.value("bootstrap").toObject().value("user").toObject().value("email"), "anna@firm.ru");
    EXPECT_EQ(get("bootstrap", "").status, 401);

    // The token's own "exp" is enforced by the server's clock.
    clock.advance(2h);
    EXPECT_TRUE(isJwtExpired(access, clock));
    EXPECT_EQ(get("bootstrap", access).status, 401);

    // Two hours have expired the access token but not the refresh token, which still buys a new
    // pair.
    const Answer rotated = post("auth/refresh", {{"refresh_token", refresh}, {"device_id", "d"}});
    ASSERT_TRUE(rotated.json.value("ok").toBool());
    EXPECT_NE(rotated.json.value("refresh_token").toString(), refresh);
    EXPECT_EQ(get("bootstrap", rotated.json.value("access_token").toString()).status, 200);
    // A used refresh token is refused.
    EXPECT_EQ(post("auth/refresh", {{"refresh_token", refresh}}).status, 401);

    // The clock has not moved since the rotation, so the 401 below comes from the logout and not
    // from expiry. The zero count also shows that rotating left no old session behind.
    post("auth/logout", {{"refresh_token", rotated.json.value("refresh_token").toString()}});
    EXPECT_EQ(get("bootstrap", rotated.json.value("access_token").toString()).status, 401);
    EXPECT_EQ(platform.liveSessionCount(), 0);
}

TEST_F(FakePlatformTest, PushAppliesEachOperationOnceAndPullShowsIt)
{
    const QString token = platform.openSession("anna@firm.ru").accessToken;
    platform.rejectOperation("bad", "нельзя");
    // Four cases in one batch: c1 creates an order; u1 updates it as "local:c1", before the sender
    // knows its server id; "bad" is refused by the rule set above; u2 names order 999, which does
    // not exist.
    const QJsonObject body{{"operations", QJsonArray{
                                op("c1", "create_order", {{"status", "new"}}),
                                op("u1", "update_order", {{"order_id", "local:c1"}, {"status", "ready"}}),
                                op("bad", "create_order", {}),
                                op("u2", "update_order", {{"order_id", 999}}),
                            }}};
    // The first reply is lost after the server did the work.
    platform.injectFault("sync/push", FakePlatform::Fault::Drop);
    EXPECT_EQ(post("sync/push", body, token).error, QNetworkReply::RemoteHostClosedError);

    // The identical batch is sent again, as a client would after losing the reply. c1 and u1 are
    // reported as applied once more, yet their apply counts stay at 1 and they make up the two
    // repeats.
    const Answer again = post("sync/push", body, token);
    ASSERT_TRUE(again.json.value("ok").toBool());
    EXPECT_EQ(again.json.value("applied").toArray(), (QJsonArray{"c1", "u1"}));
    const QJsonArray results = again.json.value("results").toArray();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].toObject().value("entity_id").toInt(), 1000);
    EXPECT_EQ(again.json.value("errors").toArray().size(), 2);
    EXPECT_EQ(platform.applyCount("c1"), 1);
    EXPECT_EQ(platform.applyCount("u1"), 1);
    EXPECT_EQ(platform.applyCount("bad"), 0);
    EXPECT_EQ(platform.repeatedOperations(), 2);

    const Answer pulled = get("sync/pull&modules=crm_dry_cleaning", token);
    const QJsonArray orders = pulled.json.value("modules").toObject().value("crm_dry_cleaning").toObject().value("orders").toArray();
    // The stored order plus the one from c1. Its status is "ready" rather than the "new" it was
    // created with, so u1 reached the right row through the local id.
    ASSERT_EQ(orders.size(), 2);
    // The new order is listed first, numbered by the server.
    EXPECT_EQ(orders[0].toObject().value("status"), "ready");
    EXPECT_EQ(orders[0].toObject().value("display_no"), QStringLiteral("Х01"));
    EXPECT_FALSE(get("sync/pull&modules=sales", token).json.value("ok").toBool());

    // The caller lists the ids it holds, as strings, and gets back those the server lacks: 1 is
    // the stored order, 1000 came from c1, and 77 was never there.
    const Answer check = post("sync/deleted_check",
                              {{"modules", QJsonObject{{"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{"1", "1000", "77"}}}}}}},
                              token);
    EXPECT_EQ(check.json.value("deleted").toObject(),
              (QJsonObject{{"crm_dry_cleaning", QJsonObject{{"orders", QJsonArray{"77"}}}}}));
}

TEST_F(FakePlatformTest, FaultsStrikeBeforeOrAfterTheWork)
{
    const QString token = platform.openSession("anna@firm.ru").accessToken;
    const QJsonObject body{{"operations", QJsonArray{op("c1", "create_order", {})}}};
    // Injected faults queue up per route and each is used by one request: the first push gets 500,
    // the second 401, the third goes through. The apply count of 0 after two failures shows that
    // both struck before the work.
    platform.injectFault("sync/push", FakePlatform::Fault::Http500);
    platform.injectFault("sync/push", FakePlatform::Fault::Unauthorized);
    EXPECT_EQ(post("sync/push", body, token).status, 500);
    EXPECT_EQ(post("sync/push", body, token).status, 401);
    EXPECT_EQ(platform.applyCount("c1"), 0);
    EXPECT_EQ(post("sync/push", body, token).status, 200);
    EXPECT_EQ(platform.applyCount("c1"), 1);

    // Unlike an injected fault, the hook is asked about the route of a request, so it can fail one
    // route while others answer normally.
    platform.setFaultHook([](const QString &route) {
        return route == "bootstrap" ? FakePlatform::Fault::Http500 : FakePlatform::Fault::None;
    });
    EXPECT_EQ(get("bootstrap", token).status, 500);
    EXPECT_EQ(get("sync/pull&modules=crm_dry_cleaning", token).status, 200);
}

TEST_F(FakePlatformTest, CashShiftsOnePerPointWithALedger)
{
    platform.addAccount("boris@firm.ru", "secret", "Борис");
    platform.setProfileField("points_of_sale", QJsonArray{QJsonObject{{"id", 1}, {"name", "Зал"}}});
    const QString anna = platform.openSession("anna@firm.ru").accessToken;
    const QString boris = platform.openSession("boris@firm.ru").accessToken;

    EXPECT_EQ(post("shift/open", {{"point_id", "1"}, {"opening_cash", 100}}).status, 401);
    const Answer none = get("shift/state", anna);
    EXPECT_EQ(none.json.value("shift_info").toObject().value("status"), "closed");
    EXPECT_TRUE(none.json.value("shift").isNull());
    EXPECT_TRUE(none.json.value("ok").toBool());

    // The point id is sent as a string here and as a number further down; both must match the
    // point whose id is 1.
    const Answer opened = post("shift/open", {{"point_id", "1"}, {"opening_cash", 100}}, boris);
    const QJsonObject shift = opened.json.value("shift").toObject();
    EXPECT_EQ(shift.value("status"), "open");
    EXPECT_EQ(shift.value("point_name"), "Зал");
    EXPECT_EQ(post("shift/open", {{"point_id", "1"}}, boris).json.value("error"), "already_open");

    // Another account's shift on the point blocks an opening until it is closed by it.
    const Answer blocked = get("shift/state", anna);
    EXPECT_EQ(blocked.json.value("blocking_shift").toObject().value("user_name"), "Борис");
    // Without a conflict_action the opening is refused with 409; "close_and_open" below closes the
    // other account's shift first.
    const Answer refused = post("shift/open", {{"point_id", 1}, {"opening_cash", 50}}, anna);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json.value("error"), "conflict");
    EXPECT_EQ(post("shift/open", {{"point_id", 1}, {"opening_cash", 50}, {"conflict_action", "close_and_open"}}, anna)
                  .json.value("ok"),
              true);
    EXPECT_FALSE(platform.openShiftOf("boris@firm.ru").has_value());

    EXPECT_TRUE(post("shift/cash-in", {{"amount", 30}}, anna).json.value("ok").toBool());
    EXPECT_EQ(post("shift/cash-out", {{"amount", 0}, {"comment", ""}}, anna).json.value("error"),
              "Сумма должна быть больше нуля");
    EXPECT_TRUE(post("shift/cash-out", {{"amount", 10}, {"comment", ""}}, anna).json.value("ok").toBool());
    // Queued shift operations apply through the push, once each.
    const QJsonObject push{{"operations", QJsonArray{
        QJsonObject{{"id", "9"}, {"module", "shift"}, {"type", "close"}, {"payload", QJsonObject{{"closing_cash", 120}}}},
        QJsonObject{{"id", "10"}, {"module", "shift"}, {"type", "cash_in"}, {"payload", QJsonObject{{"amount", 5}}}},
    }}};
    // Order matters in this batch: the close comes first and is applied, so the cash_in behind it
    // finds no open shift and becomes the single error.
    const Answer pushed = post("sync/push", push, anna);
    EXPECT_EQ(pushed.json.value("applied").toArray(), QJsonArray{"9"});
    EXPECT_EQ(pushed.json.value("errors").toArray().size(), 1);
    post("sync/push", push, anna);
    EXPECT_EQ(platform.applyCount("9"), 1);
    // The closing sum is the one that was sent, not a computed one: 50 at opening, plus 30, minus
    // 10 would give 70. It is also offered as the next opening sum.
    EXPECT_EQ(get("bootstrap", anna).json.value("bootstrap").toObject().value("shift").toObject().value("closing_cash"),
              120);
    EXPECT_EQ(get("shift/state", anna).json.value("suggested_opening_cash"), 120);

    QStringList ledger;
    // Each entry becomes "kind user via amount", with the user cut at the "@". The three strings
    // are filled in by one arg() call and the number by the next, giving for example "cash_in anna
    // route 30".
    for (const auto &e : platform.shiftLedger())
        ledger << QStringLiteral("%1 %2 %3 %4").arg(e.kind, e.user.section('@', 0, 0), e.via).arg(e.amount);
    // Refused requests and the repeated push leave no entry. The forced close is booked on the
    // account that asked for it, with amount 0, although the shift belonged to the other one.
    EXPECT_EQ(ledger, (QStringList{"open boris route 100", "close anna conflict 0", "open anna route 50",
                                   "cash_in anna route 30", "cash_out anna route 10", "close anna push 120"}));
    // Entry 3 is the cash-in, sent without a comment, and entry 4 the cash-out, sent with an empty
    // one. The ledger keeps absent and empty apart.
    EXPECT_FALSE(platform.shiftLedger()[3].comment.has_value());
    EXPECT_EQ(platform.shiftLedger()[4].comment, QString());
}
