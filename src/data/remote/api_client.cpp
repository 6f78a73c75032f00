#include "data/remote/api_client.h"

#include "core/errors.h"
#include "core/job_threads.h"
#include "core/json_split_decode.h"
#include "core/json_values.h"
#include "core/json_worker.h"
#include "core/network/reply_wait.h"
#include "data/remote/http_post_once.h"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUtf8StringView>

#include <memory>

namespace dorlemix {

namespace {

// The server keeps no session in cookies; a reply's cookie must not ride
// along on later requests of this client.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
};

struct DeleteLater {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

QString statusText(int status) { return QString::number(status); }

// The threads that wait for POSTs: a blocked transfer must not hold a
// thread the JSON worker needs, nor the event loop. (Never destroyed: a
// transfer may still be waiting when the program ends.)
JobThreads &transferThreads()
{
    static JobThreads *threads = new JobThreads(32);
    return *threads;
}

// Not a member: the client may be gone when the transfer ends.
QCoro::Task<QJsonObject> postOnceAndDecode(http::PostRequest request)
{
    const int seconds = int((request.deadline.count() + 999) / 1000);
    const qint64 limit = request.maxReplyBytes;
    auto transfer = transferThreads().run([request = std::move(request)] { return http::postOnce(request); });
    const http::PostResult result = co_await transfer;
    if (result.outcome == http::PostResult::Outcome::TimedOut)
        throw TimeoutException(seconds, result.mayHaveArrived);
    if (result.outcome == http::PostResult::Outcome::TooLarge)
        throw PlainException(replyTooLargeText(limit));
    if (result.outcome == http::PostResult::Outcome::Failed)
        throw NetworkException(result.failure, result.mayHaveArrived);
    auto decoding = ApiClient::decode(result.status, result.body, false);
    QJsonObject map = co_await decoding;
    co_return map;
}

} // namespace

namespace {

[[noreturn]] void throwFailure(const QNetworkReply &reply, QNetworkReply::NetworkError error)
{
    const QUrl url = reply.url();
    const QString host = url.host();
    const QString where = QStringLiteral(" (address: %1, port: %2)").arg(host).arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        throw NetworkException(QStringLiteral("SocketException: Connection refused") + where, false);
    case QNetworkReply::RemoteHostClosedError:
        throw NetworkException(QStringLiteral("ClientException: Connection closed before full reply was received") + where);
    case QNetworkReply::HostNotFoundError:
        throw NetworkException(QStringLiteral("SocketException: Failed host lookup: '%1'").arg(host), false);
    case QNetworkReply::TimeoutError:
        throw NetworkException(QStringLiteral("SocketException: Connection timed out") + where);
    case QNetworkReply::SslHandshakeFailedError:
        throw NetworkException(QStringLiteral("HandshakeException: Handshake error in client: ") + reply.errorString(),
                               false);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        throw NetworkException(QStringLiteral("SocketException: Network is unreachable") + where);
    case QNetworkReply::OperationCanceledError:
        throw NetworkException(QStringLiteral("ClientException: Connection aborted") + where);
    default:
        throw NetworkException(QStringLiteral("ClientException: Connection failed: ") + reply.errorString());
    }
}

} // namespace

namespace detail {

void throwTransportFailure(const QNetworkReply &reply) { throwFailure(reply, reply.error()); }

} // namespace detail

ApiClient::ApiClient(QString apiAddress, QObject *parent)
    : QObject(parent), api(std::move(apiAddress)), http(this)
{
    http.setCookieJar(new NoCookies(&http));
    // Redirects are never followed: a 301/302 is shown to the user by
    // decode(), and the bearer token never travels to another origin.
    http.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    http.setAutoDeleteReplies(false);
}

ApiClient::~ApiClient()
{
    // POSTs still under way stop soon instead of running to their deadline.
    closing->store(true);
}

ApiClient::Headers ApiClient::headers(bool json) const
{
    Headers out;
    if (token && !token->isEmpty())
        out.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    if (json)
        out.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return out;
}

std::chrono::milliseconds ApiClient::timeoutFor(const QString &route)
{
    using namespace std::chrono_literals;
    return route.startsWith(QLatin1String("sync/")) ? 90'000ms : 30'000ms;
}

QUrl ApiClient::requestUrl(const QString &route, const Query &query) const
{
    QByteArray encoded = api.toUtf8() + "?route=" + route.toUtf8();
    for (const auto &[key, value] : query)
        encoded += '&' + QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QCoro::Task<QJsonObject> ApiClient::postJson(QString route, QJsonObject body)
{
    // Every POST goes out at most once (see http_post_once.h); a GET may be
    // repeated by the network layer without harm.
    http::PostRequest request;
    request.url = requestUrl(route).toEncoded();
    for (const auto &header : headers(true))
        request.headers.append(header);
    // A long body (every id of the deletion check) is written on a worker.
    auto encoding = encodeJsonMapToUtf8Async(std::move(body));
    request.body = co_await encoding;
    request.deadline = timeoutOverride.value_or(timeoutFor(route));
    request.maxReplyBytes = replyLimit;
    request.abandoned = closing;
    auto task = postOnceAndDecode(std::move(request));
    QJsonObject reply = co_await task;
    co_return reply;
}

QCoro::Task<QJsonObject> ApiClient::getJson(QString route, std::optional<Query> query, bool heavyPayload)
{
    const QUrl url = requestUrl(route, query.value_or(Query{}));
    const bool isolate = heavyPayload || route.startsWith(QLatin1String("sync/"));
    auto task = send(QByteArrayLiteral("GET"), url, route, false, QByteArray(), isolate);
    QJsonObject reply = co_await task;
    co_return reply;
}

QCoro::Task<ApiClient::Received> ApiClient::getBytes(QString route, std::optional<Query> query)
{
    const QUrl url = requestUrl(route, query.value_or(Query{}));
    auto task = receive(QByteArrayLiteral("GET"), url, route, false, QByteArray());
    Received received = co_await task;
    co_return received;
}

QCoro::Task<QJsonObject> ApiClient::send(QByteArray method, QUrl url, QString route, bool json, QByteArray body,
                                         bool forceIsolate)
{
    auto receiving = receive(std::move(method), std::move(url), std::move(route), json, std::move(body));
    Received received = co_await receiving;
    auto decoding = decode(received.status, std::move(received.body), forceIsolate);
    QJsonObject map = co_await decoding;
    co_return map;
}

QCoro::Task<ApiClient::Received> ApiClient::receive(QByteArray method, QUrl url, QString route, bool json, QByteArray body)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers(json))
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        method == "POST" ? http.post(request, body) : http.get(request));

    const std::chrono::milliseconds deadline = timeoutOverride.value_or(timeoutFor(route));
    const qint64 limit = replyLimit;
    const std::shared_ptr<bool> tooLarge = limitReplySize(reply.get(), limit);
    auto wait = waitForReply(reply.get(), deadline);
    const bool finished = co_await wait;
    if (*tooLarge)
        throw PlainException(replyTooLargeText(limit));
    if (!finished) {
        reply->abort();
        throw TimeoutException(int((deadline.count() + 999) / 1000));
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are transport and proxy failures; they win over a
    // status line that arrived before the connection broke.
    const bool transport = (error != QNetworkReply::NoError && int(error) < 200) || !statusAttr.isValid();
    if (transport)
        detail::throwTransportFailure(*reply);

    const int status = statusAttr.toInt();
    QByteArray bytes = reply->readAll();
    if (replyIsCut(*reply, bytes.size()))
        throwFailure(*reply, QNetworkReply::RemoteHostClosedError);
    reply.reset();
    Received received{status, std::move(bytes)};
    co_return received;
}

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The reply's JSON map, or the failure it stands for. Reads the bytes as
// they came: a large reply never becomes UTF-16 text, so this costs one
// parse wherever it runs. Off the loop, a module's long lists are parsed
// side by side on the workers, their rows kept as compact as the snapshot
// keeps its own.
QJsonObject decodeReplyBody(int status, const QByteArray &body, bool onWorker)
{
    const QString emptyText = QStringLiteral("Пустой ответ сервера (HTTP ") + statusText(status) + u')';
    if (body.isEmpty())
        throw PlainException(emptyText);
    if (!QUtf8StringView(body).isValidUtf8())
        throw PlainException(QStringLiteral("Некорректный ответ сервера: текст не в UTF-8"));

    qsizetype from = 0;
    qsizetype to = body.size();
    while (from < to && isAsciiSpace(body[from]))
        ++from;
    while (to > from && isAsciiSpace(body[to - 1]))
        --to;
    QChar first;
    if (from < to && (uchar(body[from]) >= 0x80 || uchar(body[to - 1]) >= 0x80)) {
        // Other white space than ASCII's counts as blank too (a short
        // reply in practice: a JSON text starts and ends with ASCII).
        const QString text = QString::fromUtf8(body).trimmed();
        first = text.isEmpty() ? QChar() : text.front();
        if (text.isEmpty())
            throw PlainException(emptyText);
    } else if (from == to) {
        throw PlainException(emptyText);
    } else {
        first = QLatin1Char(body[from]);
    }

    if (first == u'<') {
        if (status == 301 || status == 302)
            throw ApiException(QStringLiteral("Сервер перенаправил запрос (HTTP ") + statusText(status)
                                   + QStringLiteral("). Обновите приложение."),
                               status);
        throw ApiException(QStringLiteral("Сервер вернул HTML вместо JSON (HTTP ") + statusText(status)
                               + QStringLiteral("). Проверьте адрес API и обновления на хостинге."),
                           status);
    }

    QJsonObject map;
    try {
        if (onWorker) {
            const ParallelRuns parallel = [](std::size_t count, const std::function<void(std::size_t)> &run) {
                JobThreads::workers().parallelFor(count, run);
            };
            map = decodeJsonMapFromUtf8Split(body, parallel);
        } else {
            map = decodeJsonMapFromUtf8(body);
        }
    } catch (const FormatError &) {
        throw PlainException(QStringLiteral("Некорректный ответ сервера"));
    } catch (const TypeError &) {
        throw PlainException(QStringLiteral("Некорректный ответ сервера"));
    }

    if (status >= 400) {
        QString message;
        const QJsonValue m = map.value(QLatin1String("message"));
        const QJsonValue e = map.value(QLatin1String("error"));
        if (!m.isUndefined() && !m.isNull())
            message = textForm(m);
        else if (!e.isUndefined() && !e.isNull())
            message = textForm(e);
        else
            message = QStringLiteral("Ошибка ") + statusText(status);
        throw ApiException(message, status, map);
    }
    return map;
}

} // namespace

QCoro::Task<QJsonObject> ApiClient::decode(int status, QByteArray body, bool forceIsolate)
{
    // A large reply is checked and parsed on a worker from its bytes: the
    // loop does nothing that grows with it. Its failures arrive unchanged.
    if (!forceIsolate && body.size() < json_worker::IsolateThreshold)
        co_return decodeReplyBody(status, body, false);
    auto decoding =
        json_worker::runOnWorker([status, body = std::move(body)] { return decodeReplyBody(status, body, true); });
    QJsonObject map = co_await decoding;
    co_return map;
}

} // namespace dorlemix
