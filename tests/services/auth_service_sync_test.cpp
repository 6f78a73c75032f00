/*
 * Checks how AuthService brings local data and the server together: pulling modules, pushing the
 * outbox, and settling rows that were marked as pending while offline. The tests seed the
 * platform's rows or a held snapshot, queue operations by id, run one of the service's calls and
 * then read the stored snapshot and profile. A local row "local:N" belongs to the queued operation
 * N, and reconciling clears its pending mark once that operation is gone from the outbox. The last
 * test lets a second pull land while the first still waits for a picture.
 */
#include "services/session_fixture.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

const QByteArray Jpeg = QByteArrayLiteral("\xff\xd8\xff\xe0 picture bytes");

class AuthServiceSyncTest : public SessionTest {
protected:
    // Looks in the stored snapshot, with ids compared as text, so "9" finds the numeric 9 and
    // "local:5" finds a row made offline. A missing row records a failure and gives an empty
    // object.
    QJsonObject row(const QString &module, const QString &collection, const QString &id)
    {
        for (const QJsonValue &r : localRows(module, collection))
            if (textForm(r.toObject().value("id")) == id)
                return r.toObject();
        ADD_FAILURE() << "no row " << id.toStdString();
        return {};
    }

    // Reads the profile held by the service, not the stored one. A missing profile and a profile
    // without a shift both give an empty object.
    QJsonObject profileShift() const { return service->bootstrap().value_or(QJsonObject()).value("shift").toObject(); }

    // A shift opened offline: its id has the local prefix, and both the shift and its expense are
    // marked as pending. The "junk" entry is not an object and shows what settling does with
    // malformed expenses.
    static QJsonObject localShift()
    {
        return QJsonObject{{"open", true},
                           {"status", "open"},
                           {"point_id", "1"},
                           {"shift_id", "local:77"},
                           {"pending_offline", true},
                           {"local_expenses", QJsonArray{QJsonObject{{"expense_type", "cash_in"}, {"amount", 100}, {"pending_offline", true}},
                                                         "junk"}}};
    }
};

} // namespace

TEST_F(AuthServiceSyncTest, PullWithoutModulesTakesTheEffectiveOnesAndAnswersTheStoredSnapshot)
{
    // The menu key and the module name differ: crm_carpet_cleaning in the menu is what adds
    // crm_carpet to the modules pulled below, next to core and crm_dry_cleaning.
    platform.setProfileField("menu_sections", QJsonArray{QJsonObject{{"key", "crm_carpet_cleaning"}}});
    platform.setRows("crm_carpet", "orders", QJsonArray{QJsonObject{{"id", 3}, {"status", "new"}}});
    signIn();
    const QJsonObject answer = syncWait(service->syncPull({}));
    EXPECT_EQ(pulledModules(), (QStringList{"core", "crm_dry_cleaning", "crm_carpet"}));
    // One deletion check serves all three modules of the pull.
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 1);
    EXPECT_EQ(answer, *db->getLastSyncSnapshot());
    EXPECT_EQ(service->cachedCarpetOrders().size(), 1);
    EXPECT_EQ(service->syncRepository().api().accessToken(), service->authRepository().accessToken());

    // Without this the list of pulled modules would still contain those of the first pull.
    server.clearRequests();
    syncWait(service->syncPull({"core"}));
    EXPECT_EQ(pulledModules(), QStringList{"core"});
}

TEST_F(AuthServiceSyncTest, PullFailureEndsThePullBeforeTheDeletionCheck)
{
    signIn();
    // Cut off only after signing in, so the failure comes from the pull and not from the login.
    goOffline();
    try {
        syncWait(service->syncPull({}));
        // Reached only if the pull returned normally, in which case the catch below would not run
        // and the test would otherwise pass unnoticed.
        ADD_FAILURE() << "the pull did not fail";
    } catch (const PlainException &error) {
        EXPECT_EQ(error.message(), "Сервер недоступен. Проверьте интернет и повторите синхронизацию.");
    }
    EXPECT_EQ(server.countRoute("sync/deleted_check"), 0);
}

TEST_F(AuthServiceSyncTest, FlushPushesTheOutboxThenClearsWhatLeftIt)
{
    signIn();
    syncWait(service->syncPull({}));
    queue("11", "crm_dry_cleaning", "update_order", {{"id", 100}, {"status", "ready"}});
    queue("22", "sales", "create_sale", {{"items", QJsonArray{}}, {"offline_sync_id", "22"}});
    // Row local:22 belongs to the queued sale 22, while local:99 has no operation at all. Both
    // must end up settled: the first because the push removes its operation, the second because
    // nothing is waiting for it.
    syncWait(service->updateModuleCache("sales", [](QJsonObject &m) {
        m.insert("orders", QJsonArray{QJsonObject{{"id", "local:22"}, {"pending_offline", true}, {"is_synced", false}},
                                      QJsonObject{{"id", "local:99"}, {"pending_offline", true}, {"is_synced", false}}});
    }));

    const int bootstraps = server.countRoute("bootstrap");
    // The result is the number of operations pushed, here 2, and each must have been applied
    // exactly once on the platform.
    EXPECT_EQ(syncWait(service->flushOutbox()), 2);
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_EQ(platform.applyCount("11"), 1);
    EXPECT_EQ(platform.applyCount("22"), 1);
    for (const QJsonValue &r : localRows("sales", "orders")) {
        EXPECT_FALSE(r.toObject().value("pending_offline").toBool()) << text(r).constData();
        EXPECT_TRUE(r.toObject().value("is_synced").toBool()) << text(r).constData();
    }
    EXPECT_EQ(server.countRoute("bootstrap"), bootstraps + 1) << "the profile is refreshed";

    // An empty outbox: nothing is sent, the reconcile and the refresh still run.
    server.clearRequests();
    syncWait(service->updateModuleCache("sales", [](QJsonObject &m) {
        m.insert("orders", QJsonArray{QJsonObject{{"id", "local:5"}, {"pending_offline", true}}});
    }));
    // Returns 0 and makes no push request, yet row local:5 is settled and the profile is fetched
    // once.
    EXPECT_EQ(syncWait(service->flushOutbox()), 0);
    EXPECT_EQ(server.countRoute("sync/push"), 0);
    EXPECT_EQ(server.countRoute("bootstrap"), 1);
    EXPECT_FALSE(row("sales", "orders", "local:5").value("pending_offline").toBool());
}

TEST_F(AuthServiceSyncTest, ReconcileClearsOnlySalesRowsWhoseOperationsLeftTheOutbox)
{
    // Offline, the profile refresh cannot succeed, so what is checked below comes from the local
    // settling alone.
    goOffline();
    // One entry for each case: 123 with its operation waiting, 456 whose operation is gone, 9 with
    // a server id, 789 that was not pending, and a string that is not a row.
    holdSnapshot({{"sales", QJsonObject{{"orders", QJsonArray{QJsonObject{{"id", "local:123"}, {"pending_offline", true}},
                                                               QJsonObject{{"id", "local:456"}, {"pending_offline", true}},
                                                               QJsonObject{{"id", 9}, {"pending_offline", true}},
                                                               QJsonObject{{"id", "local:789"}, {"total", 5}}, "junk"}}}}});
    queue("123", "sales", "create_sale");
    syncWait(service->reconcileLocalStateAfterSync());
    EXPECT_TRUE(row("sales", "orders", "local:123").value("pending_offline").toBool());
    EXPECT_EQ(row("sales", "orders", "local:456"), (QJsonObject{{"id", "local:456"}, {"pending_offline", false}, {"is_synced", true}}));
    EXPECT_TRUE(row("sales", "orders", "9").value("pending_offline").toBool()) << "a server id is not settled by a local op";
    // A row without the pending mark is left exactly as it was and does not gain is_synced.
    EXPECT_EQ(row("sales", "orders", "local:789"), (QJsonObject{{"id", "local:789"}, {"total", 5}}));
    // localRows leaves out the string, so it gives 4, while the stored array read directly in the
    // next check still has all 5 entries.
    EXPECT_EQ(localRows("sales", "orders").size(), 4);
    EXPECT_EQ(db->getLastSyncSnapshot()->value("modules").toObject().value("sales").toObject().value("orders").toArray().size(), 5)
        << "entries that are not maps stay";

    // An operation leaves the outbox in two steps, marked as synced and then removed; the
    // reconcile that follows sees an empty outbox.
    syncWait(db->markSynced("123"));
    syncWait(db->removeSyncedOps());
    syncWait(service->reconcileLocalStateAfterSync());
    // Row 9 was left pending while sale 123 waited; with no operation left it is settled along
    // with local:123.
    for (const QString id : {"local:123", "9"})
        EXPECT_TRUE(row("sales", "orders", id).value("is_synced").toBool()) << id.toStdString();
}

TEST_F(AuthServiceSyncTest, ReconcileGivesASnapshotWithoutSalesAnEmptyModule)
{
    goOffline();
    holdSnapshot({{"core", QJsonObject{}}});
    syncWait(service->reconcileLocalStateAfterSync());
    // Compared as a raw value because a missing key would read as undefined, which differs from an
    // empty object; converting with toObject would hide that difference.
    EXPECT_EQ(db->getLastSyncSnapshot()->value("modules").toObject().value("sales"), QJsonValue(QJsonObject{}));
}

TEST_F(AuthServiceSyncTest, ReconcileLeavesTheShiftWhileAShiftOperationWaits)
{
    goOffline();
    holdProfile({{"company", QJsonObject{{"id", 7}}}, {"shift", localShift()}});
    queue("77", "shift", "open", {{"point_id", "1"}});
    syncWait(service->reconcileLocalStateAfterSync());
    // The whole object is compared, so while the operation waits even the malformed expense and
    // the local id must stay untouched.
    EXPECT_EQ(profileShift(), localShift());

    syncWait(db->markSynced("77"));
    syncWait(db->removeSyncedOps());
    syncWait(service->reconcileLocalStateAfterSync());
    const QJsonObject settled = profileShift();
    EXPECT_EQ(settled.value("pending_offline"), QJsonValue(false));
    EXPECT_FALSE(settled.contains("shift_id")) << "the local id goes";
    // Settling clears the mark on the expense and drops the "junk" entry, unlike the sales rows,
    // where such entries are kept.
    EXPECT_EQ(settled.value("local_expenses").toArray(),
              (QJsonArray{QJsonObject{{"expense_type", "cash_in"}, {"amount", 100}, {"pending_offline", false}}}));
    EXPECT_EQ(db->getBootstrap()->value("shift").toObject(), settled) << "stored too";
}

TEST_F(AuthServiceSyncTest, AfterTheRefreshAnOpenShiftStillMarkedPendingIsSettledUnlessItsOperationsWait)
{
    // The server's own answer carries the pending mark here, so each refresh brings it back and
    // the settling has to happen after the refresh as well.
    const QJsonObject serverShift{{"open", true}, {"status", "open"}, {"shift_id", "s-5"}, {"pending_offline", true}};
    platform.setProfileField("shift", serverShift);
    signIn();
    queue("1", "shift", "cash_in", {{"amount", 5}});
    syncWait(service->reconcileLocalStateAfterSync());
    // The waiting operation is a cash_in with id 1, unrelated to shift id s-5: a shift operation
    // holds the mark back without its id having to match.
    EXPECT_EQ(profileShift(), serverShift) << "a shift operation still waits";

    syncWait(db->markSynced("1"));
    syncWait(db->removeSyncedOps());
    syncWait(service->reconcileLocalStateAfterSync());
    EXPECT_EQ(profileShift().value("pending_offline"), QJsonValue(false));
    // Only a local id is removed when a shift is settled; one given by the server stays.
    EXPECT_EQ(profileShift().value("shift_id").toString(), "s-5");

    // A failing refresh is ignored.
    platform.injectFault("bootstrap", FakePlatform::Fault::Http500);
    EXPECT_NO_THROW(syncWait(service->reconcileLocalStateAfterSync()));
}

TEST_F(AuthServiceSyncTest, APullThatLandsWhilePicturesDownloadKeepsItsRows)
{
    const QString address = server.siteAddress() + "/pic/1.jpg";
    platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр"}, {"image_url", address}},
                                                    QJsonObject{{"id", 3}, {"name", "Старый"}}});
    // The delay leaves time for the second pull and the deletion check to finish before the first
    // pull gets its picture.
    server.onPath("/pic/1.jpg", FakeReply::bytes(Jpeg, "image/jpeg").delayed(1500ms));
    signIn();
    auto pulling = service->syncPull({"core"});
    waitUntil([&]() { return server.countPath("/pic/1.jpg") == 1; });

    // Meanwhile the server renamed one product, added one and deleted one.
    platform.setRows("core", "products", QJsonArray{QJsonObject{{"id", 1}, {"name", "Ковёр большой"}, {"image_url", address}},
                                                    QJsonObject{{"id", 2}, {"name", "Плед"}}});
    // Calls the repository directly, so the new rows reach the snapshot while the service's own
    // pull is still waiting for the picture.
    syncWait(service->syncRepository().pull({"core"}));
    syncWait(service->syncRepository().syncDeletions({"core"}));
    // If the first pull has already finished, the overlap did not take place, and passing would
    // prove nothing; the test is skipped instead.
    if (pulling.isReady())
        GTEST_SKIP() << "the machine was too slow: the picture came before the second pull";

    syncWait(std::move(pulling));
    const QJsonArray products = localRows("core", "products");
    // The first pull knew products 1 and 3. Had it written its own rows back with the picture, 3
    // would return, 2 would vanish and 1 would lose its new name; it may only add the path to the
    // current row 1.
    EXPECT_EQ(idsOf(products), (QStringList{"1", "2"}));
    EXPECT_EQ(row("core", "products", "1").value("name").toString(), "Ковёр большой");
    EXPECT_TRUE(row("core", "products", "1").value("image_local_path").toString().endsWith(ProductImageCache::fileName("1", address)));
    EXPECT_FALSE(row("core", "products", "2").contains("image_local_path"));
}
