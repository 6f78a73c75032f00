/*
 * Sends one POST through a libcurl handle made for that call and sorts the ending into answered,
 * too large, timed out or failed. While the blocking transfer runs, libcurl calls back into
 * collect, which gathers the reply and enforces the size limit, and progress, which polls the
 * caller's abandon flag. Afterwards the transfer code and the handle's counters decide the
 * outcome. Calls share no state here beyond libcurl's one-time global set-up.
 */
#include "data/remote/http_post_once.h"

#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

namespace dorlemix::http {

namespace {

// Concurrent first callers wait in call_once until the set-up is finished, so none creates a
// handle half-way through it.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the handle and its header list, so each return or exception in postOnce frees both. libcurl
// keeps only a pointer to the list, which must therefore outlive the transfer.
struct EasyHandle {
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    ~EasyHandle()
    {
        curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
    }
};

// Carried across collect calls, since a reply arrives in pieces. tooLarge records why the transfer
// stopped, as libcurl itself reports only a write error.
struct Collected {
    QByteArray body;
    qint64 limit = 0;
    bool tooLarge = false;
};

std::size_t collect(char *data, std::size_t size, std::size_t count, void *target)
{
    auto *collected = static_cast<Collected *>(target);
    const std::size_t n = size * count;
    // Checked before appending, so body never exceeds the limit: with limit 10 and 8 bytes held, a
    // piece of 2 is kept and a piece of 3 stops the transfer.
    if (collected->body.size() + qint64(n) > collected->limit) {
        // Anything but n stops the transfer.
        collected->tooLarge = true;
        return 0;
    }
    collected->body.append(data, qsizetype(n));
    return n;
}

// Called during the transfer, about once a second when it is idle; a non-zero return ends it with
// CURLE_ABORTED_BY_CALLBACK. With a null flag the transfer cannot be abandoned.
int progress(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abandoned = static_cast<const std::atomic_bool *>(flag);
    return abandoned && abandoned->load() ? 1 : 0;
}

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

// The failure in the words of the rest of the program (as for Qt's
// transport errors), so isNetworkError and the notices read it alike.
QString failureText(CURLcode code, long osError, const QUrl &url, const char *detail)
{
    const QString host = url.host();
    // Without an explicit port, an https address reports 443 and any other scheme 80.
    const QString where = QStringLiteral(" (address: %1, port: %2)")
                              .arg(host)
                              .arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    const QString said = QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("SocketException: Failed host lookup: '%1'").arg(host);
    case CURLE_COULDNT_CONNECT:
        if (osError == ENETUNREACH || osError == EHOSTUNREACH)
            return QStringLiteral("SocketException: Network is unreachable") + where;
        // This is the system giving up on the connect; the request's own deadline ends as
        // CURLE_OPERATION_TIMEDOUT, which postOnce handles before asking for a text.
        if (osError == ETIMEDOUT)
            return QStringLiteral("SocketException: Connection timed out") + where;
        return QStringLiteral("SocketException: Connection refused") + where;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QStringLiteral("ClientException: Connection closed before full reply was received") + where;
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("ClientException: Connection aborted") + where;
    default:
        if (isTlsFailure(code))
            return QStringLiteral("HandshakeException: Handshake error in client: ") + said;
        return QStringLiteral("ClientException: Connection failed: ") + said;
    }
}

} // namespace

PostResult postOnce(const PostRequest &request) noexcept
{
    PostResult result;
    try {
        initialiseOnce();
        EasyHandle easy;
        const QUrl url = QUrl::fromEncoded(request.url);
        if (!easy.curl) {
            result.failure = QStringLiteral("ClientException: Connection failed: no transfer could be started");
            // Nothing was sent, so the default of true has to be overridden.
            result.mayHaveArrived = false;
            return result;
        }
        CURL *c = easy.curl;
        for (const auto &[name, value] : request.headers)
            easy.headers = curl_slist_append(easy.headers, (name + ": " + value).constData());
        // No "Expect: 100-continue" pause before larger bodies.
        easy.headers = curl_slist_append(easy.headers, "Expect:");

        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, request.url.constData());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy the body, so request must stay alive until the transfer ends; the
        // explicit size below lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
        // A connection of its own, closed after the reply: libcurl retries a
        // request only on a connection it reuses.
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // As the rest of the client: redirects are answers, not followed;
        // no cookies; no proxy taken from the environment; peers verified.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
        curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0");
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.deadline.count()));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        Collected collected;
        collected.limit = request.maxReplyBytes;
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
        // An announced length beyond the limit is refused before the body.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxReplyBytes));
        // Progress callbacks are off by default; without this the abandon flag would never be
        // read.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.abandoned.get());

        const CURLcode code = curl_easy_perform(c);

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        long requestBytes = 0;
        curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestBytes);
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        long osError = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osError);
        // Either sign is enough: request bytes went out, or connection and handshake were
        // completed so that sending could begin. A refused connection leaves both at zero, giving
        // false.
        result.mayHaveArrived = requestBytes > 0 || pretransfer > 0;

        // A reply cut off after its status line is no answer: it falls through to the cases below,
        // and status and body keep their defaults.
        if (code == CURLE_OK && status > 0) {
            result.outcome = PostResult::Outcome::Answered;
            result.status = int(status);
            result.body = std::move(collected.body);
            return result;
        }
        // The flag covers a body that outgrew the limit while arriving, the code one whose
        // announced length was already too big.
        if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            result.outcome = PostResult::Outcome::TooLarge;
            return result;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            result.outcome = PostResult::Outcome::TimedOut;
            return result;
        }
        result.outcome = PostResult::Outcome::Failed;
        result.failure = failureText(code == CURLE_OK ? CURLE_GOT_NOTHING : code, osError, url, detail);
        return result;
    } catch (...) {
        // Drops anything half filled and returns mayHaveArrived to true, since the exception may
        // have come after sending.
        result = PostResult{};
        result.failure = QStringLiteral("ClientException: Connection failed: out of memory");
        return result;
    }
}

} // namespace dorlemix::http
