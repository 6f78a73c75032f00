// A change's whole road over the fake platform: kept here, shown at once,
// sent once, and shown once after the server has it.
#include "services/crm_fixture.h"

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class CrmRoad : public CrmTest {
protected:
    void SetUp() override
    {
        CrmTest::SetUp();
        platform.setRows("crm_dry_cleaning", "orders",
                         QJsonArray{QJsonObject{{"id", 100},
                                                {"status", "ready"},
                                                {"display_no", "Х07"},
                                                {"customer_name", "Борис"},
                                                {"total_amount", 800},
                                                {"updated_at", "2026-01-01T00:00:00Z"}}});
    }

    // A staff account, a salary entry and a dry-cleaning payment, made
    // while offline.
    QList<QJsonObject> offlineWork()
    {
        goOffline();
        staff = op("crm_carpet", "staff_save", {{"login", "ivan"}, {"name", "Иван"}, {"role_id", 3}, {"password", "pw"}});
        salary = op("crm_carpet", "salary_save_entry",
                    {{"date", "2026-01-15"}, {"staff_id", 5}, {"amount", "2500"}, {"entry_type", "bonus"}});
        payment = op("crm_dry_cleaning", "pay_order",
                     {{"order_id", 100}, {"client_id", 5}, {"payment_method", "CASH"}});
        const RunOutcome out = run(false, {staff, salary, payment});
        EXPECT_TRUE(out.answer);
        EXPECT_EQ(countId(rows("crm_carpet", "staff"), "local:" + staff["id"].toString()), 1);
        EXPECT_EQ(countId(rows("crm_carpet", "salary_entries"), "local:" + salary["id"].toString()), 1);
        EXPECT_EQ(countId(rows("sales", "orders"), "local:dry_100"), 1);
        goOnline();
        return {staff, salary, payment};
    }

    // Each row made offline stands once, under the server's id.
    void expectEachOnceUnderTheServerId()
    {
        const QJsonArray staffRows = rows("crm_carpet", "staff");
        EXPECT_EQ(countLocal(staffRows), 0);
        EXPECT_EQ(countId(staffRows, platform.serverIdFor(staff["id"].toString())), 1);
        EXPECT_EQ(staffRows.size(), 2);

        const QJsonArray entries = rows("crm_carpet", "salary_entries");
        EXPECT_EQ(countLocal(entries), 0);
        EXPECT_EQ(countId(entries, platform.serverIdFor(salary["id"].toString())), 1);
        EXPECT_EQ(entries.size(), 2);

        // The server books the payment as a sale of its own.
        const QJsonArray sales = rows("sales", "orders");
        EXPECT_EQ(countLocal(sales), 0);
        QJsonArray payments;
        for (const QJsonValue &row : sales)
            if (textForm(row.toObject().value("dry_cleaning_order_id")) == "100")
                payments.append(row);
        ASSERT_EQ(payments.size(), 1);
        const QJsonObject sale = payments.first().toObject();
        EXPECT_EQ(sale["source"], "dry_cleaning");
        EXPECT_EQ(sale["note"], QStringLiteral("Химчистка Х07"));
        EXPECT_EQ(sale["client_name"], QStringLiteral("Борис"));
        EXPECT_EQ(sale["total"].toDouble(), 800);
        EXPECT_FALSE(sale["created_at"].toString().isEmpty());
        const QJsonObject order = rowWithId(rows("crm_dry_cleaning", "orders"), "100");
        EXPECT_EQ(order["amount_paid"].toDouble(), 800);
        EXPECT_FALSE(order["paid_at"].toString().isEmpty());

        for (const QJsonObject &o : {staff, salary, payment})
            EXPECT_EQ(platform.applyCount(o["id"].toString()), 1);
        EXPECT_EQ(service->outboxCount(), 0);
    }

    QJsonObject staff, salary, payment;
};

} // namespace

TEST_F(CrmRoad, RowsMadeOfflineAppearOnceAfterPushAndPull)
{
    signInAndPull();
    offlineWork();
    const RunOutcome out = run(true, {});
    EXPECT_TRUE(out.answer);
    EXPECT_EQ(out.events.at(2), "notice:Сохранено|none|fixed");
    expectEachOnceUnderTheServerId();

    // And so they stay.
    syncWait(service->syncPull({}));
    expectEachOnceUnderTheServerId();
}

TEST_F(CrmRoad, RowsMadeOfflineAppearOnceWhenThePushReplyWasLost)
{
    signInAndPull();
    offlineWork();
    platform.injectFault("sync/push", FakePlatform::Fault::Drop);
    const RunOutcome lost = run(true, {});
    EXPECT_TRUE(lost.answer);
    EXPECT_EQ(lost.events.at(2), "notice:не отправлено 3 онлайн|none|fixed");

    // A pull before the next push brings the server's copies beside the
    // local rows, which still wait.
    syncWait(service->syncPull({}));
    EXPECT_EQ(countId(rows("crm_carpet", "staff"), "local:" + staff["id"].toString()), 1);
    EXPECT_EQ(countId(rows("crm_carpet", "staff"), platform.serverIdFor(staff["id"].toString())), 1);

    // The retried push is answered as the first was: the local rows take
    // the server's ids, one row each.
    EXPECT_TRUE(syncWait(service->pushCrmOrQueue({})));
    for (const char *collection : {"staff", "salary_entries"}) {
        SCOPED_TRACE(collection);
        EXPECT_EQ(countLocal(rows("crm_carpet", collection)), 0);
        EXPECT_EQ(rows("crm_carpet", collection).size(), 2);
    }
    syncWait(service->syncPull({}));
    expectEachOnceUnderTheServerId();
}

TEST_F(CrmRoad, AnOrderCancelledBeforeTheServerKnewItStaysGone)
{
    signInAndPull();
    goOffline();
    const QJsonObject create = op("crm_carpet", "create_order", {{"customer_name", "Вера"}, {"phone", "+79160000001"}});
    const QString local = "local:" + create["id"].toString();
    run(false, {create});

    // The server refuses the creation once, and says why.
    goOnline();
    platform.rejectOperation(create["id"].toString(), "Не указан адрес");
    EXPECT_EQ(run(true, {}).events.at(2), "error:Ошибка: Не указан адрес");
    EXPECT_EQ(countId(rows("crm_carpet", "orders"), local), 1);

    // Cancelled here; the server settles the cancel as local-only.
    goOffline();
    const QJsonObject cancel = op("crm_carpet", "cancel_order", {{"order_id", local}, {"cancel_reason", "передумала"}});
    run(false, {cancel});
    goOnline();
    EXPECT_TRUE(run(true, {}).answer);
    EXPECT_EQ(countId(rows("crm_carpet", "orders"), local), 0);
    EXPECT_EQ(countId(rows("crm_carpet", "database_orders"), local), 0);
    EXPECT_EQ(service->outboxCount(), 0);

    // Whatever the server would now accept, nothing of the order is sent again.
    platform.acceptOperation(create["id"].toString());
    EXPECT_TRUE(run(true, {}).answer);
    EXPECT_EQ(platform.applyCount(create["id"].toString()), 0);
    EXPECT_EQ(platform.rows("crm_carpet", "orders").size(), 1);
    EXPECT_EQ(idsOf(rows("crm_carpet", "orders")), QStringList{"300"});
}

TEST_F(CrmRoad, ARowEditedHereFollowsTheServerAgain)
{
    signInAndPull();
    const RunOutcome edit = run(true, {op("crm_carpet", "db_edit_order", {{"order_id", 300}, {"customer_name", "Ольга Ким"}})});
    EXPECT_TRUE(edit.answer);
    EXPECT_EQ(rowWithId(rows("crm_carpet", "orders"), "300")["customer_name"], "Ольга Ким");

    // Another device picks the order up on the server.
    clock.advance(1h);
    QJsonObject changed = platform.rows("crm_carpet", "orders").first().toObject();
    changed.insert("status", "assigned");
    changed.insert("driver_staff_id", 5);
    changed.insert("updated_at", platform.serverTime());
    platform.setRows("crm_carpet", "orders", QJsonArray{changed});
    platform.setRows("crm_carpet", "database_orders", QJsonArray{changed});

    syncWait(service->syncPull({}));
    for (const char *collection : {"orders", "database_orders"}) {
        SCOPED_TRACE(collection);
        const QJsonObject row = rowWithId(rows("crm_carpet", collection), "300");
        EXPECT_EQ(row["status"], "assigned");
        EXPECT_EQ(row["customer_name"], "Ольга Ким");
        EXPECT_NE(row["pending_offline"], true);
    }
}

TEST_F(CrmRoad, ASaleWhosePushReplyWasLostIsListedOnceAfterTheRetry)
{
    signInAndPull();
    goOffline();
    const QJsonObject sale = op("sales", "create_sale",
                                {{"items", QJsonArray{QJsonObject{{"quantity", 2}, {"price", 150}}}}, {"payment_method", "CARD"}});
    run(false, {sale});
    goOnline();
    platform.injectFault("sync/push", FakePlatform::Fault::Drop);
    EXPECT_FALSE(syncWait(service->pushCrmOrQueue({})));
    const QString serverId = platform.serverIdFor(sale["id"].toString());

    // The pull brings the server's row beside the local one, still waiting.
    syncWait(service->syncPull({}));
    EXPECT_EQ(countId(rows("sales", "orders"), serverId), 1);
    EXPECT_EQ(countId(rows("sales", "orders"), "local:" + sale["id"].toString()), 1);

    // The retried push names the server's id for the local row.
    EXPECT_TRUE(syncWait(service->pushCrmOrQueue({})));
    EXPECT_EQ(countId(rows("sales", "orders"), serverId), 1);
    EXPECT_EQ(countLocal(rows("sales", "orders")), 0);
    EXPECT_EQ(platform.applyCount(sale["id"].toString()), 1);
}
