#pragma once

#include "core/network/network_info.h"

#include "support/fake_connectivity.h"
#include "support/fake_server.h"

#include <QJsonObject>

#include <chrono>
#include <memory>

namespace dorlemix::test {

// No connection reported and every probe refused: the API is unreachable.
inline void cutNetwork(FakeConnectivity &connectivity, FakeServer &server)
{
    connectivity.setKinds({ConnectionKind::None});
    server.onRoute("health", FakeReply::empty(503));
    server.onPath("/ping.php", FakeReply::empty(503));
    server.onPath(FakeServer::ApiPath, FakeReply::empty(503));
}

// Every probe answers again and the connection kinds are reported.
inline void restoreNetwork(FakeConnectivity &connectivity, FakeServer &server,
                           QList<ConnectionKind> kinds = {ConnectionKind::Wifi})
{
    server.onRoute("health", FakeReply::json(QJsonObject{{"ok", true}}));
    server.onPath("/ping.php", FakeReply::bytes("pong", "text/plain"));
    server.onPath(FakeServer::ApiPath, FakeReply::json(QJsonObject{{"ok", true}}));
    connectivity.setKinds(std::move(kinds));
}

// The device's view of the network, probing the fake server.
inline std::unique_ptr<NetworkInfo> testNetwork(FakeConnectivity &connectivity, FakeServer &server)
{
    return std::make_unique<NetworkInfo>(connectivity, server.siteAddress(), server.apiAddress(),
                                         std::chrono::milliseconds(500));
}

} // namespace dorlemix::test
