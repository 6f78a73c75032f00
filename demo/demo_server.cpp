// The demo server: the platform stand-in of the tests, seeded with a demo
// company, on a fixed port of 127.0.0.1. Started by scripts/run.sh.
#include "support/demo_seed.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

using namespace dorlemix::test;

namespace {

void quitOnSignal(int)
{
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    FakeServer server;
    if (!server.listen(quint16(DORLEMIX_DEMO_PORT))) {
        err << "Демо-сервер: порт " << DORLEMIX_DEMO_PORT << " на 127.0.0.1 занят." << Qt::endl;
        return 1;
    }
    FakePlatform platform(server);
    seedDemoPlatform(platform, server);

    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);

    const DemoAccount account = demoAccount();
    out << "Демо-сервер: " << server.siteAddress() << Qt::endl;
    out << "Вход: " << account.email << " / пароль " << account.password << Qt::endl;
    return app.exec();
}
