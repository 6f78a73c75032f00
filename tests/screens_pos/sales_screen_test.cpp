/*
 * Plays a cashier at the sales desk through its real widgets and checks what the desk then shows,
 * stores and sends. A test opens the desk, clicks catalog products into the cart, edits the
 * receipt tiles and reads back both the field text and the cart line behind it. Shift opening is
 * played the same way through its dialogs, with the fake platform's records showing what arrived.
 * The prices in play are 350 ₽ for product A and 35 ₽ for product B, and the history starts with
 * four sales.
 */
#include "screens_pos/pos_fixture.h"

#include "widgets/notice_host.h"

#include <QComboBox>
#include <QJsonArray>
#include <QToolButton>

namespace dorlemix::test {

// The helpers keep no pointers to tiles or lines: they ask the current desk again on each call, so
// an index means the row's position at that moment. After a removal the same index names another
// line.
class SalesDeskTest : public PosTest {
protected:
    // A missing desk is recorded as a failure but still returned as null, because an EXPECT does
    // not stop the test. Callers that use the pointer therefore assert on it first.
    SalesScreen *openDesk()
    {
        openSection(QStringLiteral("sales"));
        SalesScreen *desk = salesScreen();
        EXPECT_NE(desk, nullptr);
        return desk;
    }

    // An index past the last row gives null. The index must not be negative, as only the upper end
    // is checked.
    CartLineTile *tile(int i) const
    {
        const QList<CartLineTile *> tiles = salesScreen()->receiptTiles();
        return i < tiles.size() ? tiles.at(i) : nullptr;
    }

    // Types into a receipt field and leaves it, as a user moving on would.
    void typeAndLeave(QLineEdit *field, const QString &text)
    {
        // A failed ASSERT in a void helper returns from the helper only; the calling test runs on.
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        // An empty text has no keys to press, so Backspace deletes the selection instead. Without
        // it the old value would stay in the field.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeKeys(field, text);
        // Leaving for the catalog's search field.
        ui.find<QLineEdit>("productSearchField")->setFocus(Qt::OtherFocusReason);
        // Runs the events that the focus change queued, so that callers read the field and the
        // line after the edit has been applied.
        QApplication::processEvents();
    }

    // Reads the stored value, not the text in the field: "1.50" on screen is 1.5 here. The row
    // must exist, since the tile is used without a null check.
    double quantity(int i) const { return tile(i)->line()->value("quantity").toDouble(); }
    double price(int i) const { return tile(i)->line()->value("price").toDouble(); }

    void clickStep(int i, const char *name)
    {
        // The button is searched inside the tile because the rows share the same object names; a
        // search over the whole window could hit another row's button.
        auto *button = tile(i)->findChild<QToolButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        click(button);
        QApplication::processEvents();
    }
};

TEST_F(SalesDeskTest, CatalogIntoTheReceipt)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(ui.text("salesShiftLine"), QStringLiteral("Смена: закрыта"));
    EXPECT_NE(ui.find("salesOpenShiftButton"), nullptr);
    // The number in the first tab is the count of lines, not of units. Further down, two of A and
    // one of B are three units but show as 2.
    EXPECT_EQ(desk->tabs()->tabText(0), QStringLiteral("Касса (0)"));
    EXPECT_EQ(desk->tabs()->tabText(1), QStringLiteral("История (4)"));
    EXPECT_EQ(ui.text("salesEmptyReceipt"), QStringLiteral("Добавьте товары"));
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 0 ₽"));
    EXPECT_FALSE(ui.find("salesPayButton")->isEnabled());
    EXPECT_EQ(desk->catalog()->productModel()->rowCount(), 19); // goods and the dry-cleaning services
    ui.screenshot("sales_empty");

    // The same product twice is one line of two.
    clickProduct(productA());
    clickProduct(productA());
    clickProduct(productB());
    ASSERT_EQ(desk->cart().size(), 2);
    EXPECT_DOUBLE_EQ(quantity(0), 2);
    EXPECT_EQ(tile(0)->quantityField()->text(), QStringLiteral("2"));
    EXPECT_EQ(tile(0)->priceField()->text(), QStringLiteral("350"));
    EXPECT_EQ(desk->tabs()->tabText(0), QStringLiteral("Касса (2)"));
    // 2 × 350 + 35 = 735.
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 735 ₽"));
    EXPECT_EQ(textOf(tile(1), "cartLineTotal"), QStringLiteral("= 35 ₽"));
    EXPECT_TRUE(ui.find("salesPayButton")->isEnabled());

    // A thumbnail opens the product's picture and adds nothing.
    ProductListView *list = desk->catalog();
    const QModelIndex first = list->productModel()->index(0, 0);
    // visualRect is relative to the viewport, so the row has to be scrolled into view before its
    // thumbnail's centre is a point that a click can hit.
    list->scrollTo(first);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->rowDelegate()->thumbnailRect(list->visualRect(first)).center());
    QDialog *viewer = ui.dialog("productImageViewer", 5s);
    ASSERT_NE(viewer, nullptr);
    viewer->reject();
    QApplication::processEvents();
    EXPECT_EQ(desk->cart().size(), 2);
    clickProduct(productB());
    // Product B went from 1 to 2, which shows that an ordinary click on the catalog still adds
    // after the picture was closed.
    EXPECT_DOUBLE_EQ(desk->cart()[1]->value("quantity").toDouble(), 2);

    // The catalog's filter narrows the list.
    retype("productSearchField", "zzz");
    EXPECT_EQ(ui.text("salesNothingFound"), QStringLiteral("Ничего не найдено"));
    retype("productSearchField", "");
    EXPECT_EQ(desk->catalog()->productModel()->rowCount(), 19); // goods and the dry-cleaning services
    ui.screenshot("sales_receipt");
}

TEST_F(SalesDeskTest, ReceiptFieldsApplyWhenLeft)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    // Zero, empty and unreadable input all become the smallest quantity, 0.001. Other values are
    // rounded to three decimals, so 1.2345 is stored as 1.235. A whole number is shown without
    // decimals, otherwise at least two are shown: 1.5 as "1.50", 0.375 as it is.
    const struct {
        const char *typed;
        double stored;
        const char *shown;
    } quantities[] = {{"0", 0.001, "0.001"}, {"", 0.001, "0.001"}, {"abc", 0.001, "0.001"},
                      {"1,5", 1.5, "1.50"},   {"2", 2, "2"},          {"1.2345", 1.235, "1.235"},
                      {"0,37", 0.37, "0.37"}, {"0.375", 0.375, "0.375"}};
    for (const auto &q : quantities) {
        typeAndLeave(tile(0)->quantityField(), QString::fromLatin1(q.typed));
        EXPECT_DOUBLE_EQ(quantity(0), q.stored) << q.typed;
        EXPECT_EQ(tile(0)->quantityField()->text(), QString::fromLatin1(q.shown)) << q.typed;
    }
    // Unlike a quantity, an unreadable price falls to 0. A comma is read as the decimal sign and a
    // space as a digit separator, so "1 000" is one thousand.
    const struct {
        const char *typed;
        double stored;
        const char *shown;
    } prices[] = {{"abc", 0, "0"}, {"10,5", 10.5, "10.50"}, {"1 000", 1000, "1000"}};
    for (const auto &p : prices) {
        typeAndLeave(tile(0)->priceField(), QString::fromLatin1(p.typed));
        EXPECT_DOUBLE_EQ(price(0), p.stored) << p.typed;
        EXPECT_EQ(tile(0)->priceField()->text(), QString::fromLatin1(p.shown)) << p.typed;
    }

    // 3 × 10.5 = 31.50 to the kopeck, as the sale is recorded.
    typeAndLeave(tile(0)->quantityField(), "3");
    typeAndLeave(tile(0)->priceField(), "10,5");
    EXPECT_EQ(textOf(tile(0), "cartLineTotal"), QStringLiteral("= 31.50 ₽"));
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 31.50 ₽"));

    // A field being typed in is never rewritten by a rebuild of the shell.
    QLineEdit *qty = tile(0)->quantityField();
    // The focus has to stay in the field during the rebuild, since that is what marks it as being
    // typed in. The steps here avoid typeAndLeave for that reason.
    qty->setFocus(Qt::OtherFocusReason);
    qty->selectAll();
    typeKeys(qty, "7");
    shell()->rebuild();
    // The pointer was taken before the rebuild, so this also needs the tile itself to survive and
    // not be replaced by a new one.
    EXPECT_EQ(qty->text(), QStringLiteral("7"));
    // Clicking the catalog applies what was typed before the product counts.
    clickProduct(productA());
    // The typed 7 is stored first and the click adds one, giving 8. In the other order the click
    // would make 3 into 4 and the late 7 would overwrite it.
    EXPECT_DOUBLE_EQ(quantity(0), 8);
    EXPECT_EQ(tile(0)->quantityField()->text(), QStringLiteral("8"));
}

TEST_F(SalesDeskTest, StepsAndRemoval)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    clickProduct(productB());
    clickProduct(productC());
    ASSERT_EQ(desk->cart().size(), 3);

    typeAndLeave(tile(1)->quantityField(), "1,5");
    // 1.5 − 1 = 0.5. The result is still above zero, so the line stays in the cart.
    clickStep(1, "cartLineMinus");
    EXPECT_DOUBLE_EQ(quantity(1), 0.5);
    EXPECT_EQ(tile(1)->quantityField()->text(), QStringLiteral("0.50"));

    typeAndLeave(tile(2)->quantityField(), "0");
    // The typed 0 was stored as 0.001, so one step up gives 1.001 and not 1.
    clickStep(2, "cartLinePlus");
    EXPECT_DOUBLE_EQ(quantity(2), 1.001);
    EXPECT_EQ(tile(2)->quantityField()->text(), QStringLiteral("1.001"));
    typeAndLeave(tile(2)->priceField(), "99,9");

    // The minus on a quantity of 1 removes the line; the rows below keep
    // showing their own lines.
    clickStep(0, "cartLineMinus");
    // The removal may finish after the click has returned, so the test waits for the cart before
    // it reads tiles by index.
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().size() == 2; }));
    ASSERT_EQ(desk->receiptTiles().size(), 2);
    // With A gone, B moves from row 1 to row 0 and C from row 2 to row 1. Quantity and price are
    // checked on both rows, because a tile left bound to its old line would show a neighbour's
    // values.
    EXPECT_EQ(textOf(tile(0), "cartLineName"), productB());
    EXPECT_EQ(tile(0)->quantityField()->text(), QStringLiteral("0.50"));
    EXPECT_EQ(tile(0)->priceField()->text(), QStringLiteral("35"));
    EXPECT_EQ(tile(1)->quantityField()->text(), QStringLiteral("1.001"));
    EXPECT_EQ(tile(1)->priceField()->text(), QStringLiteral("99.90"));

    // The close button of the first of three lines.
    clickProduct(productA());
    // A was removed before, so it comes back as a new line at the end: the order is now B, C, A.
    ASSERT_EQ(desk->cart().size(), 3);
    click(tile(0)->findChild<QToolButton *>("cartLineRemove"));
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().size() == 2; }));
    EXPECT_EQ(textOf(tile(0), "cartLineName"), productC());
    EXPECT_EQ(tile(0)->priceField()->text(), QStringLiteral("99.90"));
    EXPECT_EQ(textOf(tile(1), "cartLineName"), productA());
    EXPECT_EQ(tile(1)->quantityField()->text(), QStringLiteral("1"));
    // 1.001 × 99.90 = 99.9999, which rounds to 100 ₽ for the line; with 350 for A the total is
    // 450.
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 450 ₽"));
    ui.screenshot("sales_receipt_edited");
}

TEST_F(SalesDeskTest, PayingNeedsAnOpenShiftAndCancellingKeepsTheCart)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    ui.click("salesPayButton");
    EXPECT_TRUE(ui.waitForNotice("Сначала откройте смену"));
    // The notice has to sit in its regular place, not float above the window, and no payment
    // dialog may open behind it.
    EXPECT_FALSE(ui.noticeWithText("Сначала откройте смену")->floating);
    EXPECT_EQ(ui.find<QDialog>("salesPaymentDialog"), nullptr);

    openShiftDirectly("1", 1000);
    EXPECT_EQ(ui.text("salesShiftLine"), QStringLiteral("Смена: открыта · Магазин на Ленина, 12"));
    EXPECT_EQ(ui.find("salesOpenShiftButton"), nullptr);
    ui.click("salesPayButton");
    ASSERT_NE(ui.dialog("salesPaymentDialog"), nullptr);
    ui.screenshot("sales_payment_dialog");
    ui.answer("salesPaymentDialog", "salesPaymentCancel");
    // Leaves time for any late effect of the cancelled dialog, so that the checks below would
    // catch a sale made after it closed.
    QTest::qWait(20);
    EXPECT_EQ(desk->cart().size(), 1);
    EXPECT_EQ(desk->tabs()->currentIndex(), 0);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
}

TEST_F(SalesDeskTest, HistorySearch)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    desk->tabs()->setCurrentIndex(1);
    RecordListModel *rows = desk->history()->records();
    EXPECT_EQ(rows->rowCount(), 4);
    QStringList titles;
    for (int i = 0; i < rows->rowCount(); ++i)
        titles << SalesScreen::historyCard(rows->recordAt(i)).title;
    EXPECT_TRUE(titles.contains(QStringLiteral("Иванова Мария · 1468 ₽"))) << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Без клиента · -259 ₽"))) << titles.join(" | ").toStdString();
    ui.screenshot("sales_history");
    // Letter case does not matter and outer spaces are dropped: "card" finds 302 and " 303 " finds
    // the sale with that id. A part of the client's name is enough. The last two queries are
    // payment words that match none of the four sales.
    const struct {
        const char *query;
        QStringList ids;
    } cases[] = {
        {"card", {"302"}},          {"CASH", {"301", "304"}}, {"иванова", {"301"}},
        {" 303 ", {"303"}},         {"Безнал", {}},           {"Смешанная", {}},
    };
    for (const auto &c : cases) {
        retype("salesHistorySearch", QString::fromUtf8(c.query));
        QStringList ids;
        for (int i = 0; i < rows->rowCount(); ++i)
            ids << readString(rows->recordAt(i).value("id"));
        // Only the set of sales found matters here, so the order of the list is taken out. The
        // expected ids have to be written in ascending order.
        ids.sort();
        EXPECT_EQ(ids, c.ids) << c.query;
        if (c.ids.isEmpty()) {
            EXPECT_EQ(ui.text("salesNoHistory"), QStringLiteral("Нет продаж за период")) << c.query;
        }
    }
}

TEST_F(SalesDeskTest, OpeningTheShiftFromTheDesk)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    goOffline();
    ui.click("salesOpenShiftButton");
    // The refusal comes before the dialog, so the cashier does not fill in a form that cannot be
    // sent.
    EXPECT_TRUE(ui.waitForNotice("Открытие смены доступно только онлайн"));
    EXPECT_EQ(ui.find<QDialog>("salesOpenShiftDialog"), nullptr);
    goOnline();

    ui.click("salesOpenShiftButton");
    QDialog *dialog = ui.dialog("salesOpenShiftDialog");
    ASSERT_NE(dialog, nullptr);
    auto *points = findVisible<QComboBox>(dialog, "salesOpenShiftPoint");
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->currentText(), QStringLiteral("Магазин на Ленина, 12"));
    EXPECT_EQ(field("salesOpenShiftAmount"), QStringLiteral("0"));
    ui.screenshot("sales_open_shift_dialog");
    // Picks the second point, so the checks below can tell the chosen point from the one
    // preselected by default.
    points->setCurrentIndex(1);
    retype("salesOpenShiftAmount", "2 500,5");
    // Keeps the first opening running for 400 ms, long enough to try a second click while it is
    // under way.
    ui.platform.setRouteDelay("shift/open", 400ms);
    ui.answer("salesOpenShiftDialog", "salesOpenShiftConfirm");
    // No second opening while the first one runs.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.find("salesOpenShiftButton") || !ui.find("salesOpenShiftButton")->isEnabled(); }));
    if (QWidget *again = ui.find("salesOpenShiftButton"))
        QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_TRUE(ui.waitForNotice("Смена открыта"));
    // Counts requests as the server received them, so a second one would be noticed even if the
    // platform had refused it.
    EXPECT_EQ(ui.server.countRoute("shift/open"), 1);
    ASSERT_EQ(ui.platform.shiftEvents("open").size(), 1);
    EXPECT_EQ(ui.platform.shiftEvents("open").first().pointId, QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(ui.platform.shiftEvents("open").first().amount, 2500.5);
    EXPECT_EQ(ui.text("salesShiftLine"), QStringLiteral("Смена: открыта · Склад на Заводской"));
    EXPECT_EQ(ui.find("salesOpenShiftButton"), nullptr);
    EXPECT_EQ(ui.text("openShiftPoint"), QStringLiteral("Склад на Заводской"));
    ui.screenshot("sales_shift_open");
}

// A cashier who looks at another section mid-sale comes back to the
// receipt as it was; only paying or clearing it empties it.
TEST_F(SalesDeskTest, TheReceiptStaysWhileOtherSectionsAreShown)
{
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    clickProduct(productB());
    typeAndLeave(tile(1)->quantityField(), "0,5");
    for (const char *other : {"shift", "clients", "home"}) {
        SCOPED_TRACE(other);
        // Both sides are wrapped because comparing two plain char pointers would compare
        // addresses, not text.
        if (QLatin1String(other) == QLatin1String("shift"))
            openShiftSection(); // its load ends before the desk comes back
        else
            openSection(QString::fromLatin1(other));
        openSection(QStringLiteral("sales"));
        // The desk is looked up again after the return, as the earlier pointer need not be the
        // screen now shown.
        SalesScreen *back = salesScreen();
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->cart().size(), 2);
        EXPECT_EQ(back->tabs()->tabText(0), QStringLiteral("Касса (2)"));
        EXPECT_EQ(tile(1)->quantityField()->text(), QStringLiteral("0.50"));
        // 350 + 0.5 × 35 = 367.50.
        EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 367.50 ₽"));
    }
    ui.screenshot("sales_receipt_kept");
}

// An opening cash that does not read keeps the dialog open with the field's
// message; nothing is sent until it reads.
TEST_F(SalesDeskTest, AnOpeningCashTypoIsRefusedInItsField)
{
    openDesk();
    ui.click("salesOpenShiftButton");
    ASSERT_NE(ui.dialog("salesOpenShiftDialog"), nullptr);
    // A dot and a comma in one number are refused, not guessed at. Without the dot the same digits
    // read as 1500.5 further down.
    retype("salesOpenShiftAmount", "1.500,50");
    ui.click("salesOpenShiftConfirm");
    // Gives a wrongly accepted amount time to close the dialog or reach the server before both are
    // checked.
    QTest::qWait(50);
    EXPECT_NE(ui.find<QDialog>("salesOpenShiftDialog"), nullptr);
    EXPECT_EQ(ui.text("salesOpenShiftAmountError"), QStringLiteral("Не число. Введите, например, 1500,50"));
    ui.screenshot("sales_open_shift_typo");
    EXPECT_EQ(ui.server.countRoute("shift/open"), 0);
    retype("salesOpenShiftAmount", "1500,50");
    // Enter presses the main button.
    QTest::keyClick(ui.find<QLineEdit>("salesOpenShiftAmount"), Qt::Key_Return);
    EXPECT_TRUE(ui.waitForNotice("Смена открыта"));
    ASSERT_EQ(ui.platform.shiftEvents("open").size(), 1);
    EXPECT_DOUBLE_EQ(ui.platform.shiftEvents("open").first().amount, 1500.5);
}

// With one accessible point the dialog names it, and that is the point sent,
// whatever the profile's selection says.
TEST_F(SalesDeskTest, OnePointIsNamedAndSent)
{
    // The profile selects point 3, which the list below marks as not accessible. That leaves point
    // 2 as the one choice, against the selection.
    ui.platform.setProfileField("selected_point_id", 3);
    ui.platform.setProfileField("points_of_sale",
                                QJsonArray{QJsonObject{{"id", 2}, {"name", "Склад на Заводской"}},
                                           QJsonObject{{"id", 3}, {"name", "ТЦ"}, {"can_access", false}}});
    // The app has to load the changed profile before the desk opens, or the dialog would still
    // offer the old points.
    syncWait(ui.auth().refreshBootstrap());
    openDesk();
    ui.click("salesOpenShiftButton");
    ASSERT_NE(ui.dialog("salesOpenShiftDialog"), nullptr);
    EXPECT_EQ(ui.text("salesOpenShiftPointName"), QStringLiteral("Точка: Склад на Заводской"));
    EXPECT_EQ(ui.find("salesOpenShiftPoint"), nullptr);
    ui.answer("salesOpenShiftDialog", "salesOpenShiftConfirm");
    EXPECT_TRUE(ui.waitForNotice("Смена открыта"));
    ASSERT_EQ(ui.server.requestsFor("shift/open").size(), 1);
    // Going through a variant accepts the id both as a JSON number and as a string.
    EXPECT_EQ(ui.server.requestsFor("shift/open")[0].json().value("point_id").toVariant().toString(), QStringLiteral("2"));
}

TEST_F(SalesDeskTest, ConflictOnOpeningFromTheDesk)
{
    openDesk();
    // Another user's shift is opened on the platform itself, so the app learns of it only from the
    // answer to its own request.
    ui.platform.openShiftFor(QStringLiteral("kassir@dorlemix.test"), QStringLiteral("1"), 300);
    ui.click("salesOpenShiftButton");
    ASSERT_NE(ui.dialog("salesOpenShiftDialog"), nullptr);
    retype("salesOpenShiftAmount", "150");
    ui.answer("salesOpenShiftDialog", "salesOpenShiftConfirm");
    QDialog *conflict = ui.dialog("shiftConflictDialog");
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(textOf(conflict, "dialogText"),
              QStringLiteral("На точке уже открыта смена пользователя Игорь Павлов\n\nЗакрыть чужую смену и открыть свою?"));
    ui.answer("shiftConflictDialog", "shiftConflictConfirm");
    ASSERT_TRUE(ui.waitUntil([&] { return ui.auth().isShiftOpen(); }));
    const QList<RecordedRequest> opens = ui.server.requestsFor("shift/open");
    // The first request met the conflict and the second followed the confirmation. The second must
    // repeat the point and the cash, so that nothing typed is lost on the way.
    ASSERT_EQ(opens.size(), 2);
    EXPECT_EQ(opens[1].json().value("conflict_action").toString(), QStringLiteral("close_and_open"));
    EXPECT_EQ(opens[1].json().value("point_id"), opens[0].json().value("point_id"));
    EXPECT_DOUBLE_EQ(opens[1].json().value("opening_cash").toDouble(), 150);
    // The session knows of the open shift before the desk has to show it, hence a second wait for
    // the text.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text("salesShiftLine").startsWith(QStringLiteral("Смена: открыта")); }));
}

} // namespace dorlemix::test
