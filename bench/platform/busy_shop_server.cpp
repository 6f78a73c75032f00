// The platform the real-path benchmark synchronises with, in a process of
// its own so that neither its work nor its memory counts as the client's:
// the demo company with N rows in every large collection, on a free port of
// 127.0.0.1 that it prints as its first line.
#include "support/demo_busy_shop.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

using namespace dorlemix::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50000;
    FakeServer server;
    if (!server.listen())
        return 1;
    FakePlatform platform(server);
    seedBusyShop(platform, server, rows);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    QTextStream(stdout) << server.port() << Qt::endl;
    return app.exec();
}
