#pragma once

#include "core/network/connectivity_source.h"
#include "core/settings.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

namespace dorlemix {

// Tells whether the device is online and the API can be reached: from the
// platform's connection list when it names a connection, otherwise from
// short probes of the site and the API script. Never raises.
class NetworkInfo : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultProbeTimeout{5000};

    explicit NetworkInfo(ConnectivitySource &connectivity = ConnectivitySource::shared(),
                         QString siteAddress = settings::siteAddress(), QString apiAddress = settings::apiAddress(),
                         std::chrono::milliseconds probeTimeout = DefaultProbeTimeout, QObject *parent = nullptr);

    QCoro::Task<bool> isOnline();
    QCoro::Task<bool> isApiReachable();
    QCoro::Task<bool> hasNetworkInterface();

    // The site probe, then the API health probe; true at the first answer.
    QCoro::Task<bool> probeInternet();
    // HEAD, then GET when HEAD gets no answer in 200-499; each waits at most
    // the probe time-out.
    QCoro::Task<bool> httpOk(QUrl url);

    QNetworkAccessManager &probeClient() { return probes; }

Q_SIGNALS:
    // The new list of active connection kinds, only when it differs from the one before.
    void connectivityChanged(const QList<ConnectionKind> &kinds);

private:
    QCoro::Task<bool> answers(QByteArray method, QUrl url);

    QPointer<ConnectivitySource> connectivity;
    QString site;
    QString api;
    std::chrono::milliseconds probeTimeout;
    QList<ConnectionKind> lastKinds;
    QNetworkAccessManager probes;
};

} // namespace dorlemix
