#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace dorlemix::test {

// One request as the fake server saw it.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QString route; // the "route" query parameter of the API script, empty elsewhere
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// What the fake server does with one request.
struct FakeReply {
    enum class Kind { Body, Drop, CloseBeforeReply };

    Kind kind = Kind::Body;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds delay{0};
    QList<std::pair<QByteArray, QByteArray>> extraHeaders;

    static FakeReply json(const QJsonObject &object, int status = 200);
    static FakeReply jsonText(const QByteArray &text, int status = 200);
    static FakeReply html(const QByteArray &page, int status = 200);
    static FakeReply empty(int status = 200);
    static FakeReply bytes(const QByteArray &data, const QByteArray &contentType, int status = 200);
    // Closes the connection in the middle of the reply.
    static FakeReply drop();
    // Closes the connection before any byte of the reply, as a server that
    // did the work and then failed (or a network that broke) would. Qt's
    // network access answers that by sending the request once more.
    static FakeReply closeBeforeReply();
    // A redirect to the given address, with a body of its own.
    static FakeReply redirect(const QByteArray &location, int status = 302,
                              const QByteArray &body = QByteArrayLiteral(R"({"ok":true})"));
    // HTTP 401 with the platform's JSON error body.
    static FakeReply unauthorized(const QString &message = QStringLiteral("Требуется авторизация"));

    // The same reply, sent only after the given time (the event loop keeps running).
    FakeReply delayed(std::chrono::milliseconds d) const;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest &)>;

// A JWT-shaped access token (header.payload.signature, URL-safe Base64
// without padding) whose payload carries "exp" (seconds since the epoch)
// and the given extra claims. The signature is filler: the client never
// checks it.
QString mintAccessToken(qint64 expSeconds, const QJsonObject &claims = {});

// An in-process stand-in for the platform's web site and API script, on
// 127.0.0.1 with a random port. Requests to "/api/app/index.php" dispatch on
// their "route" parameter; other paths ("/ping.php", "/updates/version.json",
// picture files) dispatch on the path. Every request is recorded.
// Out of the box the route "health" answers {"ok": true} and "/ping.php"
// answers "pong"; every 401 carries a JSON body.
class FakeServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char *ApiPath = "/api/app/index.php";

    explicit FakeServer(QObject *parent = nullptr);
    ~FakeServer() override;

    // Starts listening; false when no port could be had.
    bool listen();
    quint16 port() const { return serverPort; }

    QString siteAddress() const; // "http://127.0.0.1:<port>"
    QString apiAddress() const;  // site + "/api/app/index.php"

    // The standing behaviour of an API route or of a plain path.
    void onRoute(const QString &route, FakeHandler handler);
    void onRoute(const QString &route, const FakeReply &reply);
    void onPath(const QString &path, FakeHandler handler);
    void onPath(const QString &path, const FakeReply &reply);
    // Replies used once each, in order, before the standing behaviour.
    void scriptRoute(const QString &route, const FakeReply &reply);
    void scriptPath(const QString &path, const FakeReply &reply);
    // Answers everything that has no behaviour of its own.
    void setFallback(FakeHandler handler);

    const QList<RecordedRequest> &requests() const { return recorded; }
    QList<RecordedRequest> requestsFor(const QString &route) const;
    int countRoute(const QString &route) const;
    int countPath(const QString &path) const;
    void clearRequests() { recorded.clear(); }

Q_SIGNALS:
    void requestReceived(const QString &pathOrRoute);

private:
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    FakeReply replyFor(const RecordedRequest &request);
    static void send(QHttpServerResponder &responder, const FakeReply &reply);

    QHttpServer server;
    quint16 serverPort = 0;
    QHash<QString, FakeHandler> routeHandlers;
    QHash<QString, FakeHandler> pathHandlers;
    QHash<QString, std::deque<FakeReply>> routeScripts;
    QHash<QString, std::deque<FakeReply>> pathScripts;
    FakeHandler fallback;
    QList<RecordedRequest> recorded;
};

} // namespace dorlemix::test
