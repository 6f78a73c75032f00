/*
 * Runs the carpet section's dialogs for pickup, crew, cancelling, details and editing against the
 * demo company with the network cut. A test opens a dialog through a card or the tab, fills it and
 * saves; the save lands in the device's outbox, and the queued payload is compared with what the
 * dialog showed. The queue lengths in the notices depend on the order of the saves within a test.
 * One test goes online midway to push its queue and read the result from the fake platform.
 */
#include "crm_carpet/carpet_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// The demo company offline: every action is queued, so its operation can be read back.
class CarpetDialogsTest : public CarpetScreenTest {
protected:
    // The network is cut last, because sign-in and the pull need the server.
    void SetUp() override
    {
        CarpetScreenTest::SetUp();
        signInAndPull();
        showScreen();
        setOnline(false);
    }

    // Tab 1 of the section shows these active orders and tab 2 the database, so a test selects the
    // tab before it clicks a card.
    OrdersTab *active() const { return screen->ordersTab(); }
    OrdersTab *database() const { return screen->databaseTab(); }

    // The payload of the one queued operation of that type.
    QJsonObject queued(const QString &type)
    {
        // Two operations of one type fail the check below, and the last one is returned; none
        // gives an empty object.
        QJsonObject found;
        int count = 0;
        for (const SyncOperation &op : db->getPendingSyncOps())
            if (op.type == type) {
                found = op.payload;
                ++count;
            }
        EXPECT_EQ(count, 1) << type.toStdString();
        return found;
    }

    // The row of a card by its shown number, or -1. Rows can shift after a save, so look the card
    // up right before clicking.
    int cardOf(OrdersTab *tab, const QString &displayNo) const
    {
        for (int i = 0; i < tab->cardsModel()->cardCount(); ++i)
            if (tab->cardsModel()->row(i).value("display_no").toString() == displayNo)
                return i;
        return -1;
    }

    void saveCrew(const QString &driver, const QString &partner)
    {
        choose(find<QComboBox>("crewDriverChoice"), driver);
        choose(find<QComboBox>("crewPartnerChoice"), partner);
        click(find("crewSaveButton"));
    }
};

} // namespace

// Goes from a tap without a crew through a saved crew, an unsaved change and the counts to the
// crew's removal; later steps rely on the state left by earlier ones.
TEST_F(CarpetDialogsTest, ThePickupUsesTheSavedCrewAndSendsTheTwoCounts)
{
    selectTab(1);
    // Only active staff: Олег Зайцев (active 0) is offered nowhere.
    auto *driverChoice = find<QComboBox>("crewDriverChoice");
    QStringList offered;
    for (int i = 0; i < driverChoice->count(); ++i)
        offered.append(driverChoice->itemText(i));
    EXPECT_EQ(offered, (QStringList{"— не выбран —", "Сергей Волков · Водитель"}));
    EXPECT_EQ(find<QComboBox>("crewPartnerChoice")->count(), 4);

    const int open = cardOf(active(), "Л-041");
    // Read before the save, as the payload has to repeat the stamp the order had when the dialog
    // opened.
    const QString updatedAt = rowWithId(rows("orders"), "701").value("updated_at").toString();
    clickCard(active(), open, CardAction::Tap);
    ASSERT_TRUE(waitForNotice("Сначала выберите водителя или напарника и нажмите «Сохранить» в блоке экипажа."));
    EXPECT_EQ(find("pickupDialog"), nullptr);

    saveCrew("21", "22");
    ASSERT_TRUE(waitForNotice("Состав сохранён. Нажмите на заявку для отметки забора."));
    EXPECT_EQ(service->carpetOperatorCrew(), (QJsonObject{{"driver", "21"}, {"partner", "22"}}));
    // A choice not saved leaves the pickup with the saved crew.
    choose(find<QComboBox>("crewPartnerChoice"), "23");

    clickCard(active(), open, CardAction::Tap);
    QDialog *d = dialog("pickupDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(textOf(d, "dialogTitle"), "Приёмка · Л-041");
    EXPECT_EQ(textOf(d, "pickupCustomer"), "Морозова Анна");
    EXPECT_EQ(textOf(d, "pickupPhone"), "7 916 111 22 33");
    auto *carpets = findVisible<QLineEdit>(d, "pickupCarpetField");
    auto *items = findVisible<QLineEdit>(d, "pickupItemsField");
    EXPECT_EQ(carpets->text(), "2") << "prefilled from the planned count";
    EXPECT_EQ(items->text(), "0");
    screenshot(window.get(), "carpet_pickup_dialog");
    // Without a carpet count the dialog refuses; the other count may be empty and goes out as 0.
    carpets->clear();
    press(d, "pickupSaveButton");
    ASSERT_TRUE(waitForNotice("Укажите количество ковров"));
    EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
    // The letter does not get into the number: the payload carries 3.
    typeInto(carpets, "3a");
    items->clear();
    press(d, "pickupSaveButton");
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."));
    // The partner is 22 from the saved crew, although 23 is chosen in the panel. Counts travel as
    // numbers, ids as text.
    EXPECT_EQ(queued("pickup_order"), (QJsonObject{{"order_id", "701"}, {"pickup_carpet_count", 3}, {"clothing_count", 0},
                                                   {"driver_staff_id", "21"}, {"partner_staff_id", "22"},
                                                   {"updated_at", updatedAt}}));

    // Saving the panel with nobody removes the crew.
    saveCrew("", "");
    ASSERT_TRUE(waitForNotice("Режим отметки заборов выключен"));
    EXPECT_EQ(service->carpetOperatorCrew(), (QJsonObject{{"driver", ""}, {"partner", ""}}));
    // A finished order is not picked up.
    notices()->clearLog();
    // When the order has left the list, cardOf gives -1 and the first card is tapped instead,
    // since clickCard needs a row that exists.
    clickCard(active(), cardOf(active(), "Л-041") >= 0 ? cardOf(active(), "Л-041") : 0, CardAction::Tap);
    spinFor(100ms);
    EXPECT_EQ(find("pickupDialog"), nullptr);
}

// The crew dialog works on one order and starts from that order's own driver, with no crew saved
// in the panel. Both operations stay queued until the device is back online, then are pushed
// together and checked on the platform.
TEST_F(CarpetDialogsTest, TheCrewDialogSendsWhatItShowsAndTheCancelNeedsAReason)
{
    selectTab(1);
    const int row = cardOf(active(), "Л-040");
    const QString updatedAt = rowWithId(rows("orders"), "702").value("updated_at").toString();
    clickCard(active(), row, CardAction::Crew);
    QDialog *d = dialog("assignCrewDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(textOf(d, "dialogTitle"), "Экипаж · Л-040");
    EXPECT_EQ(findVisible<QComboBox>(d, "assignDriverChoice")->currentText(), "Сергей Волков · Водитель");
    screenshot(window.get(), "carpet_assign_dialog");
    // An empty value takes the partner off; the field is still sent, as an empty string.
    choose(findVisible<QComboBox>(d, "assignPartnerChoice"), "");
    press(d, "assignSaveButton");
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."));
    EXPECT_EQ(queued("assign_crew"), (QJsonObject{{"order_id", "702"}, {"driver_staff_id", "21"}, {"partner_staff_id", ""},
                                                  {"updated_at", updatedAt}}));

    clickCard(active(), cardOf(active(), "Л-039"), CardAction::Cancel);
    QDialog *c = dialog("cancelOrderDialog");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(textOf(c, "dialogTitle"), "Отменить заказ · Л-039");
    auto *reason = findVisible<QPlainTextEdit>(c, "cancelReasonField");
    typeInto(reason, "   ");
    press(c, "cancelConfirmButton");
    ASSERT_TRUE(waitForNotice("Укажите причину отмены"));
    EXPECT_TRUE(c->isVisible());
    // Blanks at the ends are trimmed, so the payload holds just the two words.
    typeInto(reason, "Клиент уехал  ");
    screenshot(window.get(), "carpet_cancel_dialog");
    press(c, "cancelConfirmButton");
    // Two, because the crew change from above is still in the queue.
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (2 в очереди). Отправится при синхронизации."));
    EXPECT_EQ(queued("cancel_order").value("cancel_reason").toString(), "Клиент уехал");

    // Once synchronised the platform shows the crew by name and the
    // cancelled order out of the active list.
    setOnline(true);
    EXPECT_TRUE(syncWait(service->pushCrmOrQueue({})));
    EXPECT_EQ(service->outboxCount(), 0);
    const QJsonObject crewed = platform.row("crm_carpet", "orders", 702).value_or(QJsonObject{});
    EXPECT_EQ(crewed.value("status").toString(), "assigned");
    EXPECT_EQ(crewed.value("driver_staff_name").toString(), "Сергей Волков");
    EXPECT_EQ(crewed.value("partner_staff_name").toString(), "");
    // The cancelled order moves from one collection to the other on the platform: gone from
    // orders, present in database_orders with its reason.
    EXPECT_FALSE(platform.row("crm_carpet", "orders", 703).has_value());
    const QJsonObject cancelledThere = platform.row("crm_carpet", "database_orders", 703).value_or(QJsonObject{});
    EXPECT_EQ(cancelledThere.value("status_label").toString(), "Отменена");
    EXPECT_EQ(cancelledThere.value("cancel_reason").toString(), "Клиент уехал");
    setOnline(false);

    // An order already cancelled is not cancelled again.
    const QJsonObject cancelled = rowWithId(rows("database_orders"), "689");
    database()->showCancelDialog(cancelled);
    EXPECT_TRUE(waitForNotice("Заказ уже отменён"));
}

// Links are made by carpet_pickup_no: two dry cleaning orders name Л-038 and none names Л-041.
// They are written into the stored snapshot, not pulled.
TEST_F(CarpetDialogsTest, DetailsSumTheItemsOfTheLinkedDryCleaningOrders)
{
    QJsonObject modules = db->getLastSyncSnapshot()->value("modules").toObject();
    QJsonObject dry = modules.value("crm_dry_cleaning").toObject();
    dry.insert("orders", QJsonArray{QJsonObject{{"id", 1}, {"display_no", "Х20"}, {"carpet_pickup_no", "Л-038"},
                                                {"customer_name", "Лебедев Роман"}, {"phone", "79153332211"},
                                                {"total_amount", 2600},
                                                {"items", QJsonArray{QJsonObject{{"item_name", "Пальто"}, {"quantity", 2}, {"price", 1200}},
                                                                     QJsonObject{{"item_name", "Шарф"}, {"quantity", 1.5}, {"notes", "пятно"}}}}},
                                    QJsonObject{{"id", 2}, {"display_no", "Х21"}, {"carpet_pickup_no", "Л-038"},
                                                {"items", QJsonArray{QJsonObject{{"item_name", "Плед"}}, QJsonObject{}}}}});
    // Qt's JSON objects are values, so each changed level is put back into its parent before
    // saving.
    modules.insert("crm_dry_cleaning", dry);
    QJsonObject snapshot = *db->getLastSyncSnapshot();
    snapshot.insert("modules", modules);
    syncWait(db->saveLastSyncSnapshot(snapshot));
    rebuild();
    selectTab(2);
    clickCard(database(), cardOf(database(), "Л-038"), CardAction::Details);
    QDialog *sheet = dialog("orderDetailsSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(textOf(sheet, "dialogTitle"), "Подробнее · Л-038");
    // The labels for the item total share one name, one label per linked order, so the list
    // follows the order of the two orders.
    QStringList things, items;
    for (QLabel *l : sheet->findChildren<QLabel *>("detail_Вещей"))
        things.append(l->text());
    for (QLabel *l : sheet->findChildren<QLabel *>("detailsItem"))
        items.append(l->text());
    // 2 + 1.5 gives 3.5. In the second order an item without a quantity counts as one, so two of
    // them give 2.
    EXPECT_EQ(things, (QStringList{"3.5", "2"}));
    // A price or a note is shown when the item has it; an item without a name gets a dash.
    EXPECT_EQ(items, (QStringList{"• Пальто × 2 — 1200 ₽", "• Шарф × 1.5 (пятно)", "• Плед × 1", "• — × 1"}));
    EXPECT_EQ(sheet->findChildren<QLabel *>("detail_Сумма").value(1)->text(), "0 ₽");
    EXPECT_EQ(sheet->findChildren<QLabel *>("detail_Телефон").value(0)->text(), "7 915 333 22 11");
    screenshot(window.get(), "carpet_details_sheet");
    press(sheet, "detailsCloseButton");
    ASSERT_TRUE(waitUntil([&] { return find("orderDetailsSheet") == nullptr; }));

    clickCard(database(), cardOf(database(), "Л-041"), CardAction::Details);
    QDialog *none = dialog("orderDetailsSheet");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(textOf(none, "detailsNoLinked"), "Связанных заказов химчистки не найдено.");
}

// An order booked offline shows its placeholder on its card only: editing
// it sends no number, and the number it had stays the placeholder.
TEST_F(CarpetDialogsTest, EditingAnOrderBookedOfflineSendsNoNumber)
{
    selectTab(2);
    // A stored order with its shown number replaced is enough here, as the sheet takes the row it
    // is handed.
    QJsonObject order = rowWithId(rows("database_orders"), "689");
    order.insert("display_no", "оффлайн");
    database()->showEditOrderSheet(order);
    QDialog *sheet = dialog("editOrderSheet");
    ASSERT_NE(sheet, nullptr);
    auto *number = findVisible<QLineEdit>(sheet, "editOrderNo");
    EXPECT_EQ(number->text(), "");
    EXPECT_EQ(number->placeholderText(), "оффлайн");
    press(sheet, "editSaveButton");
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."));
    const QJsonObject sent = queued("db_edit_order");
    // The key is left out altogether. An empty order_no is sent in another case, when the user
    // clears a number that was there.
    EXPECT_FALSE(sent.contains("order_no")) << sent.value("order_no").toString().toStdString();
    EXPECT_EQ(sent.value("customer_name").toString(), "Попов Игорь");
}

TEST_F(CarpetDialogsTest, TheEditSheetValidatesNothingAndKeepsThePhonesAsStored)
{
    selectTab(2);
    // A tap on a cancelled order of the database opens the sheet too.
    clickCard(database(), cardOf(database(), "Л-029"), CardAction::Tap);
    QDialog *sheet = dialog("editOrderSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(findVisible<QLineEdit>(sheet, "editCustomerName")->text(), "Попов Игорь");
    screenshot(window.get(), "carpet_edit_sheet");
    findVisible<QLineEdit>(sheet, "editOrderNo")->clear();
    // Typed after the stored text, then trimmed at the end: "ул. Новая, 15" becomes "ул. Новая, 15
    // 2".
    typeInto(findVisible<QLineEdit>(sheet, "editStreet"), " 2 ");
    press(sheet, "editSaveButton");
    ASSERT_TRUE(waitForNotice("Сохранено оффлайн (1 в очереди). Отправится при синхронизации."));
    const QJsonObject sent = queued("db_edit_order");
    EXPECT_EQ(sent.value("order_no").toString(), "");
    EXPECT_EQ(sent.value("street").toString(), "ул. Новая, 15 2");
    // Digits as stored, without the blanks the screen puts between groups.
    EXPECT_EQ(sent.value("phone").toString(), "79167654321");
    EXPECT_EQ(sent.value("phone2").toString(), "");
    EXPECT_EQ(sent.value("delivery_type_id").toString(), "1");
    EXPECT_EQ(sent.value("order_id").toString(), "689");

    // In the active list a tap on a measured order does nothing.
    QJsonObject measured = rowWithId(rows("database_orders"), "691");
    notices()->clearLog();
    // The row comes from the database collection and is handed to the active tab directly. The log
    // was cleared, so a notice in it could come from this call alone.
    screen->ordersTab()->showPickupDialog(measured);
    spinFor(100ms);
    EXPECT_EQ(find("pickupDialog"), nullptr);
    EXPECT_TRUE(noticeTexts().isEmpty());
}
