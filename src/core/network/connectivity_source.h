#pragma once

#include <QList>
#include <QObject>

namespace dorlemix {

// What the platform reports about one active connection.
enum class ConnectionKind { None, Wifi, Ethernet, Mobile, Bluetooth, Vpn, Other };

// The platform's list of active connection kinds and a stream of its
// changes. An empty list means nothing is known; a list holding only
// ConnectionKind::None means the platform reports no connection.
class ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConnectivitySource() override = default;

    virtual QList<ConnectionKind> activeKinds() const = 0;

    // The process-wide source over the operating system, created on first use.
    static ConnectivitySource &shared();

    // A probe of the platform's own addresses answered. Where the source
    // knows no connection kinds (no network information backend, as with
    // the Windows build's Qt), the probes are the only news of a change:
    // a probe answering otherwise than the one before is announced as
    // probeChanged, so every listener (the background synchronisation too)
    // hears the network come back without a probe of its own.
    void noteProbe(bool reachable);

Q_SIGNALS:
    void kindsChanged(const QList<ConnectionKind> &kinds);
    void probeChanged(bool reachable);

private:
    int lastProbe = -1; // none yet, 0 unreachable, 1 reachable
};

// Qt's network information backend. Where none loads (no NetworkManager:
// CI machines, containers) it reports no kinds at all, so reachability
// falls back to probes rather than guessing.
class SystemConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
public:
    explicit SystemConnectivitySource(QObject *parent = nullptr);
    QList<ConnectionKind> activeKinds() const override;

private:
    void refresh();
    QList<ConnectionKind> last;
};

} // namespace dorlemix
