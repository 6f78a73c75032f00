// A busy shop's data (5,000 rows in each large collection) through sign-in,
// the background synchronisation and a restart, with the platform on a
// thread of its own: the event loop never runs a job that grows with the
// data, and the memory the process takes stays within a bound scaled to it.
// The loop is watched by the processor time its own thread spends between
// two turns, which a busy machine does not inflate.
#include "core/json_worker.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/auth_service.h"
#include "services/sync_service.h"
#include "support/demo_busy_shop.h"
#include "support/demo_seed.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/loop_probe.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>

namespace dorlemix::test {
namespace {

constexpr int Rows = 5000;

// The platform with its server, made, run and destroyed on its own thread.
class PlatformThread : public QThread {
public:
    ~PlatformThread() override
    {
        quit();
        wait();
    }
    QString site() { return ready.get_future().get(); }

protected:
    void run() override
    {
        FakeServer server;
        server.listen();
        FakePlatform platform(server);
        seedBusyShop(platform, server, Rows);
        ready.set_value(server.siteAddress());
        exec();
    }

private:
    std::promise<QString> ready;
};

void waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
}

class BusyShopTest : public TempDirTest {
protected:
    FakeConnectivity connectivity{{ConnectionKind::Ethernet}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<SyncService> background;
    QString site;
    QString folder;

    void openDevice()
    {
        LocalDatabaseOptions o;
        o.storageHome = folder + QStringLiteral("/documents");
        o.appDataPath = folder + QStringLiteral("/appdata");
        o.legacyPreferences = preferences;
        db = std::make_unique<LocalDatabase>(std::move(o));
        syncWait(db->init());
        AuthService::Options a;
        a.db = db.get();
        a.connectivity = &connectivity;
        a.siteAddress = site;
        a.apiAddress = site + QStringLiteral("/api/app/index.php");
        a.legacyPreferences = preferences;
        service = std::make_unique<AuthService>(std::move(a));
        background = std::make_unique<SyncService>(
            service->authRepository(), service->syncRepository(),
            std::make_unique<NetworkInfo>(connectivity, site, site + QStringLiteral("/api/app/index.php")));
    }

    void synchronise()
    {
        bool finished = false;
        QObject::connect(background.get(), &SyncService::attemptFinished, [&finished] { finished = true; });
        background->start();
        waitFor([&finished] { return finished; });
    }

    void closeDevice()
    {
        background.reset();
        service.reset();
        db.reset();
    }
};

TEST_F(BusyShopTest, TheLoopNeverRunsADataSizedJobAndMemoryStaysScaledToTheData)
{
    PlatformThread platform;
    platform.start();
    site = platform.site();

    // Two devices one after the other. A job that grows with the data shows
    // in both at the same step; what the machine or the sanitiser's own
    // locks add now and then does not, so each figure is the better of two.
    std::chrono::microseconds syncBusy = std::chrono::hours(1);
    std::chrono::microseconds restartBusy = std::chrono::hours(1);
    qint64 syncPeak = 0;
    qint64 dataBytes = 0;
    for (const QString &device : {QStringLiteral("first"), QStringLiteral("second")}) {
        folder = filePath(device);
        ProductImageCache::instance().setDocumentsDirectory(folder + QStringLiteral("/documents"));
        openDevice();
        LoopProbe probe;
        const qint64 heldBefore = allocatedBytes();
        probe.trackAllocated(true);
        probe.start();
        const DemoAccount account = demoAccount();
        syncWait(service->login(QStringLiteral("test-device"), account.email, account.password), std::chrono::minutes(5));
        synchronise();
        syncWait(service->syncRepository().syncDeletions(service->effectiveSyncModules()), std::chrono::minutes(5));
        probe.stop();
        syncBusy = std::min(syncBusy, probe.longestBusy());
        // The first device's: the second starts where the allocator left it.
        if (device == QLatin1String("first"))
            syncPeak = probe.peakAllocated() - heldBefore;

        ASSERT_EQ(db->getModuleList("sales", "orders").size(), Rows);
        dataBytes = encodeJsonMapToUtf8(*db->getLastSyncSnapshot()).size();

        closeDevice();
        probe.start();
        openDevice();
        syncWait(service->restoreSession(), std::chrono::minutes(5));
        probe.stop();
        restartBusy = std::min(restartBusy, probe.longestBusy());
        EXPECT_EQ(db->getModuleList("crm_dry_cleaning", "orders").size(), Rows);
        closeDevice();
    }

    // What the loop may do in one go is a fixed amount of work, whatever the
    // data (about a tenth of the bound here): decoding a reply or collecting
    // every id of 40,000 rows there took nearly four times the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const auto bound = std::chrono::milliseconds(100);
#else
    const auto bound = std::chrono::milliseconds(40);
#endif
    std::printf("busy shop: longest loop job %lld ms (synchronisation), %lld ms (restart); peak %lld MiB for %lld MiB of JSON\n",
                (long long)(syncBusy.count() / 1000), (long long)(restartBusy.count() / 1000), (long long)(syncPeak >> 20),
                (long long)(dataBytes >> 20));
    EXPECT_LT(syncBusy, bound) << "longest loop job during the first synchronisation";
    EXPECT_LT(restartBusy, bound) << "longest loop job at the restart";
    // Scaled to the data, and counted as what is allocated (a sanitiser's
    // quarantine of freed blocks is not the program's): the first
    // synchronisation, the platform's own model and replies included,
    // holds about six times the JSON it receives at its peak; writing the
    // snapshot's text once per module, or as joined copies, went well past
    // seven.
    if (syncPeak > 0) {
        EXPECT_LT(syncPeak, 7 * dataBytes) << "peak memory of the first synchronisation";
    }
}

} // namespace
} // namespace dorlemix::test
