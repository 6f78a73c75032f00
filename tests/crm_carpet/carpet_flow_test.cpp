/*
 * Drives booking, crew choice and pickup through the real window against a fake platform, first
 * offline and then after a synchronisation. SetUp signs in and leaves the carpet screen open with
 * four orders. The helpers then switch the connection, queue a booking, save a crew and open a
 * pickup dialog, in that order, because a pickup is recorded after the crew is saved. The queued
 * operation's id ties the steps together: it forms the local row's id, counts how often the
 * platform applied the operation and leads to the server's row id.
 */
#include "support/demo_seed.h"
#include "support/sync_wait.h"
#include "support/ui_harness.h"

#include "core/json_values.h"
#include "data/local/local_database.h"
#include "screens/crm_carpet/crm_carpet_screen.h"
#include "screens/crm_carpet/orders_tab.h"
#include "screens/shell_screen.h"
#include "services/auth_service.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QTabBar>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// The carpet section in the real window over the demo company.
class CarpetFlowTest : public ::testing::Test {
protected:
    // The order matters: the subscription dialog is answered before the menu is used, and the
    // first background pull is waited out before the manual synchronisation starts, so the two do
    // not overlap. The screen is looked up last, once the menu click has opened it.
    void SetUp() override
    {
        ui.start();
        const DemoAccount account = demoAccount();
        ui.signInThroughForm(account.email, account.password);
        ui.answer("subscriptionDialog", "subscriptionOkButton");
        ui.waitForBackgroundIdle();
        // The background synchronisation pulls the profile's modules; the
        // manual one adds the carpet module of the menu.
        ui.click("syncButton");
        ASSERT_TRUE(ui.waitUntil([&] { return !ui.shell()->isSyncing(); }));
        ui.click("menu_crm_carpet_cleaning");
        screen = ui.waitFor<CrmCarpetScreen>("crmCarpetScreen");
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(ui.waitUntil([&] { return !screen->showsPlaceholder(); }));
        // The starting count of four is the baseline for the tests below, where one offline
        // booking must raise it to five.
        ASSERT_EQ(screen->tabBar()->tabText(1), "Заявки (4)");
    }

    // Waits for the screen's own context to change, not just the harness, because the screen
    // decides from that context whether an action is queued or sent.
    void goOffline()
    {
        ui.goOffline();
        ASSERT_TRUE(ui.waitUntil([&] { return !screen->context().online; }));
    }
    void goOnline()
    {
        ui.goOnline();
        ASSERT_TRUE(ui.waitUntil([&] { return screen->context().online; }));
        // The returning connection may start background work; waiting it out keeps it from
        // overlapping the synchronisation that the test starts next.
        ui.waitForBackgroundIdle();
    }

    // Books a pickup through the form; answers the queued operation's id.
    QString bookOffline(const QString &name)
    {
        ui.type("bookingName", name);
        ui.type("bookingPhone", "9031112233");
        ui.click("bookingSubmitButton");
        // The expected text names a queue of one, so this helper must be called with an empty
        // queue. That is also why the first pending operation below can be taken as this booking.
        EXPECT_TRUE(ui.waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."))
            << ui.noticeTexts().join(" | ").toStdString();
        const QList<SyncOperation> pending = ui.database().getPendingSyncOps();
        return pending.isEmpty() ? QString() : pending.first().id;
    }

    void saveCrew()
    {
        screen->tabBar()->setCurrentIndex(1);
        auto *driver = ui.waitFor<QComboBox>("crewDriverChoice");
        ASSERT_NE(driver, nullptr);
        // The driver is found by the id held as item data, in text form, so the choice does not
        // depend on the order of the list.
        driver->setCurrentIndex(driver->findData("21"));
        // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
        // is sent by hand to make the screen take the driver.
        Q_EMIT driver->activated(driver->currentIndex());
        ui.click("crewSaveButton");
        ASSERT_TRUE(ui.waitForNotice("Состав сохранён. Нажмите на заявку для отметки забора."));
    }

    // Opens the pickup dialog of the order with that id from its card.
    QDialog *openPickup(const QString &id)
    {
        OrdersTab *tab = screen->ordersTab();
        int row = -1;
        // Ids are compared in text form because a server row may hold a number while an offline
        // row holds a text such as "local:" plus the operation id.
        for (int i = 0; i < tab->cardsModel()->cardCount(); ++i)
            if (textForm(tab->cardsModel()->row(i).value("id")) == id)
                row = i;
        EXPECT_GE(row, 0) << id.toStdString();
        const QRect r = tab->cardActionRect(row, CardAction::Tap);
        // The cards are rows of a list view and not widgets of their own, so the click goes to the
        // viewport at the centre of the card's tap area.
        QTest::mouseClick(tab->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        return ui.dialog("pickupDialog");
    }

    // Reads the database anew on every call, so a list taken after a synchronisation shows the
    // stored result and not an earlier copy.
    QList<QJsonObject> localOrders() { return ui.database().getModuleList("crm_carpet", "orders"); }

    UiHarness ui;
    CrmCarpetScreen *screen = nullptr;
};

} // namespace

// Follows one order through its whole life: booked offline, picked up while it still has a local
// id, then sent. The pickup is queued against an id the server does not know, so the
// synchronisation has to replace it with the one given to the booking.
TEST_F(CarpetFlowTest, OfflineBookingAndPickupAreAppliedOnceBySynchronisation)
{
    goOffline();
    const QString createId = bookOffline("Новикова Алла");
    ASSERT_FALSE(createId.isEmpty());
    const QString localId = "local:" + createId;
    // The new booking is expected at the head of the list, and its id is built from the queued
    // operation's id, which lets later steps find the card.
    EXPECT_EQ(textForm(localOrders().first().value("id")), localId);
    EXPECT_TRUE(localOrders().first().value("pending_offline").toBool());
    EXPECT_EQ(screen->tabBar()->tabText(1), "Заявки (5)");
    ui.screenshot("carpet_flow_booked_offline");

    saveCrew();
    QDialog *pickup = openPickup(localId);
    ASSERT_NE(pickup, nullptr);
    auto *carpets = findVisible<QLineEdit>(pickup, "pickupCarpetField");
    // The field is emptied first so that the saved count is exactly the digit typed here.
    carpets->clear();
    typeInto(carpets, "2");
    ui.answer("pickupDialog", "pickupSaveButton");
    ASSERT_TRUE(ui.waitForNotice("Сохранено оффлайн (2 в очереди). Отправится при синхронизации."));
    // The pickup was queued after the booking, so it is the last operation, and the queue now
    // holds two.
    const QString pickupId = ui.database().getPendingSyncOps().last().id;
    ui.screenshot("carpet_flow_picked_up_offline");

    goOnline();
    ui.click("syncButton");
    // Both conditions are needed: isSyncing is also false before a synchronisation has begun,
    // while the empty outbox shows that the two operations have left the device.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.shell()->isSyncing() && ui.auth().outboxCount() == 0; }));
    // A count of one rules out both a lost operation and one sent twice, for instance by the
    // reconnection and again by the button.
    EXPECT_EQ(ui.platform.applyCount(createId), 1);
    EXPECT_EQ(ui.platform.applyCount(pickupId), 1);
    const QString serverId = ui.platform.serverIdFor(createId);
    ASSERT_FALSE(serverId.isEmpty());
    // As the platform shows it: picked up by the crew, out of the active list.
    EXPECT_FALSE(ui.platform.row("crm_carpet", "orders", serverId).has_value());
    // A missing row becomes an empty object, so the checks below fail with readable values instead
    // of the test reading an empty optional.
    const QJsonObject onServer = ui.platform.row("crm_carpet", "database_orders", serverId).value_or(QJsonObject{});
    EXPECT_EQ(onServer.value("customer_name").toString(), "Новикова Алла");
    EXPECT_EQ(onServer.value("status").toString(), "pickup_done");
    EXPECT_EQ(onServer.value("status_label").toString(), "Забрано");
    EXPECT_EQ(readInt(onServer.value("pickup_carpet_count")), 2);
    EXPECT_EQ(onServer.value("driver_staff_name").toString(), "Сергей Волков");
    EXPECT_FALSE(onServer.value("pickup_at").toString().isEmpty());
    QStringList ids;
    for (const QJsonObject &row : localOrders())
        ids.append(textForm(row.value("id")));
    // No row with a local id may remain once the server's row has arrived, or the same order would
    // be listed twice.
    EXPECT_TRUE(ids.filter("local:").isEmpty()) << ids.join(", ").toStdString();
    EXPECT_EQ(ui.auth().outboxCount(), 0);
}

// Covers a dialog that outlives the id it was opened with. It is opened on "local:" plus the
// operation id, the order then gets a server id, and the later save must name that server id.
TEST_F(CarpetFlowTest, APickupDialogOpenedBeforeASynchronisationNamesTheServerRow)
{
    goOffline();
    const QString createId = bookOffline("Смирнов Олег");
    saveCrew();
    QDialog *pickup = openPickup("local:" + createId);
    ASSERT_NE(pickup, nullptr);

    // While the dialog is open the order reaches the server and takes its id.
    goOnline();
    auto synchronising = ui.shell()->sync();
    // The synchronisation is awaited to its end, within thirty seconds, so the local id is already
    // replaced when the dialog is saved.
    syncWait(std::move(synchronising), 30s);
    ASSERT_EQ(ui.auth().outboxCount(), 0);
    const QString serverId = ui.platform.serverIdFor(createId);
    ASSERT_FALSE(serverId.isEmpty());
    // The dialog must survive the reload that a synchronisation brings; otherwise the save below
    // would have nothing to act on.
    ASSERT_TRUE(pickup->isVisible());

    auto *carpets = findVisible<QLineEdit>(pickup, "pickupCarpetField");
    carpets->clear();
    typeInto(carpets, "3");
    // Drops the requests of the synchronisation above, so the search below sees just the push
    // caused by this save.
    ui.server.clearRequests();
    ui.answer("pickupDialog", "pickupSaveButton");
    ASSERT_TRUE(ui.waitForNotice("Сохранено")) << ui.noticeTexts().join(" | ").toStdString();
    ASSERT_TRUE(ui.waitUntil([&] { return !screen->isSaving(); }));

    // Stays empty when no pickup was pushed, which then fails the comparison with the server id.
    QString named;
    for (const RecordedRequest &push : ui.server.requestsFor("sync/push"))
        for (const QJsonValue &op : push.json().value("operations").toArray())
            if (op.toObject().value("type").toString() == "pickup_order")
                named = textForm(op.toObject().value("payload").toObject().value("order_id"));
    EXPECT_EQ(named, serverId);
    const QJsonObject onServer = ui.platform.row("crm_carpet", "database_orders", serverId).value_or(QJsonObject{});
    EXPECT_EQ(onServer.value("status").toString(), "pickup_done");
    EXPECT_EQ(readInt(onServer.value("pickup_carpet_count")), 3);
}
