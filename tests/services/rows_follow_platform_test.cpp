#include "services/crm_fixture.h"

#include <QDateTime>
#include <QTimeZone>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The carpet company of the CRM fixture, whose order database lists every
// order as the platform holds it, and a second device of the company that
// changes orders on the platform directly.
class RowsFollowPlatform : public CrmTest {
protected:
    void SetUp() override
    {
        CrmTest::SetUp();
        platform.defineOperation("crm_carpet", "assign_crew", "orders", FakePlatform::OpKind::Update);
        platform.setAppliedHook([this](const QString &, const QJsonObject &op) {
            if (readString(op.value("module")) != "crm_carpet")
                return;
            if (readString(op.value("type")) == "assign_crew")
                setPlatformStatus(textForm(op.value("payload").toObject().value("order_id")), "assigned");
            mirrorOrderDatabase();
        });
    }

    // A crew given makes the order assigned on the platform.
    void setPlatformStatus(const QString &orderId, const QString &status)
    {
        QJsonArray active = platform.rows("crm_carpet", "orders");
        for (qsizetype i = 0; i < active.size(); ++i) {
            QJsonObject row = active.at(i).toObject();
            if (textForm(row.value("id")) == orderId) {
                row.insert("status", status);
                active.replace(i, row);
            }
        }
        platform.setRows("crm_carpet", "orders", active);
    }

    void mirrorOrderDatabase()
    {
        QJsonArray database = platform.rows("crm_carpet", "database_orders");
        for (const QJsonValue &entry : platform.rows("crm_carpet", "orders")) {
            const QJsonObject order = entry.toObject();
            bool found = false;
            for (qsizetype i = 0; i < database.size(); ++i) {
                if (textForm(database.at(i).toObject().value("id")) == textForm(order.value("id"))) {
                    database.replace(i, order);
                    found = true;
                }
            }
            if (!found)
                database.append(order);
        }
        platform.setRows("crm_carpet", "database_orders", database);
    }

    // The platform's clock read to the whole second, as a platform that
    // keeps seconds writes it.
    QString platformSecond() const
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platformClock.now().time_since_epoch());
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms.count() - ms.count() % 1000, QTimeZone::utc());
        return at.toString(Qt::ISODate);
    }

    // Another device picks the order up and corrects the customer's name:
    // it leaves the active orders and its database row is closed.
    void pickedUpElsewhere(int orderId, const QString &name)
    {
        QJsonArray active;
        for (const QJsonValue &entry : platform.rows("crm_carpet", "orders"))
            if (entry.toObject().value("id").toInt() != orderId)
                active.append(entry);
        platform.setRows("crm_carpet", "orders", active);
        QJsonArray database = platform.rows("crm_carpet", "database_orders");
        for (qsizetype i = 0; i < database.size(); ++i) {
            QJsonObject row = database.at(i).toObject();
            if (row.value("id").toInt() != orderId)
                continue;
            row.insert("status", "pickup_done");
            row.insert("status_label", "забран");
            row.insert("customer_name", name);
            row.insert("updated_at", platformSecond());
            database.replace(i, row);
        }
        platform.setRows("crm_carpet", "database_orders", database);
    }
};

} // namespace

// A row edited here follows the platform once its operations have left the
// outbox, whatever the device's clock says and however close the platform's
// next change comes.
TEST_F(RowsFollowPlatform, ARowEditedHereFollowsThePlatformOnceItsOperationsLeft)
{
    struct Case {
        const char *name;
        std::chrono::minutes platformAhead;
    };
    const QList<Case> cases = {
        {"device clock five minutes ahead", -5min},
        {"device clock five minutes behind", 5min},
        {"agreeing clocks, the other change within the same second", 0min},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        syncWait(db->clearAll());
        platformClock.skew = c.platformAhead;
        const QJsonObject order{{"id", 300},           {"status", "new"},
                                {"customer_name", "Ольга"}, {"display_no", "К-300"},
                                {"updated_at", "2025-12-01T00:00:00Z"}};
        platform.setRows("crm_carpet", "orders", QJsonArray{order});
        platform.setRows("crm_carpet", "database_orders", QJsonArray{order});
        signInAndPull();

        clock.advance(700ms); // the edit lands late in its second
        const QJsonObject assign =
            op("crm_carpet", "assign_crew", {{"order_id", 300}, {"driver_staff_id", 5}, {"partner_staff_id", ""}});
        const QJsonObject rename = op("crm_carpet", "db_edit_order", {{"order_id", 300}, {"customer_name", "Ольга К."}});
        const RunOutcome sent = run(true, {assign, rename});
        ASSERT_TRUE(sent.answer);
        ASSERT_EQ(service->outboxCount(), 0) << sent.events.join(" | ").toStdString();
        ASSERT_EQ(rowWithId(rows("crm_carpet", "database_orders"), "300").value("status").toString(), "assigned");

        pickedUpElsewhere(300, "Ольга Кузнецова");
        for (int round = 0; round < 2; ++round)
            syncWait(service->syncPull({}));

        const QJsonObject kept = rowWithId(rows("crm_carpet", "database_orders"), "300");
        EXPECT_EQ(kept.value("status").toString(), "pickup_done");
        EXPECT_EQ(kept.value("customer_name").toString(), "Ольга Кузнецова");
        EXPECT_EQ(countId(rows("crm_carpet", "orders"), "300"), 0);
    }
}

// While the operation still waits, the edit made here stays on screen even
// when the platform's copy is newer.
TEST_F(RowsFollowPlatform, ARowWaitingInTheOutboxKeepsItsLocalVersion)
{
    platformClock.skew = 5min;
    signInAndPull();
    goOffline();
    const QJsonObject rename = op("crm_carpet", "db_edit_order", {{"order_id", 300}, {"customer_name", "Ольга К."}});
    run(false, {rename});
    goOnline();
    pickedUpElsewhere(300, "Ольга Кузнецова");
    syncWait(service->syncPull({}));
    EXPECT_EQ(rowWithId(rows("crm_carpet", "database_orders"), "300").value("customer_name").toString(), "Ольга К.");
}

// The sale a dry-cleaning payment books here stays marked as waiting for as
// long as the payment does, also through the settlement after a
// synchronisation.
TEST_F(RowsFollowPlatform, ADryCleaningSaleStaysMarkedWhileItsPaymentWaits)
{
    signInAndPull();
    goOffline();
    const QJsonObject pay = op("crm_dry_cleaning", "pay_order",
                               {{"order_id", 100}, {"client_id", 5}, {"payment_method", "CASH"}});
    run(false, {pay});
    const auto saleMark = [this] {
        return rowWithId(rows("sales", "orders"), "local:dry_100").value("pending_offline");
    };
    ASSERT_EQ(saleMark(), QJsonValue(true));

    // The platform refuses the payment for now; a manual synchronisation
    // runs its steps and settles the marks.
    goOnline();
    platform.rejectOperation(pay["id"].toString(), "Касса закрыта");
    EXPECT_ANY_THROW(syncWait(service->flushOutbox()));
    syncWait(service->syncPull({}));
    syncWait(service->reconcileLocalStateAfterSync());
    EXPECT_EQ(service->outboxCount(), 1);
    EXPECT_EQ(saleMark(), QJsonValue(true));

    // A sale of the desk going through meanwhile does not settle it either.
    const QJsonObject desk = op("sales", "create_sale",
                                {{"items", QJsonArray{QJsonObject{{"quantity", 1}, {"price", 80}}}}, {"payment_method", "CARD"}});
    run(true, {desk});
    syncWait(service->reconcileLocalStateAfterSync());
    EXPECT_EQ(saleMark(), QJsonValue(true));

    // Once the payment has gone, its local sale waits for nothing.
    platform.acceptOperation(pay["id"].toString());
    syncWait(service->flushOutbox());
    syncWait(service->syncPull({}));
    EXPECT_EQ(service->outboxCount(), 0);
    EXPECT_NE(saleMark(), QJsonValue(true));
}

// Report lists carry no ids: they come to the screen as the platform sends
// them, at every synchronisation, not only the first.
TEST_F(RowsFollowPlatform, ReportListsWithoutIdsSurviveEveryPull)
{
    platform.setProfileField("sync_modules", QJsonArray{"core", "reports"});
    platform.setModuleValue("reports", "sales_total", 1200);
    platform.setModuleValue("reports", "categories",
                            QJsonArray{QJsonObject{{"name", "Химия"}, {"amount", 700}},
                                       QJsonObject{{"name", "Ковры"}, {"amount", 500}}});
    signInAndPull();
    platform.setModuleValue("reports", "categories", QJsonArray{QJsonObject{{"name", "Химия"}, {"amount", 900}}});
    syncWait(service->syncPull({}));
    syncWait(service->syncPull({}));

    const std::optional<QJsonObject> reports = service->cachedReports();
    ASSERT_TRUE(reports.has_value());
    EXPECT_EQ(reports->value("categories").toArray(),
              (QJsonArray{QJsonObject{{"name", "Химия"}, {"amount", 900}}}));
}
