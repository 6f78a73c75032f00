#pragma once

// One device of the busy shop as the client makes it: its local database in
// a folder, the session service and the background synchronisation, over a
// platform at `site`. Shared by the busy-shop test and benchmark, which
// drive the same path at different sizes.

#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>

namespace dorlemix::test {

// Runs this thread's event loop until `done` answers true, asking every 5 ms.
inline void spinUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
}

struct BusyShopDevice {
    QString folder;
    QString site;
    FakeConnectivity connectivity{{ConnectionKind::Ethernet}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<SyncService> background;

    QString api() const { return site + QStringLiteral("/api/app/index.php"); }

    // The local database, opened from the folder.
    QCoro::Task<void> open()
    {
        LocalDatabaseOptions o;
        o.storageHome = folder + QStringLiteral("/documents");
        o.appDataPath = folder + QStringLiteral("/appdata");
        o.legacyPreferences = preferences;
        db = std::make_unique<LocalDatabase>(std::move(o));
        co_await db->init();
    }

    void makeServices()
    {
        AuthService::Options o;
        o.db = db.get();
        o.connectivity = &connectivity;
        o.siteAddress = site;
        o.apiAddress = api();
        o.legacyPreferences = preferences;
        service = std::make_unique<AuthService>(std::move(o));
        background = std::make_unique<SyncService>(service->authRepository(), service->syncRepository(),
                                                   std::make_unique<NetworkInfo>(connectivity, site, api()));
    }

    // Starts the background synchronisation and waits for its attempt.
    void synchronise()
    {
        bool finished = false;
        QObject::connect(background.get(), &SyncService::attemptFinished, [&finished] { finished = true; });
        background->start();
        spinUntil([&finished] { return finished; });
        QObject::disconnect(background.get(), &SyncService::attemptFinished, nullptr, nullptr);
    }

    void close()
    {
        background.reset();
        service.reset();
        db.reset();
    }
};

} // namespace dorlemix::test
