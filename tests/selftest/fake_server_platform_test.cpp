/*
 * Checks the fake server by itself, with no platform behind it: its built-in health and ping
 * answers, scripted 401 replies, and the shape of the tokens it mints. Routes are scripted with
 * onRoute() before fetch() requests them.
 */
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include "core/network/reply_wait.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace dorlemix::test;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
};

QCoro::Task<Answer> fetch(QNetworkAccessManager *http, QString url)
{
    // Owned by the coroutine frame, so the reply is freed when the coroutine ends, after status
    // and body have been copied out.
    std::unique_ptr<QNetworkReply> reply(http->get(QNetworkRequest(QUrl(url))));
    auto wait = dorlemix::waitForReply(reply.get(), std::chrono::milliseconds(3000));
    co_await wait;
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    co_return a;
}

} // namespace

TEST(FakeServerPlatform, HealthPingAndJson401)
{
    FakeServer server;
    ASSERT_TRUE(server.listen());
    server.onRoute("bootstrap", FakeReply::empty(401));
    server.onRoute("auth/refresh", FakeReply::unauthorized("Нет доступа"));
    QNetworkAccessManager http;

    const Answer health = syncWait(fetch(&http, server.apiAddress() + "?route=health"));
    EXPECT_EQ(health.status, 200);
    EXPECT_TRUE(QJsonDocument::fromJson(health.body).object().value("ok").toBool());
    EXPECT_EQ(syncWait(fetch(&http, server.siteAddress() + "/ping.php")).status, 200);

    const Answer bare = syncWait(fetch(&http, server.apiAddress() + "?route=bootstrap"));
    EXPECT_EQ(bare.status, 401);
    // The reply was scripted as empty, yet its body must still parse as a JSON object.
    EXPECT_TRUE(QJsonDocument::fromJson(bare.body).isObject());
    const Answer refused = syncWait(fetch(&http, server.apiAddress() + "?route=auth/refresh"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(QJsonDocument::fromJson(refused.body).object().value("message").toString(), QStringLiteral("Нет доступа"));
}

TEST(FakeServerPlatform, MintedTokensCarryExp)
{
    const QString token = mintAccessToken(1'767'225'600, QJsonObject{{"sub", "7"}});
    const QStringList parts = token.split(u'.');
    ASSERT_EQ(parts.size(), 3);
    // Token parts use the URL-safe base64 alphabet without padding, so "=", "+" and "/" must not
    // appear.
    for (const auto &p : parts) {
        EXPECT_FALSE(p.contains(u'=') || p.contains(u'+') || p.contains(u'/'));
    }
    // Decoding needs the same URL-safe variant; the middle part holds the claims, where exp must
    // sit beside the caller's own fields.
    const QJsonObject payload = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
    EXPECT_EQ(payload.value("exp").toInteger(), 1'767'225'600);
    EXPECT_EQ(payload.value("sub").toString(), QStringLiteral("7"));
}
