// A busy shop's data (5,000 rows in each large collection) through sign-in,
// the background synchronisation and a restart, with the platform on a
// thread of its own: the event loop never runs a job that grows with the
// data, and the memory the process takes stays within a bound scaled to it.
// The loop is watched by the processor time its own thread spends between
// two turns, which a busy machine does not inflate.
#include "core/json_worker.h"
#include "data/local/product_image_cache.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "support/busy_shop_device.h"
#include "support/demo_busy_shop.h"
#include "support/demo_seed.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/loop_probe.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QThread>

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

class BusyShopTest : public TempDirTest {
protected:
    BusyShopDevice device;

    void openDevice()
    {
        syncWait(device.open());
        device.makeServices();
    }
};

TEST_F(BusyShopTest, TheLoopNeverRunsADataSizedJobAndMemoryStaysScaledToTheData)
{
    PlatformThread platform;
    platform.start();
    device.site = platform.site();

    // Two devices one after the other. A job that grows with the data shows
    // in both at the same step; what the machine or the sanitiser's own
    // locks add now and then does not, so each figure is the better of two.
    std::chrono::microseconds syncBusy = std::chrono::hours(1);
    std::chrono::microseconds restartBusy = std::chrono::hours(1);
    qint64 syncPeak = 0;
    qint64 dataBytes = 0;
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        device.folder = filePath(name);
        ProductImageCache::instance().setDocumentsDirectory(device.folder + QStringLiteral("/documents"));
        openDevice();
        LoopProbe probe;
        const qint64 heldBefore = allocatedBytes();
        probe.trackAllocated(true);
        probe.start();
        const DemoAccount account = demoAccount();
        syncWait(device.service->login(QStringLiteral("test-device"), account.email, account.password), std::chrono::minutes(5));
        device.synchronise();
        syncWait(device.service->syncRepository().syncDeletions(device.service->effectiveSyncModules()), std::chrono::minutes(5));
        probe.stop();
        syncBusy = std::min(syncBusy, probe.longestBusy());
        // The first device's: the second starts where the allocator left it.
        if (name == QLatin1String("first"))
            syncPeak = probe.peakAllocated() - heldBefore;

        ASSERT_EQ(device.db->getModuleList("sales", "orders").size(), Rows);
        dataBytes = encodeJsonMapToUtf8(*device.db->getLastSyncSnapshot()).size();

        device.close();
        probe.start();
        openDevice();
        syncWait(device.service->restoreSession(), std::chrono::minutes(5));
        probe.stop();
        restartBusy = std::min(restartBusy, probe.longestBusy());
        EXPECT_EQ(device.db->getModuleList("crm_dry_cleaning", "orders").size(), Rows);
        device.close();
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
