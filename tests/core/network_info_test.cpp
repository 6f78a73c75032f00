/*
 * Checks how NetworkInfo decides whether the network and the API can be reached, using a scripted
 * connectivity source and a local HTTP server. A known connection kind answers at once; without
 * one, probes go out, each a HEAD followed by a GET if the HEAD fails. Later tests follow the
 * connectivityChanged signal, raised by the source or by probes whose answer turns. The last test
 * asks the real platform source instead of the fake.
 */
#include "core/network/network_info.h"

#include "support/fake_connectivity.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QNetworkInformation>
#include <QTcpServer>

using namespace dorlemix;
using namespace std::chrono_literals;
using dorlemix::test::FakeConnectivity;
using dorlemix::test::FakeReply;
using dorlemix::test::FakeServer;
using dorlemix::test::syncWait;

namespace {

class NetworkInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server must listen before its addresses are handed on. If it cannot, the fatal
        // failure ends SetUp and the test body is not run, so the null info is never used.
        ASSERT_TRUE(server.listen());
        // 500 ms is the limit for one probe; the slow server below delays its answer past it.
        info = std::make_unique<NetworkInfo>(source, server.siteAddress(), server.apiAddress(), 500ms);
    }

    // One entry per request, in order of arrival: the method, then the route, or the path where
    // the request has no route, as in "HEAD health" and "HEAD /ping.php".
    QStringList probeLog() const
    {
        QStringList out;
        for (const auto &r : server.requests())
            out << QString::fromLatin1(r.method) + u' ' + (r.route.isEmpty() ? r.path : r.route);
        return out;
    }

    // Members are destroyed in reverse order, so info goes first, while the source it was built on
    // still exists. Keep it last.
    FakeConnectivity source;
    FakeServer server;
    std::unique_ptr<NetworkInfo> info;
};

} // namespace

TEST_F(NetworkInfoTest, AConnectionKindAnswersWithoutAnyProbe)
{
    // Should a probe go out after all, it would meet a 503, and the request list checked after the
    // loop would not be empty.
    server.setFallback([](const test::RecordedRequest &) { return FakeReply::json({}, 503); });
    // One real kind is enough, even when the no-connection kind stands beside it.
    for (auto kinds : {QList<ConnectionKind>{ConnectionKind::Wifi}, QList<ConnectionKind>{ConnectionKind::Ethernet},
                       QList<ConnectionKind>{ConnectionKind::None, ConnectionKind::Mobile}}) {
        source.setKinds(kinds);
        EXPECT_TRUE(syncWait(info->hasNetworkInterface()));
        EXPECT_TRUE(syncWait(info->isOnline()));
        EXPECT_TRUE(syncWait(info->isApiReachable()));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // The no-connection kind alone and an empty list both mean no interface.
    source.setKinds({ConnectionKind::None});
    EXPECT_FALSE(syncWait(info->hasNetworkInterface()));
    source.setKinds({});
    EXPECT_FALSE(syncWait(info->hasNetworkInterface()));
}

TEST_F(NetworkInfoTest, WithoutAConnectionTheProbesRunInOrder)
{
    source.setKinds({ConnectionKind::None});
    // With 503 everywhere no probe ends the chain early, so the log shows its full length: five
    // targets, each asked with HEAD and then GET, ten requests in all. Health is tried twice in a
    // row, and the ping opens and closes the chain.
    server.onPath("/ping.php", FakeReply::empty(503));
    server.onRoute("health", FakeReply::json({}, 503));
    server.onPath(FakeServer::ApiPath, FakeReply::json({}, 503));
    EXPECT_FALSE(syncWait(info->isApiReachable()));
    EXPECT_EQ(probeLog(), (QStringList{"HEAD /ping.php", "GET /ping.php", "HEAD health", "GET health",
                                       "HEAD health", "GET health", "HEAD /api/app/index.php",
                                       "GET /api/app/index.php", "HEAD /ping.php", "GET /ping.php"}));
    // Probes carry neither credentials nor a body type.
    for (const auto &r : server.requests()) {
        EXPECT_FALSE(r.headers.contains("authorization"));
        EXPECT_FALSE(r.headers.contains("content-type"));
    }
}

TEST_F(NetworkInfoTest, ProbeAnswersFrom200To499)
{
    struct Case {
        const char *name;
        int head;
        int get;
        bool expected;
        int requests;
    };
    // A HEAD status from 200 to 499 settles the matter with one request, so 405 counts as reached.
    // From 500 up the GET decides: HEAD 500 then GET 404 is true after two requests.
    const Case cases[] = {
        {"head answers", 200, 500, true, 1},
        {"head 405 is an answer", 405, 200, true, 1},
        {"head 499 is an answer", 499, 500, true, 1},
        {"head 503 then get 200", 503, 200, true, 2},
        {"head 500 then get 404", 500, 404, true, 2},
        {"503 on both", 503, 503, false, 2},
        {"head 503 then get 500", 503, 500, false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its log between cases, so without this the counts would add up.
        server.clearRequests();
        // The handler stays with the server after this turn of the loop, so it holds its own copy
        // of the case.
        server.onPath("/probe", [c](const test::RecordedRequest &r) {
            return FakeReply::empty(r.method == "HEAD" ? c.head : c.get);
        });
        EXPECT_EQ(syncWait(info->httpOk(QUrl(server.siteAddress() + "/probe"))), c.expected);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST_F(NetworkInfoTest, ProbeFailuresAnswerFalse)
{
    // A silent server: both the HEAD and the GET run into the probe time-out.
    server.onPath("/slow", FakeReply::empty(200).delayed(700ms));
    EXPECT_FALSE(syncWait(info->httpOk(QUrl(server.siteAddress() + "/slow"))));
    EXPECT_EQ(server.countPath("/slow"), 2);

    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The socket closes at the end of the block,
        // leaving a port where nobody listens and a connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    EXPECT_FALSE(syncWait(info->httpOk(QUrl(QStringLiteral("http://127.0.0.1:%1/ping.php").arg(closedPort)))));
    // The .invalid domain is reserved and does not resolve, so this probe fails at the name
    // lookup.
    EXPECT_FALSE(syncWait(info->httpOk(QUrl(QStringLiteral("http://dorlemix-nohost.invalid/ping.php")))));
    test::spinFor(300ms); // let the late replies fire into closed sockets
}

TEST_F(NetworkInfoTest, ProbesFindARunningServer)
{
    source.setKinds({});
    EXPECT_TRUE(syncWait(info->isOnline()));
    EXPECT_EQ(probeLog(), QStringList{"HEAD /ping.php"});

    server.clearRequests();
    server.onPath("/ping.php", FakeReply::empty(503));
    // The ping fails both ways, then the first HEAD to health succeeds and ends the chain after
    // three requests.
    EXPECT_TRUE(syncWait(info->isApiReachable()));
    EXPECT_EQ(probeLog(), (QStringList{"HEAD /ping.php", "GET /ping.php", "HEAD health"}));
}

TEST_F(NetworkInfoTest, ReportsOnlyChanges)
{
    QList<QList<ConnectionKind>> seen;
    QObject::connect(info.get(), &NetworkInfo::connectivityChanged,
                     [&seen](const QList<ConnectionKind> &kinds) { seen.append(kinds); });
    // Six calls give three reports: the opening empty list and the two repeats are left out.
    source.setKinds({});
    source.setKinds({ConnectionKind::Wifi});
    source.setKinds({ConnectionKind::Wifi});
    source.setKinds({ConnectionKind::None});
    source.setKinds({ConnectionKind::None});
    source.setKinds({ConnectionKind::Wifi});
    EXPECT_EQ(seen, (QList<QList<ConnectionKind>>{
                        {ConnectionKind::Wifi}, {ConnectionKind::None}, {ConnectionKind::Wifi}}));
}

// Where the platform knows no connection kinds (the Windows build has no
// network information backend), only the probes see the network go and come
// back: every checker over the same source hears each turn, the one of the
// background synchronisation too, which never probes on its own.
TEST_F(NetworkInfoTest, WithNoKindsKnownAProbeThatTurnsIsHeardByEveryChecker)
{
    source.setKinds({});
    // This checker is never asked anything itself, so what it hears must have come through the
    // shared source.
    NetworkInfo other(source, server.siteAddress(), server.apiAddress(), 500ms);
    int heard = 0;
    int heardByOther = 0;
    QObject::connect(info.get(), &NetworkInfo::connectivityChanged, [&heard] { ++heard; });
    QObject::connect(&other, &NetworkInfo::connectivityChanged, [&heardByOther] { ++heardByOther; });

    EXPECT_TRUE(syncWait(info->isOnline()));
    EXPECT_TRUE(syncWait(info->isOnline()));
    EXPECT_EQ(heardByOther, 0) << "the first answer and a repeated one are no change";
    server.onPath("/ping.php", FakeReply::empty(503));
    // With ping and health both at 503 the answer drops from true to false, which is the first
    // turn; asking again changes nothing.
    server.onRoute("health", FakeReply::json({}, 503));
    EXPECT_FALSE(syncWait(info->isOnline()));
    EXPECT_EQ(heardByOther, 1);
    EXPECT_FALSE(syncWait(info->isOnline()));
    // Health still answers 503, so the ping alone brings the answer back to true: the second turn.
    server.onPath("/ping.php", FakeReply::bytes("pong", "text/plain"));
    EXPECT_TRUE(syncWait(info->isOnline()));
    EXPECT_EQ(heardByOther, 2);
    EXPECT_EQ(heard, 2);

    // A source that knows the kinds tells its changes itself; the probes'
    // turns are not told again.
    source.setKinds({ConnectionKind::None});
    // Reset after setKinds, so that a signal for the new kinds themselves is not counted. The
    // answer then turns twice and the counter must stay at 0.
    heardByOther = 0;
    server.onPath("/ping.php", FakeReply::empty(503));
    EXPECT_FALSE(syncWait(info->isOnline()));
    server.onPath("/ping.php", FakeReply::bytes("pong", "text/plain"));
    EXPECT_TRUE(syncWait(info->isOnline()));
    EXPECT_EQ(heardByOther, 0);
}

TEST(SystemConnectivity, ReportsWhatThePlatformKnows)
{
    // Without a platform backend, or while it knows nothing, the list is
    // empty ("nothing known", so reachability probes); a backend that sees
    // no connection gives the no-connection kind alone; otherwise one kind.
    const auto kinds = ConnectivitySource::shared().activeKinds();
    // instance() is null while no backend is loaded, so the condition below tests the pointer
    // before using it.
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)
        || info->reachability() == QNetworkInformation::Reachability::Unknown) {
        EXPECT_TRUE(kinds.isEmpty());
    } else if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        EXPECT_EQ(kinds, QList<ConnectionKind>{ConnectionKind::None});
    } else {
        // An assertion and not an expectation, because front() on an empty list is undefined.
        ASSERT_EQ(kinds.size(), 1);
        EXPECT_NE(kinds.front(), ConnectionKind::None);
    }
}
