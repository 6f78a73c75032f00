/*
 * Runs real HTTP requests against a scripted local server and checks both sides of each exchange:
 * what the client received and what the server recorded. The fixture's get builds an address,
 * fetch sends it and waits up to a deadline, and syncWait spins the event loop until a Seen comes
 * back. Replies have to be registered before the request that should meet them, because the server
 * picks its answer when the request arrives.
 */
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include "core/network/reply_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace dorlemix::test;

namespace {

// The defaults stand for a request that got no answer: after a timeout the status stays 0 and body
// and contentType stay empty, with error alone set.
struct Seen {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// The address and body are taken by value because the coroutine outlives the expression that
// starts it and reads them from its own frame. A null postBody selects GET; an empty but non-null
// one would still be posted.
QCoro::Task<Seen> fetch(QNetworkAccessManager *nam, QUrl url, QByteArray postBody, std::chrono::milliseconds deadline)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer t0");
    // Qt 6 follows redirects by default. Without this the scripted 302 would send the client
    // elsewhere instead of being reported as 302 with its own body.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nullptr;
    if (postBody.isNull()) {
        reply = nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = nam->post(request, postBody);
    }
    auto wait = dorlemix::waitForReply(reply, deadline);
    const bool finished = co_await wait;
    Seen seen;
    if (!finished) {
        // Aborting by hand makes Qt report a cancelled operation, so the timeout error is written
        // explicitly to let tests tell a missed deadline from other failures.
        reply->abort();
        seen.error = QNetworkReply::TimeoutError;
    } else {
        seen.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Reading comes before the cut check, which needs the number of bytes that really arrived.
        seen.body = reply->readAll();
        // Under load Qt may finish a cut reply without an error; the client counts it as cut.
        seen.error = dorlemix::replyIsCut(*reply, seen.body.size()) ? QNetworkReply::RemoteHostClosedError : reply->error();
        seen.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    }
    reply->deleteLater();
    co_return seen;
}

class FakeServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    Seen get(const QString &pathAndQuery, std::chrono::milliseconds deadline = 5s)
    {
        return syncWait(fetch(&nam, QUrl(server.siteAddress() + pathAndQuery), QByteArray(), deadline));
    }

    // Members are destroyed in reverse order, so the network manager goes away before the server
    // it is connected to.
    FakeServer server;
    QNetworkAccessManager nam;
};

} // namespace

TEST_F(FakeServerTest, RecordsMethodRouteQueryHeadersAndBody)
{
    server.onRoute("auth/login", FakeReply::json({{"ok", true}}));
    // The escaped x value decodes to a plus, a space and a Cyrillic letter. A parser that treated
    // a plus as a space, or decoded twice, would lose the first character.
    const QUrl url(server.apiAddress() + "?route=auth/login&x=%2B%20%D0%B4");
    const Seen seen = syncWait(fetch(&nam, url, R"({"email":"a@b"})", 5s));
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.body, R"({"ok":true})");

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &r = server.requests().front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/app/index.php");
    EXPECT_EQ(r.route, "auth/login");
    EXPECT_EQ(r.query.queryItemValue("x", QUrl::FullyDecoded), QString::fromUtf8("+ д"));
    EXPECT_EQ(r.header("Authorization"), "Bearer t0");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.json().value("email").toString(), "a@b");
    EXPECT_EQ(server.countRoute("auth/login"), 1);
}

TEST_F(FakeServerTest, ServesEachScriptedReplyOnceThenTheStandingOne)
{
    // The standing reply is registered first yet answers last: three scripted replies are used up
    // in order (500, 302, 200), and the fourth request falls through to 204.
    server.onPath("/ping.php", FakeReply::empty(204));
    server.scriptPath("/ping.php", FakeReply::json({{"error", "db"}}, 500));
    server.scriptPath("/ping.php", FakeReply::html("<html>login</html>", 302));
    server.scriptPath("/ping.php", FakeReply::empty(200));

    const Seen first = get("/ping.php");
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(first.body, R"({"error":"db"})");

    const Seen second = get("/ping.php");
    EXPECT_EQ(second.status, 302);
    EXPECT_EQ(second.body, "<html>login</html>");
    EXPECT_TRUE(second.contentType.startsWith("text/html"));

    const Seen third = get("/ping.php");
    EXPECT_EQ(third.status, 200);
    EXPECT_TRUE(third.body.isEmpty());

    EXPECT_EQ(get("/ping.php").status, 204);
    EXPECT_EQ(server.countPath("/ping.php"), 4);
}

TEST_F(FakeServerTest, UnknownRoutesAnswer404WithJson)
{
    const Seen seen = get("/api/app/index.php?route=nope");
    EXPECT_EQ(seen.status, 404);
    // QJsonObject keeps its keys sorted, so "error" precedes "ok" and the whole body can be
    // compared as text.
    EXPECT_EQ(seen.body, R"({"error":"not found","ok":false})");
}

TEST_F(FakeServerTest, DelayPastTheDeadlineKeepsTheEventLoopRunning)
{
    server.onRoute("sync/pull", FakeReply::json({{"ok", true}}).delayed(400ms));
    const Seen late = get("/api/app/index.php?route=sync/pull", 50ms);
    EXPECT_EQ(late.error, QNetworkReply::TimeoutError);

    // The same delay within a longer deadline arrives intact.
    const Seen onTime = get("/api/app/index.php?route=sync/pull", 3s);
    EXPECT_EQ(onTime.status, 200);
    EXPECT_EQ(onTime.body, R"({"ok":true})");
    spinFor(450ms); // the abandoned delayed reply fires into a closed socket
}

TEST_F(FakeServerTest, DroppedConnectionIsATransportFailure)
{
    server.scriptRoute("sync/push", FakeReply::drop());
    const Seen seen = get("/api/app/index.php?route=sync/push");
    EXPECT_EQ(seen.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(server.countRoute("sync/push"), 1);
}
