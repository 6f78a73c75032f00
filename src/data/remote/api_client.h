#pragma once

#include "core/network/reply_limit.h"
#include "core/settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QNetworkReply;

namespace dorlemix {

// The JSON client of the API script. Each owner (repository, service) has
// its own, with its own HTTP client and its own copy of the access token.
class ApiClient : public QObject {
    Q_OBJECT
public:
    // GET parameters in the order they are sent.
    using Query = QList<std::pair<QString, QString>>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit ApiClient(QString apiAddress = settings::apiAddress(), QObject *parent = nullptr);
    ~ApiClient() override;

    const QString &apiAddress() const { return api; }

    // The bearer token, or none. Read when a request is built, so a token
    // copied in during a request applies to the next one.
    std::optional<QString> accessToken() const { return token; }
    void setAccessToken(std::optional<QString> value) { token = std::move(value); }

    // POST of the JSON body to the route. It reaches the server at most
    // once: it goes through libcurl on a connection of its own, on a worker
    // thread, since Qt's network access would resend it by itself when a
    // connection closes before the reply.
    QCoro::Task<QJsonObject> postJson(QString route, QJsonObject body);
    // GET of the route with the query pairs; "sync/" routes and heavy
    // payloads decode on the background worker path.
    QCoro::Task<QJsonObject> getJson(QString route, std::optional<Query> query = std::nullopt, bool heavyPayload = false);

    // A reply as it came, before decoding.
    struct Received {
        int status = 0;
        QByteArray body;
    };
    // The GET of getJson up to its reply's bytes (transport failures, the
    // deadline and the size limit as there); `decode` makes the map. Lets a
    // caller fetch ahead and decode only when it can take the result.
    QCoro::Task<Received> getBytes(QString route, std::optional<Query> query = std::nullopt);

    // "Authorization" when a token is held; "Content-Type" for JSON bodies.
    Headers headers(bool json = true) const;
    // The whole-reply deadline: 90 s for "sync/" routes, 30 s otherwise.
    static std::chrono::milliseconds timeoutFor(const QString &route);
    // The API script address with "?route=" and, for GET, the encoded pairs.
    QUrl requestUrl(const QString &route, const Query &query = {}) const;

    // Turns an HTTP reply into the reply map or the failure the user sees.
    static QCoro::Task<QJsonObject> decode(int status, QByteArray body, bool forceIsolate = false);

    // Tests shorten the deadline so a late reply is quick to provoke.
    void setTimeoutOverride(std::optional<std::chrono::milliseconds> timeout) { timeoutOverride = timeout; }
    // A reply body larger than this is refused with replyTooLargeText
    // (core/network/reply_limit.h: MaxReplyBytes); tests lower it.
    void setReplyLimit(qint64 bytes) { replyLimit = bytes; }

    QNetworkAccessManager &httpClient() { return http; }

private:
    QCoro::Task<QJsonObject> send(QByteArray method, QUrl url, QString route, bool json, QByteArray body,
                                  bool forceIsolate);
    QCoro::Task<Received> receive(QByteArray method, QUrl url, QString route, bool json, QByteArray body);

    QString api;
    std::optional<QString> token;
    std::optional<std::chrono::milliseconds> timeoutOverride;
    qint64 replyLimit = MaxReplyBytes;
    QNetworkAccessManager http;
    std::shared_ptr<std::atomic_bool> closing = std::make_shared<std::atomic_bool>(false);
};

namespace detail {
// The failure raised for a request that got no HTTP answer. Its text names
// the transport failure in the words isNetworkError recognises.
[[noreturn]] void throwTransportFailure(const QNetworkReply &reply);
} // namespace detail

} // namespace dorlemix
