/*
 * Translates Qt's network information into connection kinds and announces changes. Backend signals
 * lead to a refresh, which reads the kinds anew and compares them with the last list. When no
 * kinds are known, probe results reported from outside take over as the source of change signals.
 */
#include "core/network/connectivity_source.h"

#include <QNetworkInformation>

#include <utility>

namespace dorlemix {

ConnectivitySource &ConnectivitySource::shared()
{
    // Kept for the whole process and reachable from here to the end.
    static ConnectivitySource *instance = new SystemConnectivitySource();
    return *instance;
}

void ConnectivitySource::noteProbe(bool reachable)
{
    // A list holding only None is not empty, so a platform that reports no connection also makes
    // probes irrelevant here.
    if (!activeKinds().isEmpty())
        return;
    const int now = reachable ? 1 : 0;
    const int before = std::exchange(lastProbe, now);
    // The first probe is only remembered: -1 to 0 is silent, a later 0 to 1 is announced.
    if (before >= 0 && before != now)
        Q_EMIT probeChanged(reachable);
}

SystemConnectivitySource::SystemConnectivitySource(QObject *parent)
    : ConnectivitySource(parent)
{
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadDefaultBackend();
    if (auto *info = QNetworkInformation::instance()) {
        connect(info, &QNetworkInformation::reachabilityChanged, this, &SystemConnectivitySource::refresh);
        connect(info, &QNetworkInformation::transportMediumChanged, this, &SystemConnectivitySource::refresh);
    }
    last = activeKinds();
}

QList<ConnectionKind> SystemConnectivitySource::activeKinds() const
{
    const auto *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return {};
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return {};
    case QNetworkInformation::Reachability::Disconnected:
        return {ConnectionKind::None};
    // Local and site-only reachability count as connected too, just like online.
    default:
        break;
    }
    if (!info->supports(QNetworkInformation::Feature::TransportMedium))
        return {ConnectionKind::Other};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return {ConnectionKind::Ethernet};
    case QNetworkInformation::TransportMedium::Cellular: return {ConnectionKind::Mobile};
    case QNetworkInformation::TransportMedium::WiFi: return {ConnectionKind::Wifi};
    case QNetworkInformation::TransportMedium::Bluetooth: return {ConnectionKind::Bluetooth};
    default: return {ConnectionKind::Other};
    }
}

void SystemConnectivitySource::refresh()
{
    const auto now = activeKinds();
    // One network change can fire both backend signals; the second then finds an equal list and
    // stays silent.
    if (now == last)
        return;
    last = now;
    Q_EMIT kindsChanged(now);
}

} // namespace dorlemix
