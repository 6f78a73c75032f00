// The demo server: the platform stand-in of the tests, seeded with a demo
// company, on a fixed port of 127.0.0.1 (or the one after "--port"). Started
// by scripts/run.sh, and by scripts/test-windows.sh for the Windows client.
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

    quint16 port = DORLEMIX_DEMO_PORT;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--port")); at >= 0) {
        bool ok = false;
        const uint asked = at + 1 < args.size() ? args.at(at + 1).toUInt(&ok) : 0;
        if (!ok || asked > 65535) {
            err << "Демо-сервер: после --port нужен номер порта (0 — любой свободный)." << Qt::endl;
            return 2;
        }
        port = quint16(asked);
    }

    FakeServer server;
    if (!server.listen(port)) {
        err << "Демо-сервер: порт " << port << " на 127.0.0.1 занят." << Qt::endl;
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
