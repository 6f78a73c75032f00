/*
 * Sells products on a desk that is offline and follows one amount from the receipt line through
 * the payment dialog to the queued sale and its history row. SetUp opens a shift and cuts the
 * network, so a paid sale stays among the pending operations, where saleOf finds it by the id of
 * the history row. The first test runs a table of amounts through the whole path; the second
 * checks that unreadable numbers stop the path before the dialog.
 */
#include "screens_pos/pos_fixture.h"

#include <QJsonArray>

namespace dorlemix::test {

// The desk, the payment dialog, the recorded sale and the history name one
// amount, to the kopeck.
class SalesAmountsTest : public PosTest {
protected:
    // The order matters: the base class signs in, the shift is opened while the network is still
    // up, and the network goes before the first sale so that the sale is queued.
    void SetUp() override
    {
        PosTest::SetUp();
        openShiftDirectly("1", 1000);
        goOffline();
        openSection(QStringLiteral("sales"));
    }

    // Asks the desk for its tiles again on every call, so no pointer is kept across a sale. An
    // index past the end gives nullptr; i must not be negative.
    CartLineTile *tile(int i) const
    {
        const QList<CartLineTile *> tiles = salesScreen()->receiptTiles();
        return i < tiles.size() ? tiles.at(i) : nullptr;
    }

    // Selecting all first makes the typed keys replace the old text. Moving the focus to the
    // product search ends the edit as a cashier would by clicking elsewhere, and the event pass
    // lets the desk react before the caller reads its labels.
    void typeAndLeave(QLineEdit *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        typeKeys(field, text);
        ui.find<QLineEdit>("productSearchField")->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }

    // The payload of the queued sale behind a local history row.
    QJsonObject saleOf(const QJsonObject &row) const
    {
        // An operation with id "abc" belongs to the row with id "local:abc". Without a match the
        // result is an empty object, whose numbers read as 0, so the caller's checks fail instead
        // of crashing.
        for (const SyncOperation &op : ui.database().getPendingSyncOps())
            if (QStringLiteral("local:") + op.id == row.value("id").toString())
                return op.payload;
        return {};
    }

    bool anySaleQueued() const
    {
        for (const SyncOperation &op : ui.database().getPendingSyncOps())
            if (op.module == QLatin1String("sales"))
                return true;
        return false;
    }
};

TEST_F(SalesAmountsTest, WeightsKopecksBonusAndMixedAgreeEverywhere)
{
    struct Case {
        const char *name;
        const char *qty;
        const char *price;
        const char *total;     // desk, dialog title
        const char *points;    // bonus points written off, none: no client
        const char *payable;   // the green line, when a bonus applies
        const char *cashPart;  // typed into the mixed form, none: cash
        const char *cardPart;  // what the form writes into the other part
        double recorded;       // the local sale row's total
    };
    // Worked amounts: 0.37 × 1450 = 536.50, 3 × 99.99 = 299.97, 350 − 10.50 = 339.50 to pay, and
    // 0.375 × 1450 = 543.75, of which 300 in cash leaves 243.75 for the card. Both the comma and
    // the point appear as decimal separators.
    const Case cases[] = {
        {"weight", "0,37", "1450", "536.50", nullptr, nullptr, nullptr, nullptr, 536.5},
        {"kopecks", "3", "99,99", "299.97", nullptr, nullptr, nullptr, nullptr, 299.97},
        {"bonus", "1", "350", "350", "10,5", "К оплате: 339.50 ₽ (скидка баллами −10.50 ₽)", nullptr, nullptr, 350},
        {"mixed", "0.375", "1450", "543.75", nullptr, nullptr, "300", "243.75", 543.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SalesScreen *desk = salesScreen();
        ASSERT_NE(desk, nullptr);
        desk->tabs()->setCurrentIndex(0);
        clickProduct(productA());
        ASSERT_NE(tile(0), nullptr);
        typeAndLeave(tile(0)->quantityField(), QString::fromUtf8(c.qty));
        typeAndLeave(tile(0)->priceField(), QString::fromUtf8(c.price));
        const QString total = QString::fromUtf8(c.total) + QStringLiteral(" ₽");
        EXPECT_EQ(ui.text("cartLineTotal"), QStringLiteral("= ") + total);
        EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: ") + total);
        if (std::string(c.name) == "weight")
            ui.screenshot("sales_desk_kopecks");

        ui.click("salesPayButton");
        ASSERT_NE(ui.dialog("salesPaymentDialog"), nullptr);
        EXPECT_EQ(ui.text("salesPaymentTitle"), QStringLiteral("Оплата · ") + total);
        if (std::string(c.name) == "weight")
            ui.screenshot("sales_payment_dialog_kopecks");
        if (c.points) {
            typeInto(ui.find<QLineEdit>("clientCardField"), QStringLiteral("1001"));
            // The points field becomes enabled some time after the card number is typed, and a
            // disabled field takes no keys.
            ASSERT_TRUE(ui.waitUntil([&] { return ui.find<QLineEdit>("salesPaymentPoints")->isEnabled(); }));
            typeInto(ui.find<QLineEdit>("salesPaymentPoints"), QString::fromUtf8(c.points));
            ui.click("salesPaymentApply");
            EXPECT_EQ(ui.text("salesPaymentPayable"), QString::fromUtf8(c.payable));
            ui.screenshot("sales_payment_kopecks");
        }
        if (c.cashPart) {
            ui.click("payMixed");
            ASSERT_NE(ui.dialog("mixedPaymentDialog"), nullptr);
            EXPECT_EQ(ui.text("mixedPaymentTitle"), QStringLiteral("Смешанная оплата · ") + total);
            typeInto(ui.find<QLineEdit>("mixedCashField"), QString::fromUtf8(c.cashPart));
            EXPECT_EQ(ui.find<QLineEdit>("mixedCardField")->text(), QString::fromUtf8(c.cardPart));
            ui.answer("mixedPaymentDialog", "mixedPaymentConfirm");
        } else {
            ui.answer("salesPaymentDialog", "payCash");
        }
        // The payment goes on after the dialog has closed. Reading the history before the cart is
        // empty and the shell idle could find the previous sale.
        ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().isEmpty() && !shell()->isBusy(); }));

        // Sales of earlier passes stay in the cache, so the newest one has to stand first.
        const QJsonObject row = ui.auth().cachedSalesOrders().first();
        const QJsonObject sale = saleOf(row);
        const QJsonObject item = sale.value("items").toArray().at(0).toObject();
        // The product of two doubles is rarely exact, so half a kopeck of difference is allowed.
        EXPECT_NEAR(item.value("quantity").toDouble() * item.value("price").toDouble(), c.recorded, 0.005);
        if (c.points) {
            EXPECT_EQ(sale.value("bonus_discount_rub").toString(), QStringLiteral("10.50"));
        }
        if (c.cashPart) {
            EXPECT_DOUBLE_EQ(sale.value("payment_cash").toDouble(), 300);
            EXPECT_DOUBLE_EQ(sale.value("payment_card").toDouble(), 243.75);
        }
        // The row keeps the full price even when points were used: 350 in the bonus case, not
        // 339.50.
        EXPECT_DOUBLE_EQ(row.value("total").toDouble(), c.recorded);
        // Drops the client part before the first separator: "Без клиента · 536.50 ₽" leaves
        // "536.50 ₽".
        EXPECT_EQ(SalesScreen::historyCard(row).title.section(QStringLiteral(" · "), 1), total);
    }
}

// A number that does not read is refused in its field, and nothing is paid.
TEST_F(SalesAmountsTest, ATypoIsRefusedInItsFieldAndNothingIsSent)
{
    clickProduct(productA());
    ASSERT_NE(tile(0), nullptr);
    // The first typo mixes a point and a comma, the second has two commas; neither may be guessed
    // into a number.
    for (const char *typo : {"1.500,50", "12,5,0"}) {
        typeAndLeave(tile(0)->priceField(), QString::fromLatin1(typo));
        EXPECT_DOUBLE_EQ(tile(0)->line()->value("price").toDouble(), 350) << typo;
        EXPECT_EQ(ui.text("cartLinePriceError"), QStringLiteral("Не число. Введите, например, 1500,50")) << typo;
        typeAndLeave(tile(0)->quantityField(), QString::fromLatin1(typo));
        EXPECT_DOUBLE_EQ(tile(0)->line()->value("quantity").toDouble(), 1) << typo;
    }
    // The line still holds its last good values, 1 × 350, although both fields now show a typo.
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 350 ₽"));
    ui.screenshot("sales_desk_typo_refused");
    const qsizetype before = ui.noticeTexts().size();
    ui.click("salesPayButton");
    // A dialog that must not appear cannot be waited for, so it gets a moment to show up before
    // its absence is checked.
    QTest::qWait(50);
    EXPECT_EQ(ui.find<QDialog>("salesPaymentDialog"), nullptr);
    EXPECT_TRUE(newNotices(before).contains(QStringLiteral("Исправьте количество или цену в чеке")));
    EXPECT_FALSE(anySaleQueued());

    // Correcting both fields clears the error and the total counts again: 1500.50 × 2 = 3001,
    // written without kopecks because it is whole.
    typeAndLeave(tile(0)->priceField(), QStringLiteral("1500,50"));
    typeAndLeave(tile(0)->quantityField(), QStringLiteral("2"));
    EXPECT_EQ(ui.find<QLabel>("cartLinePriceError"), nullptr);
    EXPECT_EQ(ui.text("salesTotal"), QStringLiteral("Итого: 3001 ₽"));
}

} // namespace dorlemix::test
