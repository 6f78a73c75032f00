#pragma once

#include "core/network/network_info.h"
#include "data/local/local_database.h"
#include "data/remote/api_client.h"
#include "data/repositories/auth_repository.h"
#include "services/auth_service.h"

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

#include <memory>

namespace dorlemix::test {

// One signed-in device (real box files in a temporary folder) with its
// session service, talking to a fake platform whose company has two points
// of sale ("Зал", and one without a name) and a second cashier, Борис.
class ShiftServiceTest : public TempDirTest {
protected:
    static constexpr const char *Email = "anna@firm.ru";
    static constexpr const char *Password = "Secret 1";
    static constexpr const char *Other = "boris@firm.ru";

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(server.listen());
        platform.addAccount(Email, Password, "Анна");
        platform.addAccount(Other, Password, "Борис");
        platform.setProfileField("points_of_sale", QJsonArray{QJsonObject{{"id", 1}, {"name", "Зал"}},
                                                              QJsonObject{{"id", 2}, {"name", ""}}});
        openDevice();
    }

    void TearDown() override
    {
        service.reset();
        db.reset();
        spinFor(std::chrono::milliseconds(5)); // let abandoned replies settle
    }

    void openDevice()
    {
        db = openTestDatabase(path(), clock, preferences);
        AuthService::Options s =
            testServiceOptions(*db, clock, connectivity, server, preferences, std::chrono::milliseconds(500));
        s.clearPictures = []() -> QCoro::Task<void> { co_return; };
        service = std::make_unique<AuthService>(std::move(s));
    }

    // Signs in and stores a snapshot holding the given sales rows.
    void signIn(const QJsonArray &sales = {})
    {
        syncWait(service->login("dev-1", Email, Password));
        syncWait(db->saveLastSyncSnapshot(
            QJsonObject{{"ok", true}, {"modules", QJsonObject{{"sales", QJsonObject{{"orders", sales}}}}}}));
    }

    // No connection reported and every probe refused: the API is unreachable.
    void goOffline() { cutNetwork(connectivity, server); }

    // A connection is reported again: the API counts as reachable at once.
    void goOnline() { connectivity.setKinds({ConnectionKind::Wifi}); }

    QJsonObject storedShift() const { return db->getBootstrap().value_or(QJsonObject()).value("shift").toObject(); }

    // The queued operations of module "shift", oldest first.
    QList<SyncOperation> queuedShiftOps() const
    {
        QList<SyncOperation> out;
        for (const SyncOperation &op : db->getPendingSyncOps())
            if (op.module == QLatin1String("shift"))
                out.append(op);
        return out;
    }

    QStringList queuedShiftTypes() const
    {
        QStringList types;
        for (const SyncOperation &op : queuedShiftOps())
            types.append(op.type);
        return types;
    }

    QStringList ledgerLines() const
    {
        QStringList lines;
        for (const auto &e : platform.shiftLedger())
            lines << QStringLiteral("%1 %2 %3 %4").arg(e.kind, e.user.section('@', 0, 0), e.via).arg(e.amount);
        return lines;
    }

    FakeClock clock;
    FakeServer server;
    FakePlatform platform{server, clock};
    FakeConnectivity connectivity{{ConnectionKind::Wifi}};
    std::shared_ptr<FakeLegacyPreferences> preferences = std::make_shared<FakeLegacyPreferences>();
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<AuthService> service;
};

// How a task ended: "" when it completed, else the failure's kind and text.
template <typename T>
QString outcomeOf(QCoro::Task<T> task)
{
    try {
        syncWait(std::move(task));
    } catch (const ShiftConflictException &e) {
        return QStringLiteral("conflict: ") + e.message();
    } catch (const ApiException &e) {
        return QStringLiteral("api %1: ").arg(e.statusCode()) + e.message();
    } catch (const TimeoutException &e) {
        return QStringLiteral("timeout: ") + e.textForm();
    } catch (const PlainException &e) {
        return QStringLiteral("plain: ") + e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace dorlemix::test
