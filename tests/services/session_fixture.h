#pragma once

#include "core/json_values.h"
#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/local/product_image_cache.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"
#include "services/auth_service.h"
#include "services/sync_service.h"

#include "services/network_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/json_text.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"
#include "support/test_device.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "support/qt_printers.h"

namespace dorlemix::test {

// One device with its session service over real box files in a temporary
// folder, talking to a fake platform that models one company.
class SessionTest : public TempDirTest {
protected:
    static constexpr const char *Email = "anna@firm.ru";
    static constexpr const char *Password = "Secret 1";

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(server.listen());
        platform.addAccount(Email, Password, "Анна");
        platform.setCompany(7, "Чистый дом");
        platform.setProfileField("sync_modules", QJsonArray{"core", "crm_dry_cleaning"});
        platform.setRows("core", "products",
                         QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"updated_at", "2026-01-01T00:00:00Z"}}});
        platform.setRows("core", "clients", QJsonArray{QJsonObject{{"id", 5}, {"name", "Борис"}, {"bonus_balance", 10}}});
        platform.setRows("crm_dry_cleaning", "orders",
                         QJsonArray{QJsonObject{{"id", 100}, {"status", "new"}, {"updated_at", "2026-01-01T00:00:00Z"}}});
        platform.defineOperation("crm_dry_cleaning", "create_order", "orders", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_dry_cleaning", "update_order", "orders", FakePlatform::OpKind::Update);
        platform.defineOperation("sales", "create_sale", "orders", FakePlatform::OpKind::Create);
        platform.defineOperation("shift", "open", "shifts", FakePlatform::OpKind::Create);
        pictures().setDocumentsDirectory(storageHome());
        openDevice();
    }

    void TearDown() override
    {
        closeDevice();
        setActiveSyncService(nullptr);
        spinFor(std::chrono::milliseconds(5)); // let abandoned replies settle
        pictures().setDocumentsDirectory(QString());
    }

    QString storageHome() const { return filePath("documents"); }
    static ProductImageCache &pictures() { return ProductImageCache::instance(); }

    void openDevice()
    {
        db = openTestDatabase(path(), clock, preferences, wrapBox);
        service = std::make_unique<AuthService>(
            testServiceOptions(*db, clock, connectivity, server, preferences, std::chrono::milliseconds(500)));
    }

    void closeDevice()
    {
        background.reset();
        service.reset();
        db.reset();
    }

    // A process restart: everything in memory is gone, the box files stay.
    void restart()
    {
        closeDevice();
        openDevice();
    }

    std::unique_ptr<NetworkInfo> makeNetwork() { return testNetwork(connectivity, server); }

    // The background service of the device, kept in the process-wide slot.
    SyncService &makeBackground()
    {
        background = std::make_unique<SyncService>(service->authRepository(), service->syncRepository(), makeNetwork());
        setActiveSyncService(background.get());
        return *background;
    }

    // No connection reported and every probe refused: the API is unreachable.
    void goOffline() { cutNetwork(connectivity, server); }

    void goOnline(QList<ConnectionKind> kinds = {ConnectionKind::Wifi}) { restoreNetwork(connectivity, server, std::move(kinds)); }

    void signIn() { syncWait(service->login("dev-1", Email, Password)); }

    // The profile the service holds, as if the server had sent it.
    void holdProfile(const QJsonObject &profile)
    {
        syncWait(db->saveBootstrap(profile));
        syncWait(service->authRepository().loadFromLocal());
    }

    void holdSnapshot(const QJsonObject &modules)
    {
        syncWait(db->saveLastSyncSnapshot(QJsonObject{{"ok", true}, {"modules", modules}}));
    }

    QJsonObject queue(const QString &id, const QString &module, const QString &type, const QJsonObject &payload = {})
    {
        clock.advance(std::chrono::milliseconds(1)); // queue times keep the order
        const QJsonObject op{{"id", id}, {"module", module}, {"type", type}, {"payload", payload}};
        syncWait(service->enqueueOutbox(op));
        return op;
    }

    QJsonArray localRows(const QString &module, const QString &collection)
    {
        QJsonArray out;
        for (const QJsonObject &row : db->getModuleList(module, collection))
            out.append(row);
        return out;
    }

    static QStringList idsOf(const QJsonArray &rows)
    {
        QStringList ids;
        for (const QJsonValue &row : rows)
            ids.append(textForm(row.toObject().value("id")));
        return ids;
    }

    // The "modules" query of every "sync/pull" so far, in order.
    QStringList pulledModules() const
    {
        QStringList modules;
        for (const RecordedRequest &r : server.requestsFor("sync/pull"))
            modules.append(r.query.queryItemValue("modules", QUrl::FullyDecoded));
        return modules;
    }

    // Runs the event loop until the condition holds (or fails after a while).
    static void waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the condition never came true";
            spinFor(std::chrono::milliseconds(2));
        }
    }

    FakeClock clock;
    FakeServer server;
    // The platform's clock: the device's, unless a test sets it apart.
    SkewedClock platformClock{clock};
    FakePlatform platform{server, platformClock};
    FakeConnectivity connectivity{{ConnectionKind::Wifi}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    // Stands between the database and the boxes it opens, when set before openDevice.
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<SyncService> background;
};

} // namespace dorlemix::test
