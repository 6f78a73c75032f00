/*
 * Plays an HTTP server on the loopback address for tests: it records each request, picks a reply
 * and writes it to the socket, cut short or late when asked. handle() is the single entry; it
 * records first, asks replyFor() for the reply, signals, then passes the reply to send() at once
 * or from a timer. The static makers only fill a FakeReply, and send() gives its fields their
 * meaning. Handlers and scripts live in tables that replyFor() reads anew for each request, so
 * they must be set before the request they are meant for.
 */
#include "fake_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace dorlemix::test {

FakeReply FakeReply::json(const QJsonObject &object, int status)
{
    return jsonText(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

FakeReply FakeReply::jsonText(const QByteArray &text, int status)
{
    FakeReply r;
    r.status = status;
    r.body = text;
    return r;
}

FakeReply FakeReply::html(const QByteArray &page, int status)
{
    FakeReply r;
    r.status = status;
    r.body = page;
    r.contentType = "text/html; charset=utf-8";
    return r;
}

// The body stays empty, which for 401 makes send() put a JSON error in its place, content type
// included.
FakeReply FakeReply::empty(int status)
{
    FakeReply r;
    r.status = status;
    r.contentType = "text/plain";
    return r;
}

FakeReply FakeReply::bytes(const QByteArray &data, const QByteArray &contentType, int status)
{
    FakeReply r;
    r.status = status;
    r.body = data;
    r.contentType = contentType;
    return r;
}

FakeReply FakeReply::drop()
{
    FakeReply r;
    r.kind = Kind::Drop;
    return r;
}

FakeReply FakeReply::closeBeforeReply()
{
    FakeReply r;
    r.kind = Kind::CloseBeforeReply;
    return r;
}

// The Location header makes the header list non-empty, and that moves send() to its piecewise
// branch; the body keeps the JSON content type.
FakeReply FakeReply::redirect(const QByteArray &location, int status, const QByteArray &body)
{
    FakeReply r = jsonText(body, status);
    r.extraHeaders.append({"Location", location});
    return r;
}

FakeReply FakeReply::unauthorized(const QString &message)
{
    return json(QJsonObject{{"ok", false}, {"error", "unauthorized"}, {"message", message}}, 401);
}

QString mintAccessToken(qint64 expSeconds, const QJsonObject &claims)
{
    const auto b64 = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    QJsonObject payload = claims;
    // Inserted after the caller's claims, so it wins over an "exp" among them: claims with exp 5
    // and expSeconds 100 give a payload with 100.
    payload.insert("exp", expSeconds);
    const QByteArray header = QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact);
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(b64(header) + '.' + b64(body) + '.' + b64("fake-signature"));
}

// Works on a copy, so the reply it is called on keeps its own delay. The closing kinds can be
// delayed too, as handle() waits before send() looks at the kind.
FakeReply FakeReply::delayed(std::chrono::milliseconds d) const
{
    FakeReply r = *this;
    r.delay = d;
    return r;
}

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
{
    // No route is registered with the HTTP server itself, so the requests it dispatches all land
    // in this handler.
    server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    onRoute(QStringLiteral("health"), FakeReply::json(QJsonObject{{"ok", true}}));
    onPath(QStringLiteral("/ping.php"), FakeReply::bytes("pong", "text/plain"));
}

FakeServer::~FakeServer() = default;

bool FakeServer::listen()
{
    // Port 0 lets the system choose a free port, and a result of 0 means failure. The addresses
    // below are usable only after this has succeeded.
    serverPort = server.listen(QHostAddress::LocalHost, 0);
    return serverPort != 0;
}

QString FakeServer::siteAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort);
}

QString FakeServer::apiAddress() const
{
    return siteAddress() + QLatin1String(ApiPath);
}

void FakeServer::onRoute(const QString &route, FakeHandler handler) { routeHandlers.insert(route, std::move(handler)); }
void FakeServer::onRoute(const QString &route, const FakeReply &reply)
{
    onRoute(route, [reply](const RecordedRequest &) { return reply; });
}
// The API script's own path may be given here too; its handler then serves requests that carry no
// route.
void FakeServer::onPath(const QString &path, FakeHandler handler) { pathHandlers.insert(path, std::move(handler)); }
void FakeServer::onPath(const QString &path, const FakeReply &reply)
{
    onPath(path, [reply](const RecordedRequest &) { return reply; });
}
void FakeServer::scriptRoute(const QString &route, const FakeReply &reply) { routeScripts[route].push_back(reply); }
void FakeServer::scriptPath(const QString &path, const FakeReply &reply) { pathScripts[path].push_back(reply); }
void FakeServer::setFallback(FakeHandler handler) { fallback = std::move(handler); }

QList<RecordedRequest> FakeServer::requestsFor(const QString &route) const
{
    QList<RecordedRequest> out;
    for (const auto &r : recorded)
        if (r.route == route)
            out.append(r);
    return out;
}

int FakeServer::countRoute(const QString &route) const
{
    return int(requestsFor(route).size());
}

// Goes by the path alone, so for the API script it counts the requests of all routes together.
int FakeServer::countPath(const QString &path) const
{
    int n = 0;
    for (const auto &r : recorded)
        n += r.path == path ? 1 : 0;
    return n;
}

FakeReply FakeServer::replyFor(const RecordedRequest &request)
{
    const bool isApi = request.path == QLatin1String(ApiPath) && !request.route.isEmpty();
    auto &scripts = isApi ? routeScripts : pathScripts;
    const QString key = isApi ? request.route : request.path;
    // A used-up script leaves an empty queue under its key, hence the second test. With one 503
    // scripted for "health", the first request gets the 503 and the next falls through to the
    // standing {"ok": true}.
    if (auto it = scripts.find(key); it != scripts.end() && !it->empty()) {
        FakeReply reply = it->front();
        it->pop_front();
        return reply;
    }
    const auto &handlers = isApi ? routeHandlers : pathHandlers;
    if (auto it = handlers.find(key); it != handlers.end())
        return (*it)(request);
    if (fallback)
        return fallback(request);
    return FakeReply::json(QJsonObject{{"ok", false}, {"error", "not found"}}, 404);
}

void FakeServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    RecordedRequest rec;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: rec.method = "GET"; break;
    case QHttpServerRequest::Method::Post: rec.method = "POST"; break;
    case QHttpServerRequest::Method::Head: rec.method = "HEAD"; break;
    case QHttpServerRequest::Method::Put: rec.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: rec.method = "DELETE"; break;
    default: rec.method = "OTHER"; break;
    }
    rec.path = request.url().path();
    rec.query = request.query();
    // Read from the query whatever the path is; replyFor() checks the path before it goes by the
    // route.
    rec.route = rec.query.queryItemValue(QStringLiteral("route"), QUrl::FullyDecoded);
    for (const auto &[name, value] : request.headers())
        rec.headers.insert(name.toLower(), value);
    rec.body = request.body();
    // Recorded before the reply is chosen, so a handler that counts requests already finds the
    // present one: 1 on the first call.
    recorded.append(rec);

    const FakeReply reply = replyFor(rec);
    // Goes out before the reply is sent or its delay starts, so a directly connected slot runs
    // while the client still waits.
    Q_EMIT requestReceived(rec.route.isEmpty() ? rec.path : rec.route);

    if (reply.delay.count() <= 0) {
        send(responder, reply);
        return;
    }
    // The responder must outlive this call; the socket may close meanwhile.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> socket = held->socket();
    // With the server as the timer's context, a pending reply is abandoned when the server is
    // destroyed. The reply is captured by value, so behaviour changed during the wait does not
    // affect it.
    QTimer::singleShot(reply.delay, this, [held, socket, reply] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*held, reply);
    });
}

void FakeServer::send(QHttpServerResponder &responder, const FakeReply &reply)
{
    if (reply.kind == FakeReply::Kind::CloseBeforeReply) {
        if (auto *socket = responder.socket())
            socket->disconnectFromHost();
        return;
    }
    if (reply.kind == FakeReply::Kind::Drop) {
        // A reply cut after its first bytes: a bare close would make the
        // client resend the request on its own, which is not a lost reply.
        if (auto *socket = responder.socket()) {
            // The header promises 4096 bytes and only 5 follow, so the client can tell that the
            // reply is incomplete. The status line says 200 whatever status the reply holds.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{\"ok\"");
            socket->disconnectFromHost();
        }
        return;
    }
    if (reply.status == 401 && reply.body.isEmpty()) {
        // The platform never sends a bare 401.
        responder.write(R"({"ok":false,"error":"unauthorized"})", {{"Content-Type", "application/json"}},
                        QHttpServerResponder::StatusCode::Unauthorized);
        return;
    }
    // A header list known only at run time is written piece by piece. Content-Length is then given
    // by hand, as the client needs it to find the end of the body.
    if (!reply.extraHeaders.isEmpty()) {
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        for (const auto &[name, value] : reply.extraHeaders)
            responder.writeHeader(name, value);
        responder.writeBody(reply.body);
        return;
    }
    responder.write(reply.body, {{"Content-Type", reply.contentType}},
                    static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

} // namespace dorlemix::test
