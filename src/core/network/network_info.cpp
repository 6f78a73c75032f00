/*
 * Answers whether the network can be used, asking the connectivity source first and sending HTTP
 * probes only when it names no connection. A probe passes through three layers: a list of
 * addresses tried in order, HEAD then GET for one address, and a single timed request. The result
 * of an online probe goes back to the source, whose signals this class passes on as
 * connectivityChanged.
 */
#include "core/network/network_info.h"

#include "core/network/reply_wait.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace dorlemix {

namespace {

// Deletion is left to the event loop, so a reply is not destroyed while one of its own signals may
// still be running.
struct DeleteLater {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

NetworkInfo::NetworkInfo(ConnectivitySource &source, QString siteAddress, QString apiAddress,
                         std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent),
      connectivity(&source),
      site(std::move(siteAddress)),
      api(std::move(apiAddress)),
      probeTimeout(timeout),
      lastKinds(source.activeKinds()),
      probes(this)
{
    // Redirects are not followed: a 302 already shows that a server answered, and it falls in the
    // accepted range.
    probes.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    probes.setAutoDeleteReplies(false);
    connect(&source, &ConnectivitySource::kindsChanged, this, [this](const QList<ConnectionKind> &kinds) {
        if (kinds == lastKinds)
            return;
        lastKinds = kinds;
        Q_EMIT connectivityChanged(kinds);
    });
    // Here the list is the same as before; the signal tells listeners that reachability turned,
    // not that the kinds did.
    connect(&source, &ConnectivitySource::probeChanged, this, [this] { Q_EMIT connectivityChanged(lastKinds); });
}

QCoro::Task<bool> NetworkInfo::hasNetworkInterface()
{
    const QList<ConnectionKind> kinds = connectivity ? connectivity->activeKinds() : QList<ConnectionKind>{};
    for (ConnectionKind k : kinds)
        if (k != ConnectionKind::None)
            co_return true;
    co_return false;
}

QCoro::Task<bool> NetworkInfo::isOnline()
{
    auto iface = hasNetworkInterface();
    if (co_await iface)
        co_return true;
    // With both addresses silent this takes up to 2 addresses x 2 methods x 5 s = 20 s at the
    // default time-out.
    auto probe = probeInternet();
    const bool ok = co_await probe;
    // The source is held by a QPointer because it may be destroyed while the probe is awaited.
    if (connectivity)
        connectivity->noteProbe(ok);
    co_return ok;
}

QCoro::Task<bool> NetworkInfo::probeInternet()
{
    const QUrl targets[] = {QUrl(settings::siteProbeAddress(site)), QUrl(settings::apiHealthAddress(api))};
    for (const QUrl &url : targets) {
        auto probe = httpOk(url);
        if (co_await probe)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> NetworkInfo::isApiReachable()
{
    auto online = isOnline();
    if (co_await online)
        co_return true;
    const QUrl targets[] = {QUrl(settings::apiHealthAddress(api)), QUrl(api), QUrl(settings::siteProbeAddress(site))};
    for (const QUrl &url : targets) {
        auto probe = httpOk(url);
        if (co_await probe)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> NetworkInfo::httpOk(QUrl url)
{
    auto head = answers(QByteArrayLiteral("HEAD"), url);
    if (co_await head)
        co_return true;
    auto get = answers(QByteArrayLiteral("GET"), url);
    const bool ok = co_await get;
    co_return ok;
}

QCoro::Task<bool> NetworkInfo::answers(QByteArray method, QUrl url)
{
    if (!url.isValid())
        co_return false;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(method == "HEAD" ? probes.head(request) : probes.get(request));
    auto wait = waitForReply(reply.get(), probeTimeout);
    if (!co_await wait) {
        reply->abort();
        co_return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers connection and proxy failures below 200 and HTTP content errors from 201. A 404
    // arrives as error 203 and still counts as an answer, while a connection lost after the status
    // line does not; a 500 passes here but fails the range below.
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && int(reply->error()) < 200))
        co_return false;
    const int code = status.toInt();
    co_return code >= 200 && code <= 499;
}

} // namespace dorlemix
