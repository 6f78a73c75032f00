/*
 * Sets up a whole device for repository tests: a local database on real files, the sign-in and
 * synchronisation repositories, and a local server that answers for them. SetUp starts the server
 * and fills the platform before it opens the device, since the repositories take the server's
 * address when they are built. Both repositories work on the same database, and restart closes and
 * reopens the device while server, platform, clock and preferences live on.
 */
#pragma once

#include "core/network/network_info.h"
#include "data/local/legacy_preferences.h"
#include "data/local/local_database.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/sync_repository.h"

#include "services/network_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_legacy_preferences.h"
#include "support/fake_platform.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"
#include "support/test_device.h"

#include <gtest/gtest.h>

#include <memory>

namespace dorlemix::test {

// The failure a task ends with: its type must be E; answers its text form.
template <typename E, typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The expected type is caught first, so a different standard exception falls to the second
    // handler and is recorded as a test failure. A task that succeeds is a failure too. Both
    // return a null string, and the calling test runs on.
    try {
        syncWait(std::move(task));
    } catch (const E &error) {
        return error.textForm();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "unexpected failure type: " << error.what();
        return QString();
    }
    ADD_FAILURE() << "the task did not fail";
    return QString();
}

// The repositories of one device over real box files in a temporary folder,
// talking to a fake platform that models one company.
class RepositoryTest : public TempDirTest {
protected:
    static constexpr const char *Email = "anna@firm.ru";
    static constexpr const char *Password = "Secret 1";

    // If the server cannot listen, the assertion leaves here and the test body is not run. The
    // device pointers are still empty then, which closeDevice accepts.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(server.listen());
        platform.addAccount(Email, Password, "Анна");
        platform.setCompany(7, "Чистый дом");
        // The profile lists both modules that are given rows and operations below.
        platform.setProfileField("sync_modules", QJsonArray{"core", "crm_dry_cleaning"});
        platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"updated_at", "2026-01-01T00:00:00Z"}}});
        platform.setRows("core", "clients", QJsonArray{QJsonObject{{"id", 5}, {"name", "Борис"}, {"bonus_balance", 10}}});
        platform.setRows("crm_dry_cleaning", "orders", QJsonArray{QJsonObject{{"id", 100}, {"status", "new"}, {"updated_at", "2026-01-01T00:00:00Z"}}});
        platform.defineOperation("crm_dry_cleaning", "create_order", "orders", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_dry_cleaning", "update_order", "orders", FakePlatform::OpKind::Update);
        platform.defineOperation("core", "client_save", "clients", FakePlatform::OpKind::Update);
        openDevice();
    }

    // The device goes first, so the replies that arrive during the short spin find no repository
    // waiting for them.
    void TearDown() override
    {
        closeDevice();
        spinFor(std::chrono::milliseconds(5)); // let abandoned replies settle
    }

    void openDevice()
    {
        // SetUp has already opened the device when a test body begins. A wrapBox set there comes
        // into play when restart opens the database again.
        db = openTestDatabase(path(), clock, preferences, wrapBox);

        AuthRepository::Options a;
        a.db = db.get();
        a.api = std::make_unique<ApiClient>(server.apiAddress());
        a.network = makeNetwork();
        a.clock = &clock;
        // Counts the purges instead of deleting anything, so a test can check how often pictures
        // were cleared.
        a.clearPictures = [this]() -> QCoro::Task<void> {
            ++picturePurges;
            co_return;
        };
        a.legacyPreferences = preferences;
        auth = std::make_unique<AuthRepository>(std::move(a));

        SyncRepository::Options s;
        s.db = db.get();
        s.api = std::make_unique<ApiClient>(server.apiAddress());
        s.network = makeNetwork();
        sync = std::make_unique<SyncRepository>(std::move(s));
        // Comes last because it needs both repositories to exist.
        sync->bindAuth(*auth);
    }

    // Tears down in the reverse of the opening order: both repositories hold a plain pointer to
    // the database, and sync is bound to auth.
    void closeDevice()
    {
        sync.reset();
        auth.reset();
        db.reset();
    }

    // A process restart: everything in memory is gone, the box files stay.
    void restart()
    {
        closeDevice();
        openDevice();
    }

    std::unique_ptr<NetworkInfo> makeNetwork() { return testNetwork(connectivity, server); }

    // No connection reported and every probe refused: the API is unreachable.
    void goOffline() { cutNetwork(connectivity, server); }

    // Goes through the real login against the account added in SetUp, so the server must be
    // reachable at this point.
    void signIn()
    {
        syncWait(auth->login("dev-1", Email, Password));
    }

    // The device holds a synchronised snapshot (as after a first pull).
    void markSynchronised()
    {
        syncWait(db->saveLastSyncSnapshot(QJsonObject{{"ok", true}, {"modules", QJsonObject{}}}));
    }

    // Fields not set here keep their defaults. The queue time comes from the fake clock, so
    // operations built at the same clock time share it; move the clock between them when their
    // order matters.
    SyncOperation operation(const QString &id, const QString &module, const QString &type, const QJsonObject &payload)
    {
        SyncOperation op;
        op.id = id;
        op.module = module;
        op.type = type;
        op.payload = payload;
        op.queuedAt = clock.now();
        return op;
    }

    // Stands between the database and each box it opens, when set.
    std::function<std::shared_ptr<orlet::Box>(std::shared_ptr<orlet::Box>)> wrapBox;
    FakeClock clock;
    FakeServer server;
    // Built from server and clock, so it must stay declared after them. The database and
    // repositories stand further down and are therefore destroyed before everything they use.
    FakePlatform platform{server, clock};
    FakeConnectivity connectivity{{ConnectionKind::Wifi}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<SyncRepository> sync;
    int picturePurges = 0;
};

} // namespace dorlemix::test
