/*
 * Checks the sales desk's rules as plain functions, without signing in or reaching a platform:
 * number texts, the cart line made from a product, the payload made from cart lines and a payment,
 * the history card, and the point offered at opening. Most tests walk a table of inputs and
 * expected results and print the failing case. The last one needs a real window, because it
 * presses a key in a dialog.
 */
#include "screens/cart_line_tile.h"
#include "screens/point_choice.h"
#include "screens/sales_screen.h"
#include "support/qt_printers.h"
#include "support/sync_wait.h"
#include "support/ui_helpers.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace dorlemix::test {

TEST(SalesDeskRules, ReceiptFieldTexts)
{
    // Whole numbers are written without decimals, others with two, so 0.001 becomes "0.00" and not
    // "0". Text is read as a number first, "2,5" giving "2.50"; text that does not read, null and
    // an undefined value give "0".
    const struct {
        QJsonValue value;
        QString text;
    } cases[] = {
        {1, "1"},          {1.5, "1.50"},          {0.001, "0.00"},      {10.5, "10.50"},
        {1500, "1500"},    {QString("2,5"), "2.50"}, {QString("abc"), "0"}, {QJsonValue(), "0"},
        {QJsonValue(QJsonValue::Undefined), "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CartLineTile::fmtNum(c.value), c.text) << c.value.toVariant().toString().toStdString();
}

// A price sent as text is read as a person writes it.
TEST(SalesDeskRules, SellPrice)
{
    // Ordinary and non-breaking spaces may group the digits, and a comma or a point may mark the
    // decimals. Values that are neither a number nor readable text give 0, and true is not taken
    // as 1.
    const struct {
        QJsonValue value;
        double price;
    } cases[] = {
        {350, 350},           {489.9, 489.9},         {QString("1 500,50"), 1500.5}, {QString("1\u00A0500"), 1500},
        {QString("1500.5"), 1500.5}, {QString("abc"), 0}, {QJsonValue(), 0},           {true, 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(SalesScreen::sellPrice(c.value), c.price) << c.value.toVariant().toString().toStdString();
}

TEST(SalesDeskRules, CartLineOfAProduct)
{
    const QJsonObject line = SalesScreen::cartLineFor(
        QJsonObject{{"id", 109}, {"name", "Щётка"}, {"category_id", 4}, {"sell_price", "350,5"}, {"image_url", "a.png"}});
    // Numeric ids turn into text, 109 into "109", and the price text "350,5" into a number. The
    // picture keys the product lacks are present as null: the objects are compared key by key, so
    // leaving them out would fail.
    EXPECT_EQ(line, (QJsonObject{{"product_id", "109"},
                                 {"product_name", "Щётка"},
                                 {"category_id", "4"},
                                 {"quantity", 1},
                                 {"price", 350.5},
                                 {"line_discount_percent", 0},
                                 {"image_url", "a.png"},
                                 {"image_local_path", QJsonValue()},
                                 {"image", QJsonValue()}}));
    // A product without id, category or price still makes a line, with empty ids and a price of 0.
    const QJsonObject bare = SalesScreen::cartLineFor(QJsonObject{{"name", "Без цены"}});
    EXPECT_EQ(bare.value("product_id").toString(), QString());
    EXPECT_EQ(bare.value("category_id").toString(), QString());
    EXPECT_EQ(bare.value("price").toDouble(), 0);
}

TEST(SalesDeskRules, SalePayloads)
{
    // The product has all three picture keys, to show that "image" alone goes into the payload;
    // the address and the local path stay on the device.
    const QJsonObject line = SalesScreen::cartLineFor(
        QJsonObject{{"id", 101}, {"name", "Ваниш"}, {"category_id", 1}, {"sell_price", 489}, {"image_url", "x.png"},
                    {"image_local_path", "/tmp/x.png"}, {"image", "/x.png"}});
    const QJsonObject item{{"product_id", "101"}, {"product_name", "Ваниш"}, {"category_id", "1"}, {"quantity", 1},
                           {"price", 489},        {"line_discount_percent", 0}, {"image", "/x.png"}};
    const QJsonObject shift{{"open", true}, {"point_id", "1"}, {"point_name", "Магазин"}};
    const QString id = QStringLiteral("0123456789abcdef01234567");
    using Result = SalesPaymentResult;
    // The payment's values are the method, the client, the bonus discount, the cash part and the
    // card part. The discount is rounded to kopecks before it is taken off: 123.456 is sent as
    // "123.46" and leaves 489 − 123.46 = 365.54 in cash. 0.125 is an exact half in binary and must
    // round up to "0.13", leaving 488.87. Mixed parts are sent as given, without being matched to
    // the lines. A zero discount, an empty client and a missing point add no key.
    const struct {
        const char *name;
        Result payment;
        std::optional<QJsonObject> shift;
        QJsonObject extra; // besides items, payment_method and offline_sync_id
    } cases[] = {
        // Cash sends the cash handed over: the lines less the bonus discount.
        {"cash", Result{"CASH", std::nullopt, 0, std::nullopt, std::nullopt}, shift,
         QJsonObject{{"point_id", "1"}, {"payment_cash", 489}}},
        {"card without a shift", Result{"CARD", std::nullopt, 0, std::nullopt, std::nullopt}, std::nullopt, QJsonObject{}},
        {"shift without a point", Result{"CASH", std::nullopt, 0, std::nullopt, std::nullopt},
         QJsonObject{{"open", true}, {"point_id", QJsonValue()}}, QJsonObject{{"payment_cash", 489}}},
        {"numeric point as stored", Result{"CASH", std::nullopt, 0, std::nullopt, std::nullopt},
         QJsonObject{{"point_id", 2}}, QJsonObject{{"point_id", 2}, {"payment_cash", 489}}},
        {"mixed 300/700", Result{"MIXED", std::nullopt, 0, 300.0, 700.0}, shift,
         QJsonObject{{"point_id", "1"}, {"payment_cash", 300}, {"payment_card", 700}}},
        {"bonus 123.456", Result{"CASH", QString("201"), 123.456, std::nullopt, std::nullopt}, shift,
         QJsonObject{{"point_id", "1"}, {"client_id", "201"}, {"bonus_discount_rub", "123.46"}, {"payment_cash", 365.54}}},
        {"bonus 300", Result{"CARD", QString("201"), 300, std::nullopt, std::nullopt}, std::nullopt,
         QJsonObject{{"client_id", "201"}, {"bonus_discount_rub", "300.00"}}},
        {"bonus half a kopeck", Result{"CASH", std::nullopt, 0.125, std::nullopt, std::nullopt}, std::nullopt,
         QJsonObject{{"bonus_discount_rub", "0.13"}, {"payment_cash", 488.87}}},
        {"empty client id", Result{"CASH", QString(), 0, std::nullopt, std::nullopt}, std::nullopt,
         QJsonObject{{"payment_cash", 489}}},
    };
    // The keys common to all cases are joined with the case's own, and the whole objects are
    // compared. A key too many, such as payment_cash on a card sale, therefore fails as surely as
    // a missing one.
    for (const auto &c : cases) {
        QJsonObject expected{{"items", QJsonArray{item}}, {"payment_method", c.payment.paymentMethod}, {"offline_sync_id", id}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
            expected.insert(it.key(), it.value());
        EXPECT_EQ(SalesScreen::salePayload({line}, c.payment, id, c.shift), expected) << c.name;
    }
}

TEST(SalesDeskRules, PaymentLabels)
{
    // The codes are matched exactly, so "card" in small letters does not count as "CARD". Null and
    // unknown codes fall back to the cash label.
    const struct {
        QJsonValue method;
        QString label;
    } cases[] = {{"CARD", "Безналичный"}, {"MIXED", "Смешанная"}, {"CASH", "Наличный"},
                 {QJsonValue(), "Наличный"}, {"card", "Наличный"}, {"SBP", "Наличный"}};
    for (const auto &c : cases)
        EXPECT_EQ(SalesScreen::paymentLabel(c.method), c.label) << c.method.toString().toStdString();
}

TEST(SalesDeskRules, HistoryCards)
{
    // An empty client name and a missing one read the same. A numeric total is rounded to kopecks,
    // 536.4999999999999 to "536.50", while a total that came as text is shown untouched. The first
    // line keeps its separator when the date is missing. A waiting sale, a dry-cleaning order or a
    // note adds a second line, and the dry-cleaning note is joined to its label.
    const struct {
        QJsonObject row;
        QString title;
        QStringList lines;
    } cases[] = {
        {QJsonObject{{"client_name", "Иванова Мария"}, {"total", 1468}, {"payment_method", "CASH"},
                     {"created_at", "2026-12-18 09:40:00"}},
         "Иванова Мария · 1468 ₽", {"Наличный · 2026-12-18 09:40:00"}},
        {QJsonObject{{"client_name", ""}, {"total", 1468.5}, {"payment_method", "CARD"}},
         "Без клиента · 1468.50 ₽", {"Безналичный · "}},
        {QJsonObject{{"total", 536.4999999999999}, {"payment_method", "CASH"}}, "Без клиента · 536.50 ₽", {"Наличный · "}},
        {QJsonObject{{"total", "1 200,00"}, {"payment_method", "MIXED"}, {"pending_offline", true}},
         "Без клиента · 1 200,00 ₽", {"Смешанная · ", "⏳ ожидает синхронизации"}},
        {QJsonObject{{"total", 900}, {"source", "dry_cleaning"}, {"note", "Х09"}},
         "Без клиента · 900 ₽", {"Наличный · ", "Химчистка · Х09"}},
        {QJsonObject{{"total", 900}, {"source", "dry_cleaning"}}, "Без клиента · 900 ₽", {"Наличный · ", "Химчистка"}},
        {QJsonObject{{"total", 900}, {"note", "возврат"}}, "Без клиента · 900 ₽", {"Наличный · ", "возврат"}},
    };
    for (const auto &c : cases) {
        const RecordCard card = SalesScreen::historyCard(c.row);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.subtitle, c.lines) << c.title.toStdString();
    }
}

// The point the desk's opening starts with is one the dialog shows.
TEST(SalesDeskRules, DefaultPoint)
{
    const QJsonObject shop{{"id", 1}, {"name", "Магазин"}};
    const QJsonObject store{{"id", 2}, {"name", "Склад"}};
    // The other two points carry no can_access at all and still count as accessible; an explicit
    // false shuts a point out.
    const QJsonObject closed{{"id", 3}, {"name", "ТЦ"}, {"can_access", false}};
    // The shift is closed, yet its point still counts. The id is text here and a number in the
    // points and in the next shift, so ids have to be compared across both forms.
    const QJsonObject lastShift{{"open", false}, {"point_id", "2"}};
    const QJsonObject shiftOnClosed{{"open", false}, {"point_id", 3}};
    // The shift's point is tried first, then the selected one, then a sole remaining point;
    // otherwise nothing is chosen. In "both outside, one point" the shift and the selection both
    // name point 3, which is not accessible, so the shop, left alone, gives "1".
    const struct {
        const char *name;
        std::optional<QJsonObject> shift;
        std::optional<QString> selected;
        QList<QJsonObject> points;
        std::optional<QString> start;
    } cases[] = {
        {"shift's point first", lastShift, QString("1"), {shop, store}, QString("2")},
        {"selected point next", std::nullopt, QString("1"), {shop, store}, QString("1")},
        {"shift's point outside, selected counts", shiftOnClosed, QString("1"), {shop, store, closed}, QString("1")},
        {"both outside, two points", shiftOnClosed, QString("3"), {shop, store, closed}, std::nullopt},
        {"both outside, one point", shiftOnClosed, QString("3"), {shop, closed}, QString("1")},
        {"nothing, one point", std::nullopt, std::nullopt, {store}, QString("2")},
        {"nothing, two points", std::nullopt, std::nullopt, {shop, store}, std::nullopt},
        {"no point", lastShift, QString("1"), {closed}, std::nullopt},
    };
    // The points are filtered before the choice, so a point the cashier may not use cannot win
    // even when the shift names it.
    for (const auto &c : cases)
        EXPECT_EQ(SalesScreen::defaultPointId(c.shift, c.selected, accessiblePoints(c.points)), c.start) << c.name;
}

// A stray Enter on the conflict question never closes another cashier's
// shift: it answers "Отмена".
TEST(SalesDeskRules, EnterNeverClosesAnotherCashiersShift)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The question runs while the test goes on: its result is held here, the key is pressed in the
    // open dialog, and the answer is collected at the end.
    auto asking = askCloseOtherShift(&window, QStringLiteral("Смена открыта другим пользователем"));
    QDialog *dialog = waitForVisible<QDialog>(&window, QStringLiteral("shiftConflictDialog"));
    ASSERT_NE(dialog, nullptr);
    // Enter goes to whatever has the focus, as from a real keyboard, so the result depends on the
    // dialog's initial focus and default button. The dialog itself gets the key when nothing is
    // focused.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
    // 0 is the cancelling answer. It differs from an empty optional, so a dialog that closed
    // without an answer would not pass.
    EXPECT_EQ(syncWait(std::move(asking), std::chrono::seconds(5)), std::optional<int>(0));
}

} // namespace dorlemix::test
