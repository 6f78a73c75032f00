// The demo server: the platform stand-in of the tests, seeded with a demo
// company, on a fixed port of 127.0.0.1 (or the one after --port; 0 takes
// any free one). Started by scripts/run.sh, by scripts/windows-smoke.sh for
// the Windows client, or alone:
//
//   dorlemix_demo_server [--state FILE] [--fresh] [--port N]
//
// What the platform's work changes (sales, orders, shifts, sessions) is kept
// in the state file (by default platform-state.json beside the build's demo
// files) after every request that may change it, and read back at the next
// start, so a restart goes on where the demo left off. --fresh starts from
// the seed again and overwrites the file.
#include "support/demo_seed.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <csignal>

using namespace dorlemix::test;

namespace {

void quitOnSignal(int)
{
    QCoreApplication::quit();
}

// Routes that only read: nothing to keep after them.
bool onlyReads(const QString &route)
{
    static const QStringList reads{"health", "bootstrap", "sync/pull", "sync/deleted_check", "shift/state",
                                   "crm/salaries", "crm/counterparty_lookup"};
    return route.isEmpty() || route.startsWith(QLatin1Char('/')) || reads.contains(route);
}

bool saveState(const FakePlatform &platform, const QString &path, QTextStream &err)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The file holds the demo sessions' tokens: readable by the owner only.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(platform.saveState()).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        err << "Демо-сервер: не удалось сохранить состояние в " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString statePath = QStringLiteral(DORLEMIX_DEMO_STATE);
    bool fresh = false;
    quint16 port = DORLEMIX_DEMO_PORT;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--fresh")) {
            fresh = true;
        } else if (args[i] == QLatin1String("--state") && i + 1 < args.size()) {
            statePath = args[++i];
        } else if (bool ok = false; args[i] == QLatin1String("--port") && i + 1 < args.size()
                   && (port = quint16(args[i + 1].toUShort(&ok)), ok)) {
            ++i;
        } else {
            err << "Использование: dorlemix_demo_server [--state ФАЙЛ] [--fresh] [--port ПОРТ]" << Qt::endl;
            return 2;
        }
    }

    FakeServer server;
    if (!server.listen(port)) {
        err << "Демо-сервер: порт " << port << " на 127.0.0.1 занят." << Qt::endl;
        return 1;
    }
    FakePlatform platform(server);
    seedDemoPlatform(platform, server);

    if (!fresh && QFile::exists(statePath)) {
        QFile file(statePath);
        QJsonParseError parseError{};
        const QJsonDocument saved = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parseError)
                                                                   : QJsonDocument();
        if (!saved.isObject() || !platform.restoreState(saved.object())) {
            // A state that does not read is kept aside, never overwritten unseen.
            const QString aside = statePath + QStringLiteral(".unreadable");
            QFile::remove(aside);
            QFile::rename(statePath, aside);
            err << "Демо-сервер: состояние " << statePath << " не читается; начато заново, старый файл: " << aside
                << Qt::endl;
        } else {
            out << "Демо-сервер: продолжено сохранённое состояние." << Qt::endl;
        }
    }
    out << "Состояние демо: " << statePath << " (удалите файл или запустите с --fresh, чтобы начать заново)"
        << Qt::endl;
    if (!saveState(platform, statePath, err))
        return 1;

    QObject::connect(&server, &FakeServer::requestReceived, &app, [&](const QString &route) {
        if (!onlyReads(route))
            saveState(platform, statePath, err);
        // A long demo session must not keep every request it served.
        server.clearRequests();
    });

    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);

    const DemoAccount account = demoAccount();
    out << "Демо-сервер: " << server.siteAddress() << Qt::endl;
    out << "Вход: " << account.email << " / пароль " << account.password << Qt::endl;
    const DemoAccount second = secondDemoAccount();
    out << "Второй кассир: " << second.email << " / пароль " << second.password << Qt::endl;
    const int code = app.exec();
    saveState(platform, statePath, err);
    return code;
}
