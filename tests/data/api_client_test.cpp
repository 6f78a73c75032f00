/*
 * Checks ApiClient at three levels: decode() on bare status and body pairs, the addresses and
 * time-outs it computes, and whole requests against a local fake server or a dead address. The
 * client's calls are coroutines, so syncWait drives each one to its end and hands back either the
 * JSON object or the thrown exception. Most request tests follow one order: script a route, send,
 * then read what the server recorded. The type of exception matters as much as its text, because
 * isNetworkError() and mayHaveArrived() tell a caller how a request failed.
 */
#include "core/errors.h"
#include "core/json_worker.h"
#include "core/single_flight.h"
#include "data/remote/api_client.h"

#include "support/fake_server.h"
#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>
#include <variant>

using namespace dorlemix;
using namespace std::chrono_literals;
using dorlemix::test::FakeReply;
using dorlemix::test::FakeServer;
using dorlemix::test::syncWait;

namespace {

// Map stands for a returned object, the other three for the exception type thrown. No row of the
// table expects Format, so a FormatError fails whichever row raised it.
enum class Outcome { Map, Plain, Api, Format };

// The two flags come last and default to false, so a row names them only when it needs them. A row
// that wants forceIsolate must still write hasBody before it, as "forced worker path" does with
// "false, true".
struct DecodeCase {
    const char *name;
    int status;
    QByteArray body;
    Outcome outcome;
    QString text;      // the failure's text form, or a key of the map
    bool hasBody = false; // ApiException carries the decoded map
    // Passed on to decode() as its third argument, so that a body of a few bytes can be sent down
    // the worker path and be held to the same result as the short path.
    bool forceIsolate = false;
};

// The status is part of the text, hence one constant per status. HTML is a failure even with 200,
// and blanks before the markup do not hide it.
const QString htmlText200 =
    QStringLiteral("Сервер вернул HTML вместо JSON (HTTP 200). Проверьте адрес API и обновления на хостинге.");
const QString htmlText500 =
    QStringLiteral("Сервер вернул HTML вместо JSON (HTTP 500). Проверьте адрес API и обновления на хостинге.");

} // namespace

TEST(ApiClientDecode, Table)
{
    // The rows pin an order of precedence. A blank body fails first, whatever the status; then
    // HTML, with its own text for 301 and 302; then anything that is not a JSON object, so "Fatal
    // error" with 500 is a PlainException without the status. Only for an object does the status
    // decide: 399 still returns the map, while 401 throws with "message", else "error", else
    // "Ошибка" and the number.
    const QList<DecodeCase> cases = {
        {"empty body", 200, "", Outcome::Plain, "Exception: Пустой ответ сервера (HTTP 200)"},
        {"empty body with error status", 500, "", Outcome::Plain, "Exception: Пустой ответ сервера (HTTP 500)"},
        {"blank body", 200, " \n\t ", Outcome::Plain, "Exception: Пустой ответ сервера (HTTP 200)"},
        {"html 200", 200, "<!DOCTYPE html><html></html>", Outcome::Api, htmlText200},
        {"html after blanks", 200, "\n  <html>", Outcome::Api, htmlText200},
        {"html 301", 301, "<html>moved</html>", Outcome::Api,
         "Сервер перенаправил запрос (HTTP 301). Обновите приложение."},
        {"html 302", 302, "<html>moved</html>", Outcome::Api,
         "Сервер перенаправил запрос (HTTP 302). Обновите приложение."},
        {"html 500", 500, "<html>fatal</html>", Outcome::Api, htmlText500},
        {"json array", 200, "[1,2]", Outcome::Plain, "Exception: Некорректный ответ сервера"},
        {"json array on the worker path", 200, "[1,2]", Outcome::Plain, "Exception: Некорректный ответ сервера", false, true},
        {"json text value", 200, "\"ok\"", Outcome::Plain, "Exception: Некорректный ответ сервера"},
        {"not json", 200, "ok", Outcome::Plain, "Exception: Некорректный ответ сервера"},
        {"not json with error status", 500, "Fatal error", Outcome::Plain, "Exception: Некорректный ответ сервера"},
        {"status 500 with error", 500, R"({"error":"db"})", Outcome::Api, "db", true},
        {"message wins over error", 401, R"({"message":"Сессия истекла","error":"unauthorized"})", Outcome::Api,
         "Сессия истекла", true},
        {"null message falls to error", 403, R"({"message":null,"error":"forbidden"})", Outcome::Api, "forbidden", true},
        {"non-text message by its text form", 422, R"({"message":42})", Outcome::Api, "42", true},
        {"neither", 404, "{}", Outcome::Api, "Ошибка 404", true},
        {"ok false is a map", 200, R"({"ok":false})", Outcome::Map, "ok"},
        {"302 with json is a map", 302, R"({"moved":true})", Outcome::Map, "moved"},
        {"399 is a success", 399, R"({"x":1})", Outcome::Map, "x"},
        {"forced worker path", 200, R"({"ok":true})", Outcome::Map, "ok", false, true},
        {"invalid utf-8", 200, QByteArray("{\"a\":\"\xff\xfe\"}"), Outcome::Plain,
         "Exception: Некорректный ответ сервера: текст не в UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Failures come out of syncWait as exceptions, so the lines after it run only for a
            // returned map. A row that expected a failure is then caught by the outcome check.
            const QJsonObject map = syncWait(ApiClient::decode(c.status, c.body, c.forceIsolate));
            EXPECT_EQ(c.outcome, Outcome::Map);
            EXPECT_TRUE(map.contains(c.text));
        } catch (const ApiException &e) {
            EXPECT_EQ(c.outcome, Outcome::Api);
            EXPECT_EQ(e.textForm(), c.text);
            EXPECT_EQ(e.statusCode(), c.status);
            // The decoded object travels with the exception only when the body was one: the 500
            // with {"error":"db"} has it, the 500 with HTML does not.
            EXPECT_EQ(e.body().has_value(), c.hasBody);
            if (c.hasBody) {
                EXPECT_EQ(*e.body(), QJsonDocument::fromJson(c.body).object());
            }
        } catch (const PlainException &e) {
            EXPECT_EQ(c.outcome, Outcome::Plain);
            EXPECT_EQ(e.textForm(), c.text);
        } catch (const FormatError &) {
            // Caught here so that the row is reported under its trace name and the loop goes on to
            // the remaining rows.
            EXPECT_EQ(c.outcome, Outcome::Format);
        }
    }
}

TEST(ApiClientDecode, LargeReplyGoesThroughTheWorker)
{
    // Each Cyrillic letter takes two bytes in UTF-8, so 3000 rows come to roughly 108,000 bytes,
    // well above the 49,152 asserted below.
    QJsonArray rows;
    for (int i = 0; i < 3000; ++i)
        rows.append(QJsonObject{{"id", i}, {"name", QStringLiteral("Товар %1").arg(i)}});
    const QByteArray body = QJsonDocument(QJsonObject{{"rows", rows}}).toJson(QJsonDocument::Compact);
    ASSERT_GE(body.size(), 49'152);
    // Other tests in the same process may already have run worker jobs, the forced rows of the
    // table among them, so the difference is compared and not the total.
    const int jobsBefore = json_worker::workerJobsRun();
    // No third argument is given here, so the size of the body alone has to send it to the worker.
    EXPECT_EQ(syncWait(ApiClient::decode(200, body)).value("rows").toArray().size(), 3000);
    EXPECT_EQ(json_worker::workerJobsRun() - jobsBefore, 1);
}

TEST(ApiClientShape, TimeoutsAndAddresses)
{
    // The two sync routes get three times as long as login and bootstrap.
    EXPECT_EQ(ApiClient::timeoutFor("sync/push"), 90s);
    EXPECT_EQ(ApiClient::timeoutFor("sync/pull"), 90s);
    EXPECT_EQ(ApiClient::timeoutFor("auth/login"), 30s);
    EXPECT_EQ(ApiClient::timeoutFor("bootstrap"), 30s);

    // Nothing is sent in this test; requestUrl() only builds the address, so the host need not
    // exist.
    ApiClient client(QStringLiteral("https://site.test/api/app/index.php"));
    // The route comes first and keeps its slash unescaped; the caller's parameters follow it.
    EXPECT_EQ(client.requestUrl("sync/pull", {{"modules", "crm_carpet"}}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://site.test/api/app/index.php?route=sync/pull&modules=crm_carpet"));
    EXPECT_EQ(client.requestUrl("bootstrap", {}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://site.test/api/app/index.php?route=bootstrap"));
    // In a value, "+" becomes %2B, the blank %20, "&" %26 and "=" %3D. Left raw, "&x=1" would
    // reach the server as a second parameter named x.
    EXPECT_EQ(client.requestUrl("crm/counterparty_lookup", {{"phone", "+7 900&x=1"}}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://site.test/api/app/index.php?route=crm/counterparty_lookup&phone=%2B7%20900%26x%3D1"));
}

TEST(ApiClientShape, DefaultAddressesComeFromTheBuildSettings)
{
    ApiClient client;
    EXPECT_EQ(client.apiAddress(), settings::apiAddress());
    // The API address must lie under the site address unless the build sets DORLEMIX_API_ADDRESS.
    // The macro has to be a string literal, empty when there is no override, or QStringLiteral
    // does not compile.
    EXPECT_TRUE(settings::apiAddress().startsWith(settings::siteAddress()) || !QStringLiteral(DORLEMIX_API_ADDRESS).isEmpty());
    EXPECT_FALSE(settings::siteAddress().endsWith(u'/'));
}

// Gives each test its own listening server and a client pointed at it, so recorded requests,
// tokens and time-out overrides do not leak from one test to the next.
class ApiClientServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to listen before the client is built from its address. A fatal failure in
        // SetUp makes GoogleTest skip the test body, so no test runs with a null client.
        ASSERT_TRUE(server.listen());
        owned = std::make_unique<ApiClient>(server.apiAddress());
    }

    FakeServer server;
    // Held by pointer so that a test can destroy the client while a request is still running.
    // Declared after the server, it is also destroyed before it.
    std::unique_ptr<ApiClient> owned;
    // Dereferences the pointer unchecked, so it must not be called after owned.reset().
    ApiClient &client() { return *owned; }
};

TEST_F(ApiClientServer, HeadersFollowTheTokenAndTheMethod)
{
    server.onRoute("auth/login", FakeReply::json({{"ok", true}}));
    server.onRoute("bootstrap", FakeReply::json({{"ok", true}}));

    syncWait(client().postJson("auth/login", {{"email", "a@b.c"}, {"password", "пароль"}}));
    // An empty token must count as no token; otherwise the request would carry a bare "Bearer"
    // header.
    client().setAccessToken(QString());
    syncWait(client().getJson("bootstrap"));
    client().setAccessToken(QStringLiteral("tok-1"));
    syncWait(client().getJson("bootstrap"));
    syncWait(client().postJson("auth/login", {}));

    // Each call above ended before the next began, so the indexes follow the order of the calls.
    // The size is asserted first because the checks below index up to 3.
    const auto &seen = server.requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_FALSE(seen[0].headers.contains("authorization"));
    EXPECT_EQ(seen[0].json().value("password").toString(), QStringLiteral("пароль"));

    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_FALSE(seen[1].headers.contains("authorization")) << "empty token";
    EXPECT_FALSE(seen[1].headers.contains("content-type"));
    EXPECT_TRUE(seen[1].body.isEmpty());

    EXPECT_EQ(seen[2].header("authorization"), "Bearer tok-1");
    EXPECT_FALSE(seen[2].headers.contains("content-type"));
    // The token goes out on auth/login too; no route is exempt here.
    EXPECT_EQ(seen[3].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[3].header("content-type"), "application/json");
}

TEST_F(ApiClientServer, QueryValuesArriveIntact)
{
    server.onRoute("crm/counterparty_lookup", FakeReply::json({{"ok", true}}));
    // Holds the characters that a query string treats specially, plus letters outside ASCII. The
    // second parameter below does the same for a name, with a blank in it.
    const QString value = QStringLiteral("+7 900 & Ёлка=да");
    syncWait(client().getJson("crm/counterparty_lookup", ApiClient::Query{{"phone", value}, {"q w", "1"}}));
    syncWait(client().getJson("crm/counterparty_lookup", ApiClient::Query{}));
    ASSERT_EQ(server.requests().size(), 2);
    const auto &first = server.requests()[0];
    EXPECT_EQ(first.route, QStringLiteral("crm/counterparty_lookup"));
    EXPECT_EQ(first.query.queryItemValue("phone", QUrl::FullyDecoded), value);
    EXPECT_EQ(first.query.queryItemValue("q w", QUrl::FullyDecoded), QStringLiteral("1"));
    // A raw "+" would reach a PHP server as a blank.
    EXPECT_TRUE(first.query.query(QUrl::FullyEncoded).contains("%2B7"));
    // With an empty query only the route itself is left as a parameter.
    EXPECT_EQ(server.requests()[1].query.queryItems().size(), 1);
}

TEST_F(ApiClientServer, HttpFailuresArriveAsServerAnswers)
{
    server.onRoute("sync/push", FakeReply::json({{"ok", false}, {"error", "db"}}, 500));
    server.onRoute("bootstrap", FakeReply::unauthorized("Токен истёк"));
    try {
        syncWait(client().postJson("sync/push", {{"operations", QJsonArray()}}));
        // Reached only if the call returned normally; without it, a missing exception would let
        // the test pass.
        ADD_FAILURE();
    } catch (const ApiException &e) {
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_EQ(e.message(), QStringLiteral("db"));
        // An error status proves the server was reached, so it must not be taken for a lost
        // connection.
        EXPECT_FALSE(isNetworkError(e));
    }
    try {
        syncWait(client().getJson("bootstrap"));
        ADD_FAILURE();
    } catch (const ApiException &e) {
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_EQ(e.message(), QStringLiteral("Токен истёк"));
    }
}

TEST_F(ApiClientServer, LateReplyIsATimeoutNotANetworkFailure)
{
    // The reply comes at 800 ms and the client gives up at 100 ms, a gap wide enough for a slow
    // machine.
    server.onRoute("sync/pull", FakeReply::json({{"ok", true}}).delayed(800ms));
    client().setTimeoutOverride(100ms);
    try {
        syncWait(client().getJson("sync/pull"));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutException &e) {
        EXPECT_FALSE(isNetworkError(e)) << e.textForm().toStdString();
        // The overload that takes an exception_ptr has to agree with the one that takes the
        // exception itself. current_exception() is valid here because the handler is still active.
        EXPECT_FALSE(isNetworkError(std::current_exception()));
    }
    test::spinFor(50ms);
}

TEST_F(ApiClientServer, CutReplyIsANetworkFailure)
{
    server.scriptRoute("sync/push", FakeReply::drop());
    try {
        syncWait(client().postJson("sync/push", {}));
        ADD_FAILURE();
    } catch (const NetworkException &e) {
        EXPECT_TRUE(isNetworkError(e)) << e.textForm().toStdString();
    }
}

// The server did the work (a cash deposit is booked) and the connection
// broke before the reply: the request must not reach it a second time.
TEST_F(ApiClientServer, APostWhoseReplyIsLostReachesTheServerOnce)
{
    struct Case {
        const char *name;
        FakeReply reply;
    };
    // In both cases the server has read the request before the connection breaks; they differ in
    // whether part of the reply got out.
    const Case cases[] = {
        {"closed before any byte of the reply", FakeReply::closeBeforeReply()},
        {"cut in the middle of the reply", FakeReply::drop()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests of the case before, so that the count of 1 below belongs to this case
        // alone.
        server.clearRequests();
        server.onRoute("shift/cash-in", c.reply);
        try {
            syncWait(client().postJson("shift/cash-in", {{"amount", 500}}));
            ADD_FAILURE() << "no failure";
        } catch (const NetworkException &e) {
            EXPECT_TRUE(e.textForm().contains("Connection closed before full reply was received"))
                << e.textForm().toStdString();
            EXPECT_TRUE(isNetworkError(e));
            // The client cannot tell whether the server acted on the request, and has to say so.
            // Repeating this one blindly could book the 500 twice.
            EXPECT_TRUE(e.mayHaveArrived());
        }
        test::spinFor(50ms); // a second sending, if any, would arrive now
        // A transport that quietly resends on a broken connection would make this 2.
        EXPECT_EQ(server.countRoute("shift/cash-in"), 1);
        EXPECT_EQ(server.requestsFor("shift/cash-in").front().json().value("amount").toInt(), 500);
    }
}

TEST_F(ApiClientServer, APostPastItsDeadlineIsATimeoutAndIsNotSentAgain)
{
    server.onRoute("sync/push", FakeReply::json({{"ok", true}}).delayed(800ms));
    client().setTimeoutOverride(100ms);
    try {
        syncWait(client().postJson("sync/push", {{"operations", QJsonArray()}}));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutException &e) {
        EXPECT_FALSE(isNetworkError(e)) << e.textForm().toStdString();
        EXPECT_TRUE(e.mayHaveArrived());
        // The 100 ms limit is reported as 1, not 0: a part of a second counts as a whole one.
        EXPECT_EQ(e.seconds(), 1);
    }
    // Leaves time for a repeated sending to reach the server before the count is read.
    test::spinFor(50ms);
    EXPECT_EQ(server.countRoute("sync/push"), 1);
}

TEST_F(ApiClientServer, APostOfAClientThatIsGoneStopsInsteadOfWaitingForItsDeadline)
{
    // Longer than the 4 s allowed to syncWait below, so waiting for the reply cannot make this
    // test pass.
    server.onRoute("sync/push", FakeReply::json({{"ok", true}}).delayed(5s));
    // The task is kept instead of awaited, because it has to outlive the client. QCoro tasks start
    // at once, so the request is already on its way.
    auto task = client().postJson("sync/push", {{"operations", QJsonArray()}});
    // Waits up to 200 times 10 ms, about 2 s, until the server has the request. Destroying the
    // client earlier would test a request that was never sent.
    for (int i = 0; i < 200 && server.countRoute("sync/push") == 0; ++i)
        test::spinFor(10ms);
    ASSERT_EQ(server.countRoute("sync/push"), 1);
    // The coroutine is suspended at this point. It has to end with an exception, without the
    // client it was started from.
    owned.reset();
    try {
        syncWait(std::move(task), 4s);
        ADD_FAILURE() << "the reply of a client that is gone arrived";
    } catch (const NetworkException &e) {
        EXPECT_TRUE(e.textForm().contains("Connection aborted")) << e.textForm().toStdString();
    }
}

// Qt unpacks a compressed body, which can be shorter than the packed bytes
// the Content-Length counted; such a reply is whole.
TEST_F(ApiClientServer, CompressedReplyShorterThanItsPackedLengthIsWhole)
{
    const QByteArray plain = R"({"ok":true})";
    const QByteArray packed = qCompress(plain).mid(4); // zlib stream without Qt's length prefix
    // The 11 bytes of JSON are too few to make up for zlib's header and checksum, so packing makes
    // them longer. Without that the test would prove nothing, hence the assertion.
    ASSERT_GT(packed.size(), plain.size());
    FakeReply reply = FakeReply::bytes(packed, "application/json");
    reply.extraHeaders.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    server.onRoute("bootstrap", reply);
    // A check that compared the unpacked size with Content-Length would report this reply as cut.
    EXPECT_TRUE(syncWait(client().getJson("bootstrap")).value("ok").toBool());
}

TEST_F(ApiClientServer, RedirectIsNeverFollowed)
{
    // The target of the redirects. Its requests are never cleared, so a count of 0 at the end
    // covers all four calls of this test.
    FakeServer other;
    ASSERT_TRUE(other.listen());
    other.onRoute("bootstrap", FakeReply::json({{"stolen", true}}));
    // A 302 with a JSON object is handed to the caller as an ordinary map, as in the decode table;
    // "moved" shows that the body came from the first server, not from the target.
    server.onRoute("bootstrap", FakeReply::redirect((other.apiAddress() + "?route=bootstrap").toUtf8(), 302,
                                                    R"({"ok":true,"moved":true})"));
    // With a token set, a client that followed the redirect could carry it to another server.
    client().setAccessToken(QStringLiteral("secret-token"));
    const QJsonObject map = syncWait(client().getJson("bootstrap"));
    EXPECT_TRUE(map.value("moved").toBool());
    EXPECT_EQ(other.requests().size(), 0);

    // The same route now answers 301 with HTML, which decode() turns into an exception instead of
    // a map.
    server.onRoute("bootstrap", FakeReply::redirect((other.apiAddress() + "?route=bootstrap").toUtf8(), 301,
                                                    "<html>Moved</html>"));
    try {
        syncWait(client().getJson("bootstrap"));
        ADD_FAILURE();
    } catch (const ApiException &e) {
        EXPECT_EQ(e.statusCode(), 301);
        EXPECT_EQ(e.message(), QStringLiteral("Сервер перенаправил запрос (HTTP 301). Обновите приложение."));
    }
    EXPECT_EQ(other.requests().size(), 0);

    // POSTs alike.
    other.onRoute("sync/push", FakeReply::json({{"stolen", true}}));
    server.onRoute("sync/push", FakeReply::redirect((other.apiAddress() + "?route=sync/push").toUtf8(), 302,
                                                    R"({"ok":true,"moved":true})"));
    EXPECT_TRUE(syncWait(client().postJson("sync/push", {{"operations", QJsonArray()}})).value("moved").toBool());
    server.onRoute("sync/push", FakeReply::redirect((other.apiAddress() + "?route=sync/push").toUtf8(), 301,
                                                    "<html>Moved</html>"));
    try {
        syncWait(client().postJson("sync/push", {{"operations", QJsonArray()}}));
        ADD_FAILURE();
    } catch (const ApiException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Сервер перенаправил запрос (HTTP 301). Обновите приложение."));
    }
    EXPECT_EQ(other.requests().size(), 0);
}

TEST_F(ApiClientServer, SingleFlightSendsOneRequestForFiveCallers)
{
    SingleFlight<QJsonObject> refresh;
    // The 30 ms delay keeps the first request in flight while the other four callers join it. An
    // immediate reply could end the flight too early to show sharing.
    server.onRoute("auth/refresh", FakeReply::json({{"ok", true}, {"access_token", "new"}}).delayed(30ms));
    // Each call of this lambda would send a new POST, so the request count shows how often
    // SingleFlight called it.
    auto operation = [this]() { return client().postJson("auth/refresh", {{"refresh_token", "r"}}); };
    std::vector<QCoro::Task<QJsonObject>> callers;
    for (int i = 0; i < 5; ++i)
        callers.push_back(refresh.run(operation));
    for (auto &c : callers)
        EXPECT_EQ(syncWait(std::move(c)).value("access_token").toString(), QStringLiteral("new"));
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);

    // The first flight is over, so the next group must send a new request: 0 would mean an old
    // result was reused, 5 that nothing was shared.
    server.clearRequests();
    server.onRoute("auth/refresh", FakeReply::unauthorized("Refresh token revoked").delayed(30ms));
    callers.clear();
    for (int i = 0; i < 5; ++i)
        callers.push_back(refresh.run(operation));
    // The one failure has to reach all five callers, each through its own task.
    for (auto &c : callers) {
        try {
            syncWait(std::move(c));
            ADD_FAILURE();
        } catch (const ApiException &e) {
            EXPECT_EQ(e.statusCode(), 401);
            EXPECT_EQ(e.message(), QStringLiteral("Refresh token revoked"));
        }
    }
    EXPECT_EQ(server.countRoute("auth/refresh"), 1);
}

TEST(ApiClientTransport, RefusedPortUnknownHostAndFailedHandshakeAreNetworkFailures)
{
    // Answers a TLS hello with plain text: the handshake fails.
    QTcpServer notTls;
    // Port 0 lets the system pick a free port, which is read back with serverPort().
    ASSERT_TRUE(notTls.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&notTls, &QTcpServer::newConnection, [&notTls] {
        while (QTcpSocket *socket = notTls.nextPendingConnection())
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    });
    // The probe takes a free port and gives it up at the end of the block, so that nothing listens
    // there and a connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    struct Case {
        const char *name;
        QString address;
        QString phrase;
    };
    // Three stages at which a connection can fail before any HTTP request is sent. Names under
    // .invalid are reserved and do not resolve.
    const Case cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/api/app/index.php").arg(closedPort),
         QStringLiteral("Connection refused")},
        {"unknown host", QStringLiteral("http://dorlemix-nohost.invalid/api/app/index.php"),
         QStringLiteral("Failed host lookup: 'dorlemix-nohost.invalid'")},
        {"tls handshake", QStringLiteral("https://127.0.0.1:%1/api/app/index.php").arg(notTls.serverPort()),
         QStringLiteral("HandshakeException")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApiClient client(c.address);
        try {
            syncWait(client.getJson("health"), 10s);
            ADD_FAILURE() << "no failure";
        } catch (const NetworkException &e) {
            EXPECT_TRUE(e.textForm().contains(c.phrase)) << e.textForm().toStdString();
            EXPECT_TRUE(isNetworkError(e));
            // The opposite of a lost reply: the connection was never ready for use, so the server
            // cannot have acted and a repeat does no harm.
            EXPECT_FALSE(e.mayHaveArrived());
        }
        // A POST takes another transport and fails in the same words.
        try {
            syncWait(client.postJson("auth/refresh", {{"refresh_token", "r"}}), 10s);
            ADD_FAILURE() << "no failure";
        } catch (const NetworkException &e) {
            EXPECT_TRUE(e.textForm().contains(c.phrase)) << e.textForm().toStdString();
            EXPECT_TRUE(isNetworkError(e));
            EXPECT_FALSE(e.mayHaveArrived()) << "nothing left the device";
        }
    }
}

TEST_F(ApiClientServer, ACookieOfAReplyIsNeverSentBack)
{
    FakeReply withCookie = FakeReply::json({{"ok", true}});
    // Path=/ makes the cookie apply to both routes, so a client with a cookie store would return
    // it on any later request.
    withCookie.extraHeaders.append(std::pair<QByteArray, QByteArray>("Set-Cookie", "PHPSESSID=from-the-server; Path=/"));
    server.onRoute("auth/login", withCookie);
    server.onRoute("bootstrap", withCookie);

    // The first GET and POST receive the cookie; the second pair would show it coming back, on
    // either transport.
    syncWait(client().getJson("bootstrap"));
    syncWait(client().postJson("auth/login", {}));
    syncWait(client().getJson("bootstrap"));
    syncWait(client().postJson("auth/login", {}));
    ASSERT_EQ(server.requests().size(), 4);
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.headers.contains("cookie")) << request.method.constData() << " " << request.header("cookie").constData();
}

// A reply body beyond the limit is refused with a clear error, whether its
// length is announced or it just keeps coming, on the GET and the POST path;
// one within the limit arrives whole.
TEST_F(ApiClientServer, AReplyLargerThanTheLimitIsRefused)
{
    // Pins the default limit, 536,870,912 bytes, and the text that names it. The rest of the test
    // uses a much lower limit to keep the bodies small.
    EXPECT_EQ(MaxReplyBytes, qint64(512) * 1024 * 1024);
    EXPECT_EQ(replyTooLargeText(), QStringLiteral("Ответ сервера слишком большой (больше 512 МБ), он не принят."));

    const qint64 limit = 1024 * 1024;
    client().setReplyLimit(limit);
    const QByteArray padding(3 * limit, 'x');
    // The JSON around the padding adds 20 bytes: 3,145,748 in all against a limit of 1,048,576,
    // while the body below has 524,308 and fits.
    const QByteArray big = "{\"ok\":true,\"pad\":\"" + padding + "\"}";
    const QByteArray fits = "{\"ok\":true,\"pad\":\"" + QByteArray(limit / 2, 'y') + "\"}";
    // The text is built from the lowered limit, since the client must name the limit in force and
    // not the default.
    const QString refused = QStringLiteral("Exception: ") + replyTooLargeText(limit);
    struct Case {
        const char *name;
        bool post;
        FakeReply reply;
    };
    // An announced length gives the excess away in the headers; without one it shows only as the
    // bytes add up, so both ways need a case on each transport.
    const Case cases[] = {
        {"GET, length announced", false, FakeReply::streamed(big, true, -1, 0ms, "application/json")},
        {"GET, no length, in parts", false, FakeReply::streamed(big, false, 4096, 20ms, "application/json")},
        {"POST, length announced", true, FakeReply::streamed(big, true, -1, 0ms, "application/json")},
        {"POST, no length, in parts", true, FakeReply::streamed(big, false, 4096, 20ms, "application/json")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptRoute("sync/pull", c.reply);
        try {
            if (c.post)
                syncWait(client().postJson("sync/pull", {}));
            else
                syncWait(client().getJson("sync/pull"));
            ADD_FAILURE() << "a reply beyond the limit was taken";
        } catch (const PlainException &e) {
            EXPECT_EQ(e.textForm(), refused);
            // The connection worked and the client itself turned the reply down, so this must not
            // pass for a network failure.
            EXPECT_FALSE(isNetworkError(e));
        }
    }
    // The same client, after four refusals and with the limit still set, has to take a smaller
    // body whole: all 524,288 letters of "pad" arrive.
    server.scriptRoute("sync/pull", FakeReply::streamed(fits, false, 4096, 0ms, "application/json"));
    EXPECT_EQ(syncWait(client().getJson("sync/pull")).value("pad").toString().size(), limit / 2);
    server.scriptRoute("sync/pull", FakeReply::jsonText(fits));
    EXPECT_EQ(syncWait(client().postJson("sync/pull", {})).value("pad").toString().size(), limit / 2);
}
