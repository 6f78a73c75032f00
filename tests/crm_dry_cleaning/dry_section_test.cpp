/*
 * Follows orders through the whole section: form, outbox, list, dialog, push and the platform's
 * own rows. One fact is checked in several places, such as a notice, a widget, the local database
 * and the server. The operation id ties them together: an order made offline is stored as "local:"
 * plus the id of its create_order, and the platform's applyCount() and serverIdFor() take that
 * same id. Operations must therefore be copied from pending() before a sync empties the outbox.
 */
#include "dry_section_fixture.h"

#include "screens/crm_dry_cleaning/dry_order_list.h"
#include "widgets/order_line_items_editor.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <set>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// Tells whether a row still carries the id it got offline; after a full sync none may be left.
bool hasLocalId(const RowList &rows)
{
    for (const QJsonObject &row : rows)
        if (readString(row.value("id")).startsWith("local:"))
            return true;
    return false;
}

// Gives -1 for an unknown client as well as for a balance that does not read, which keeps both
// apart from a true balance of 0.
double balanceOf(UiHarness &ui, int clientId)
{
    for (const QJsonObject &c : ui.database().getModuleList("core", "clients"))
        if (readString(c.value("id")) == QString::number(clientId))
            return readDouble(c.value("bonus_balance"), -1);
    return -1;
}

// The ids of the operations of that type the server was sent, in all pushes.
std::set<QString> pushedIds(const UiHarness &ui, const QString &type)
{
    // A set, because a push that is repeated carries the same operation again. One id means one
    // payment, however many requests it took.
    std::set<QString> ids;
    for (const RecordedRequest &r : ui.server.requestsFor("sync/push"))
        for (const QJsonValue &op : r.json().value("operations").toArray())
            if (op.toObject().value("type").toString() == type)
                ids.insert(op.toObject().value("id").toString());
    return ids;
}

} // namespace

TEST_F(DrySectionTest, RegisteredOfflinePaidWithBonusOfflineThenSynchronised)
{
    // Offline from the start, so the order, its change and its payment all pile up in the outbox
    // and go out together at the end.
    goOffline();
    EXPECT_EQ(ui.text("dryQueueText"), "Оффлайн · данные из кэша, изменения в очереди (0)");
    toRegistration();
    // The client by card: name and phone come from the card.
    ui.type("clientCardField", "1001");
    // The card lookup fills the form some time after the typing, so the name is waited for before
    // phone and bonus are read.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text("regName") == "Иванова Мария"; }));
    EXPECT_EQ(ui.text("regPhone"), "79161234567");
    EXPECT_EQ(ui.text("regBonusChip"), "Бонусы: 340");
    typeLine(0, "Пальто", "1200");
    ui.screenshot("dry_registration");
    // The form is taller than the window: it scrolls, and the submit button
    // can be brought fully into view.
    auto *scroll = ui.find<QScrollArea>("regScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    auto *submit = ui.find("regSubmit");
    scroll->ensureWidgetVisible(submit, 0, 0);
    // The button's rectangle is moved into viewport coordinates, and contains() asks for all of
    // it: a button cut off at the edge would fail.
    const QRect shown(submit->mapTo(scroll->viewport(), QPoint(0, 0)), submit->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
    ui.screenshot("dry_registration_scrolled");
    ui.click("regSubmit");

    ASSERT_TRUE(ui.waitForNotice("Сохранено оффлайн (1 в очереди)."));
    const auto saved = ui.noticeWithText("Сохранено оффлайн (1 в очереди).");
    EXPECT_EQ(saved->duration, 5000ms);
    EXPECT_FALSE(saved->floating);
    // A copy that outlives the sync; its id names the local row now and finds the server's row
    // later.
    const QList<SyncOperation> creates = pending("create_order");
    ASSERT_EQ(creates.size(), 1);
    const QString localId = "local:" + creates[0].id;
    // toString() gives an empty string for a JSON number, so this also pins that the client id is
    // sent as text.
    EXPECT_EQ(creates[0].payload.value("client_id").toString(), "201");
    EXPECT_EQ(creates[0].payload.value("total_amount").toDouble(), 1200);
    ASSERT_FALSE(orders().isEmpty());
    EXPECT_EQ(readString(orders().first().value("id")), localId);
    EXPECT_TRUE(orders().first().value("pending_offline").toBool());

    // Its own receipt was printed, then the orders show with the new one first.
    ASSERT_TRUE(ui.waitUntil([&] { return screen->tabs()->currentIndex() == 0; }));
    // Exactly one receipt, and it bears a number given offline. The platform numbers the order
    // anew, as Х15, further down.
    ASSERT_EQ(opener->documents.size(), 1);
    EXPECT_TRUE(opener->documents[0].contains("Х08"));
    EXPECT_TRUE(opener->documents[0].contains("Пальто"));
    EXPECT_TRUE(QFileInfo(opener->paths[0]).fileName().startsWith("dry_cleaning_invoice_"));
    EXPECT_EQ(readString(screen->listModel()->card(0).order.value("id")), localId);
    EXPECT_TRUE(screen->listModel()->card(0).lines.contains("⏳ ожидает синхронизации"));
    // The form is emptied after a save that worked, ready for the next client.
    EXPECT_EQ(screen->registrationTab()->nameField()->text(), "");
    EXPECT_EQ(ui.text("dryQueueText"), "Оффлайн · данные из кэша, изменения в очереди (1)");
    ui.screenshot("dry_list");

    // Paid with the client's whole balance written off.
    DryOrderDialog *dialog = openOrder(localId);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->linkedClientId(), QString("201"));
    ui.click("dryWriteOffBonus");
    // The balance of 340 is less than the order's 1200, so all of it is offered for writing off.
    EXPECT_EQ(ui.text("dryBonusPoints"), "340");
    payWith(dialog, "dryPayCash");
    ASSERT_TRUE(settled(dialog));
    EXPECT_EQ(ui.text("dryPaidText"), "Оплачено · Наличный · бонусы: 340");
    // Paying queues two operations on top of the create_order, an update_order and a pay_order, so
    // the count goes to 2 and then 3.
    EXPECT_TRUE(ui.noticeTexts().contains("Сохранено оффлайн (2 в очереди)."));
    EXPECT_TRUE(ui.noticeTexts().contains("Сохранено оффлайн (3 в очереди)."));
    // 340 spent once, 5 % of the 860 paid earned.
    EXPECT_DOUBLE_EQ(balanceOf(ui, 201), 43);
    EXPECT_TRUE(dryCleaningOrderPaid(*orderById(localId)));
    // The sale is booked locally at once. Its id is built on the order's local id, so the prefix
    // occurs twice: "local:dry_local:" and then the operation id.
    bool sale = false;
    for (const QJsonObject &row : ui.database().getModuleList("sales", "orders"))
        sale |= readString(row.value("id")) == "local:dry_" + localId;
    EXPECT_TRUE(sale);
    // Read before going online, since the ids are needed after the outbox has been emptied.
    const QList<SyncOperation> pays = pending("pay_order");
    const QList<SyncOperation> updates = pending("update_order");
    ASSERT_EQ(pays.size(), 1);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(pays[0].payload.value("bonus_points_spend").toDouble(), 340);
    ui.click("dryDialogClose");

    goOnline();
    syncByButton();
    // Each of the three operations must reach the platform's data exactly once: 0 would be a lost
    // one, 2 a payment or an order made double.
    EXPECT_EQ(ui.platform.applyCount(creates[0].id), 1);
    EXPECT_EQ(ui.platform.applyCount(updates[0].id), 1);
    EXPECT_EQ(ui.platform.applyCount(pays[0].id), 1);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    // The pulled row takes the place of the local one. If both stayed, the list would show the
    // order twice.
    EXPECT_FALSE(hasLocalId(orders()));
    const QString serverId = ui.platform.serverIdFor(creates[0].id);
    EXPECT_TRUE(orderById(serverId).has_value());
    EXPECT_FALSE(ui.find("dryQueueBanner"));

    // As the platform shows it: numbered, paid with the points, booked as a sale.
    const QJsonObject order = ui.platform.row("crm_dry_cleaning", "orders", serverId).value_or(QJsonObject{});
    EXPECT_EQ(order.value("display_no").toString(), "Х15");
    EXPECT_EQ(order.value("customer_name").toString(), "Иванова Мария");
    EXPECT_FALSE(order.value("paid_at").toString().isEmpty());
    EXPECT_EQ(order.value("payment_method").toString(), "CASH");
    // 1200 less the 340 points gives 860, the sum that the booked sale must show as well.
    EXPECT_DOUBLE_EQ(order.value("amount_paid").toDouble(), 860);
    EXPECT_DOUBLE_EQ(order.value("bonus_points_spend").toDouble(), 340);
    const QJsonObject booked = ui.platform.rows("sales", "orders").first().toObject();
    EXPECT_EQ(booked.value("source").toString(), "dry_cleaning");
    EXPECT_EQ(booked.value("client_name").toString(), "Иванова Мария");
    EXPECT_DOUBLE_EQ(booked.value("total").toDouble(), 860);
    EXPECT_EQ(booked.value("note").toString(), "Химчистка Х15");
    EXPECT_DOUBLE_EQ(balanceOf(ui, 201), 43) << "the platform's balance, pulled";
}

TEST_F(DrySectionTest, ASecondPressWhileThePaymentIsOnItsWaySendsNothing)
{
    DryOrderDialog *dialog = openOrder("952");
    ASSERT_NE(dialog, nullptr);
    // The slow answer keeps the payment under way long enough for a second press to fall into it.
    ui.platform.setRouteDelay("sync/push", 1500ms);
    payWith(dialog, "dryPayCash");
    // The wait also ends if the dialog unlocks early, and the assertion after it then fails at
    // once instead of after the full timeout.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.server.countRoute("sync/push") >= 1 || !dialog->isLocked(); }));
    ASSERT_TRUE(dialog->isLocked());
    auto *pay = ui.find<QPushButton>("dryDialogPay");
    ASSERT_NE(pay, nullptr);
    EXPECT_FALSE(pay->isEnabled());
    QTest::mouseClick(pay, Qt::LeftButton);
    // The click above lands on a disabled button, which Qt ignores. The direct call goes past the
    // button and tries the dialog's own guard, so no second choice of methods may open.
    auto again = dialog->acceptPayment();
    EXPECT_EQ(ui.find("dryCleaningPaymentDialog"), nullptr);

    ASSERT_TRUE(settled(dialog));
    EXPECT_EQ(ui.text("dryPaidText"), "Оплачено · Наличный");
    // Counted by operation id, so a resent push would not look like a second payment.
    const std::set<QString> paid = pushedIds(ui, "pay_order");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(ui.platform.applyCount(*paid.begin()), 1);
    EXPECT_EQ(pushedIds(ui, "update_order").size(), 1u);
}

TEST_F(DrySectionTest, ADialogOnAnOrderMadeOfflineNamesTheServersRowOnceItHasOne)
{
    goOffline();
    toRegistration();
    ui.type("regName", "Стейлова Ольга");
    typeLine(0, "Платье", "700");
    ui.click("regSubmit");
    ASSERT_TRUE(ui.waitForNotice("Сохранено оффлайн (1 в очереди)."));
    // The list has to be in front and the screen idle before a card is clicked.
    ASSERT_TRUE(ui.waitUntil([&] { return screen->tabs()->currentIndex() == 0 && !screen->isBusy(); }));
    // value(0) gives an empty operation when the queue is empty, so a missing order shows up as a
    // failed openOrder() and not as a crash.
    const QString localId = "local:" + pending("create_order").value(0).id;
    const QString createId = pending("create_order").value(0).id;

    // The dialog holds the order as it was: under its local id.
    DryOrderDialog *dialog = openOrder(localId);
    ASSERT_NE(dialog, nullptr);
    goOnline();
    auto *status = ui.find<QComboBox>("dryDialogStatus");
    status->setCurrentIndex(1);
    // Qt sends activated() for a choice made by the user and not for setCurrentIndex(), so the
    // signal is emitted by hand to start the status change.
    Q_EMIT status->activated(1);
    ASSERT_TRUE(settled(dialog));
    // By now the create_order has been applied and the row renamed, while the dialog was opened
    // under the old id.
    const QString serverId = ui.platform.serverIdFor(createId);
    ASSERT_FALSE(serverId.isEmpty());
    ASSERT_TRUE(orderById(serverId).has_value());
    EXPECT_FALSE(orderById(localId).has_value());
    EXPECT_EQ(dialog->status(), "in_progress");

    // The payment cannot be pushed now: the local row must show it at once.
    ui.platform.injectFault("sync/push", FakePlatform::Fault::Http500);
    // A second fault, as the payment leaves two operations behind. Both must be used up before the
    // sync at the end, which has to go through.
    ui.platform.injectFault("sync/push", FakePlatform::Fault::Http500);
    payWith(dialog, "dryPayCash");
    ASSERT_TRUE(settled(dialog));
    // The platform answered: its own words, not a missing connection.
    EXPECT_TRUE(ui.noticeTexts().contains("Ошибка: Internal Server Error")) << ui.noticeTexts().join(" | ").toStdString();
    EXPECT_FALSE(ui.noticeTexts().contains("Нет связи. Сохранено локально (2 в очереди)."));
    EXPECT_TRUE(dryCleaningOrderPaid(*orderById(serverId)));
    const QList<SyncOperation> pays = pending("pay_order");
    ASSERT_EQ(pays.size(), 1);
    // Both operations name the server's id. With the stale local id they would point at a row that
    // is no longer in the database.
    EXPECT_EQ(readString(pays[0].payload.value("order_id")), serverId);
    EXPECT_EQ(readString(pending("update_order").value(0).payload.value("order_id")), serverId);
    ui.click("dryDialogClose");

    syncByButton();
    EXPECT_EQ(ui.platform.applyCount(pays[0].id), 1);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
}

// Puts an order on the platform that shares name, phone and total with the one the test registers
// and differs in its item, Шуба against Пальто.
class EarlierTwin : public DrySectionTest {
protected:
    void preparePlatform() override
    {
        // The demo rows are kept and the twin goes in front of them, since setRows() is given the
        // full list.
        QJsonArray rows = ui.platform.rows("crm_dry_cleaning", "orders");
        // Changed "later" than anything else: the newest row stands first.
        const QString later = QDateTime::currentDateTime().addDays(1).toString(Qt::ISODate);
        rows.prepend(QJsonObject{{"id", 960}, {"seq", 20}, {"display_no", "Х20"}, {"customer_name", "Орлова Нина"},
                                 {"updated_at", later},
                                 {"phone", "7 999 111 22 33"}, {"status", "new"}, {"total_amount", 1200},
                                 {"items_text", "Шуба"},
                                 {"items", QJsonArray{QJsonObject{{"id", 9}, {"item_name", "Шуба"}, {"quantity", 1},
                                                                  {"price", 1200}}}}});
        ui.platform.setRows("crm_dry_cleaning", "orders", rows);
    }
};

TEST_F(EarlierTwin, TheNewOrderIsPrintedNotAnEarlierOneThatLooksTheSame)
{
    toRegistration();
    ui.type("regName", "Орлова Нина");
    ui.type("regPhone", "89991112233");
    // The leading 8 becomes 7 and the digits are grouped, which gives the very text of the twin's
    // phone.
    EXPECT_EQ(ui.text("regPhone"), "7 999 111 22 33");
    typeLine(0, "Пальто", "1200");
    ui.click("regSubmit");
    // Name, phone and sum fit both orders, and the twin stands first. Picking the receipt's order
    // by its looks or its place in the list would print Х20, so the item decides whether the right
    // one was taken.
    ASSERT_TRUE(ui.waitUntil([&] { return opener->documents.size() == 1; }));
    EXPECT_TRUE(ui.noticeTexts().contains("Сохранено"));
    // The look-alike stands before the new order in the list.
    ASSERT_EQ(readString(orders().first().value("id")), "960");
    EXPECT_TRUE(opener->documents[0].contains("Пальто"));
    EXPECT_FALSE(opener->documents[0].contains("Шуба"));
    EXPECT_FALSE(opener->documents[0].contains("Х20"));
}

TEST_F(DrySectionTest, AFailedBoxWriteKeepsTheFormAndShowsNothingPaid)
{
    *outboxFails = true;
    // The box refuses writes from here on, so the save fails in the local store and not on the
    // network.
    toRegistration();
    ui.type("regName", "Новая Анна");
    typeLine(0, "Пальто", "1200");
    ui.click("regSubmit");
    ASSERT_TRUE(ui.waitUntil([&] {
        return !ui.noticeTexts().isEmpty() && ui.noticeTexts().last().startsWith("Ошибка: ");
    }));
    EXPECT_EQ(ui.notices()->log().last().tone, NoticeTone::Red);
    // The saving flag must drop after a failure too, or the form could not be sent again.
    ASSERT_TRUE(ui.waitUntil([&] { return !screen->isSaving(); }));
    // What was typed stays in place for another try, the form's tab stays in front, and no receipt
    // is printed for an order that does not exist.
    EXPECT_EQ(ui.text("regName"), "Новая Анна");
    EXPECT_EQ(ui.text("lineName_0"), "Пальто");
    EXPECT_EQ(screen->tabs()->currentIndex(), 1);
    EXPECT_TRUE(opener->documents.isEmpty());

    DryOrderDialog *dialog = openOrder("952");
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText("Петров А. А.");
    // The failed save has already left a notice with the same beginning, so the number of notices
    // shows that the payment brought its own.
    const qsizetype before = ui.noticeTexts().size();
    payWith(dialog, "dryPayCash");
    ASSERT_TRUE(settled(dialog));
    ASSERT_GT(ui.noticeTexts().size(), before);
    EXPECT_TRUE(ui.noticeTexts().last().startsWith("Ошибка: "));
    // Unpaid in the dialog as well as in the database, with the pay button still there and the
    // edited name untouched: a failed write may leave no half of the payment behind.
    EXPECT_FALSE(dialog->isPaid());
    EXPECT_NE(ui.find("dryDialogPay"), nullptr);
    EXPECT_EQ(ui.find("dryPaidBand"), nullptr);
    EXPECT_EQ(dialog->nameField()->text(), "Петров А. А.");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dryCleaningOrderPaid(*orderById("952")));
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    *outboxFails = false;
}

TEST_F(DrySectionTest, ACardPrefixThatEndsOnNobodyGivesTheFormBack)
{
    toRegistration();
    ui.type("regName", "Новый Клиент");
    // The start of a card number is enough: 100 fits card 1001, and that client's name covers the
    // one typed by hand.
    ui.type("clientCardField", "100");
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text("regName") == "Иванова Мария"; }));
    EXPECT_EQ(screen->registrationTab()->linkedClientId(), QString("201"));
    // One more key makes it 1009, which fits no card. The link is dropped and the form gets back
    // what it held before, a typed name and an empty phone.
    ui.type("clientCardField", "9");
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text("regName") == "Новый Клиент"; }));
    EXPECT_EQ(ui.text("regPhone"), "");
    EXPECT_FALSE(screen->registrationTab()->linkedClientId());
    EXPECT_EQ(ui.find("regBonusChip"), nullptr);
    // The key must be missing altogether; a client id left over here would book the order to the
    // wrong client.
    EXPECT_FALSE(screen->registrationTab()->buildPayload().contains("client_id"));

    // Submitting without a name or a line.
    ui.find<QLineEdit>("regName")->clear();
    ui.click("regSubmit");
    ASSERT_TRUE(ui.waitForNotice("Укажите имя клиента"));
    // The name is checked first and stops the submit, so the message about the lines comes with
    // the second try, once there is a name.
    EXPECT_FALSE(ui.noticeTexts().contains("Добавьте хотя бы один товар или услугу"));
    ui.type("regName", "Кто-то");
    ui.click("regSubmit");
    ASSERT_TRUE(ui.waitForNotice("Добавьте хотя бы один товар или услугу"));
    EXPECT_EQ(ui.auth().outboxCount(), 0);
}

// The suggestions open directly under the name being typed in and stay
// there when the screen around the form settles or moves.
TEST_F(DrySectionTest, TheSuggestionsOpenUnderTheFieldTypedIn)
{
    toRegistration();
    OrderLineItemsEditor *editor = screen->registrationTab()->editor();
    // The second row is tried as well, so a panel tied to the first field would be noticed.
    for (int row : {0, 1}) {
        QLineEdit *field = editor->nameField(row);
        ASSERT_NE(field, nullptr);
        typeInto(field, QStringLiteral("Паль"));
        QWidget *panel = editor->suggestionPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(ui.waitUntil([&] { return panel->isVisible(); }));
        // Gives late layout changes time to happen, so a panel that does not move along with its
        // field is caught.
        QTest::qWait(50);
        // The row must not have been rebuilt meanwhile, as the positions below are read from this
        // pointer.
        ASSERT_EQ(editor->nameField(row), field);
        // Both positions are taken in screen coordinates, since field and panel need not share a
        // parent.
        const int fieldBottom = field->mapToGlobal(QPoint(0, field->height())).y();
        const int panelTop = panel->mapToGlobal(QPoint(0, 0)).y();
        EXPECT_GE(panelTop, fieldBottom) << "row " << row;
        // The panel may start up to 6 pixels below the field: with the field ending at 400, a top
        // from 400 to 406 passes.
        EXPECT_LE(panelTop, fieldBottom + 6) << "row " << row;
        EXPECT_EQ(panel->mapToGlobal(QPoint(0, 0)).x(), field->mapToGlobal(QPoint(0, 0)).x()) << "row " << row;
        if (row == 0)
            ui.screenshot("dry_suggestions_under_the_first_line");
        // Closes the panel before the next row; if it stayed open, the wait for isVisible() would
        // be over at once.
        QTest::keyClick(field, Qt::Key_Escape);
    }
}

// A price that does not read is not sent with the new order.
TEST_F(DrySectionTest, ARegistrationWithAPriceTypoSendsNothing)
{
    // Offline, an order taken by mistake would stay in the outbox, where the count of 0 below
    // would give it away.
    goOffline();
    toRegistration();
    ui.type("regName", "Стейлова Ольга");
    // The point and the comma together make the price unreadable. It must be refused, not cut down
    // to some number such as 1.5.
    typeLine(0, "Платье", "1.500,50");
    ui.click("regSubmit");
    ASSERT_TRUE(ui.waitForNotice("Исправьте количество, скидку или цену: Не число. Введите, например, 1500,50"));
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    // The same words stand at the lines themselves, so the reason can still be read once the
    // notice has gone.
    EXPECT_EQ(ui.text("orderLinesNumberError"), "Не число. Введите, например, 1500,50");
}

// The demo company as a newcomer meets it: the price list suggests by name,
// and an order from a carpet pickup has lines to mark ready, which the
// platform then shows ready.
TEST_F(DrySectionTest, ThePriceListSuggestsAndPickupLinesAreMarkedReady)
{
    toRegistration();
    OrderLineItemsEditor *editor = screen->registrationTab()->editor();
    typeInto(editor->nameField(0), QStringLiteral("Паль"));
    QWidget *panel = editor->suggestionPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(ui.waitUntil([&] { return panel->isVisible(); }));
    auto *list = panel->findChild<QListWidget *>("lineSuggestionList");
    // Exactly one entry, so the text and price read next belong to the match for the typed
    // letters.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Пальто"));
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 2).toString(), QStringLiteral("1200 ₽"));
    ui.screenshot("dry_price_list_suggests");
    editor->nameField(0)->clear();

    DryOrderDialog *dialog = openOrder("956");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ui.text("dryDialogTitle"), QStringLiteral("Заказ Х14"));
    // Row 1 is still open while row 0 is already done, as the two tooltips show.
    QAction *ready = dialog->editor()->readyMark(1);
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(ready->isVisible());
    EXPECT_TRUE(ready->isEnabled());
    EXPECT_EQ(ready->toolTip(), QStringLiteral("Отметить готовым"));
    EXPECT_EQ(dialog->editor()->readyMark(0)->toolTip(), QStringLiteral("Готово"));
    ui.screenshot("dry_pickup_order_lines");
    ready->trigger();
    // One applied operation, and the screen idle again: the mark has been sent and its result
    // taken in.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.platform.appliedIds().size() == 1 && !screen->isBusy(); }));
    const QJsonObject onServer = ui.platform.row("crm_dry_cleaning", "orders", 956).value_or(QJsonObject{});
    const QJsonArray lines = onServer.value("items").toArray();
    ASSERT_EQ(lines.size(), 3);
    // The neighbouring line stays at 0, so the mark went to its own line alone. Compared with an
    // int, the value must be a JSON number; true would not be equal.
    EXPECT_EQ(lines[1].toObject().value("is_ready"), 1);
    EXPECT_EQ(lines[2].toObject().value("is_ready"), 0);
    ui.click("dryDialogClose");
}

TEST_F(DrySectionTest, CountersAndFiltersChooseTheListedOrders)
{
    EXPECT_EQ(ui.text("dryKpiAll"), "Все (7)");
    EXPECT_EQ(ui.text("dryKpi_new"), "Новый (2)");
    EXPECT_EQ(ui.text("dryKpi_cancelled"), "Отменён (1)");
    EXPECT_EQ(screen->tabs()->tabText(0), "Заказы (7)");
    EXPECT_EQ(screen->listModel()->rowCount(), 7);

    ui.click("dryKpi_ready");
    EXPECT_EQ(screen->listModel()->rowCount(), 1);
    // A second click on a status leaves it chosen; the way back is the button for all orders. The
    // pickup filter further down differs, as its second click switches it off.
    ui.click("dryKpi_ready");
    EXPECT_EQ(screen->statusFilter(), "ready");
    EXPECT_TRUE(ui.find<QPushButton>("dryKpi_ready")->isChecked());
    ui.type("drySearch", "нет такого");
    EXPECT_EQ(ui.find<QLabel>("dryOrdersEmpty")->text(), "Нет заказов");
    // Counters are taken from all orders, not from the found ones: the search lists nothing and
    // the ready count stays at 1.
    EXPECT_EQ(ui.text("dryKpi_ready"), "Готов (1)");
    ui.find<QLineEdit>("drySearch")->clear();
    ui.click("dryKpiAll");
    EXPECT_EQ(screen->statusFilter(), "");
    // The blank inside the number is ignored, so this finds Х09.
    ui.type("drySearch", "Х 09");
    ASSERT_EQ(screen->listModel()->rowCount(), 1);
    EXPECT_TRUE(screen->listModel()->card(0).paid);
    ui.find<QLineEdit>("drySearch")->clear();
    ui.click("dryPickupFilter");
    EXPECT_EQ(screen->sourceFilter(), "carpet_pickup");
    EXPECT_EQ(screen->listModel()->rowCount(), 2);
    ui.click("dryPickupFilter");
    EXPECT_EQ(screen->listModel()->rowCount(), 7);
}

// Four hundred orders with even numbers ready and odd ones new. Number and phone are padded with
// zeros, so order 25 is Х025 with phone 79000000025.
class ManyOrders : public DrySectionTest {
protected:
    void preparePlatform() override
    {
        QJsonArray rows;
        for (int i = 1; i <= 400; ++i)
            rows.append(QJsonObject{{"id", 5000 + i}, {"seq", i}, {"display_no", QStringLiteral("Х%1").arg(i, 3, 10, QChar('0'))},
                                    {"customer_name", QStringLiteral("Клиент %1").arg(i)},
                                    {"phone", QStringLiteral("7900%1").arg(i, 7, 10, QChar('0'))},
                                    {"status", i % 2 ? "new" : "ready"}, {"total_amount", i * 10}});
        ui.platform.setRows("crm_dry_cleaning", "orders", rows);
    }
};

TEST_F(ManyOrders, TheFilterRunsOnAWorkerAndTheNewestQueryWins)
{
    ASSERT_TRUE(ui.waitUntil([&] { return screen->listModel()->rowCount() == 400; }));
    // Taken before typing, so the filters started by the keys can be counted from here.
    const quint64 start = screen->filterGeneration();
    // Typed key by key: every key starts a filter; only the last one's list stays.
    ui.type("drySearch", "Клиент 25");
    ASSERT_TRUE(ui.waitUntil([&] { return screen->listModel()->rowCount() == 11; })); // 25, 250-259
    // The query has nine characters, the blank included, so at least nine filters must have
    // started. More are allowed, as other events may start one too.
    EXPECT_GE(screen->filterGeneration(), start + 9);
    // Leaves time for a slower, earlier filter to deliver. The list for "Клиент 2" would have 111
    // rows (2, 20-29, 200-299) and must not replace the 11.
    spinFor(200ms);
    EXPECT_EQ(screen->listModel()->rowCount(), 11);
    for (const DryOrderCard &card : screen->listModel()->allCards())
        EXPECT_TRUE(card.title.startsWith("Клиент 25")) << card.title.toStdString();
    // The status joins the text that is still in the search field: of the 11 found, 25 and the odd
    // ones from 251 to 259 drop out.
    ui.click("dryKpi_ready");
    ASSERT_TRUE(ui.waitUntil([&] { return screen->listModel()->rowCount() == 5; })); // 250, 252, ..., 258
}
