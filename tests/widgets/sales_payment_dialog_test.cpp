/*
 * Operates the sales payment dialog through keys and clicks and compares the answer its coroutine
 * returns. A test calls open, may bind a client with chooseCard and discount the total with
 * writeOff, then ends the dialog with a button or key and collects the answer through result. The
 * task is kept in the fixture between these steps because the dialog is answered long after open
 * has returned. The dialog and card pointers belong to the dialog currently open and are renewed
 * by each open.
 */
#include "widget_fixture.h"

#include "payment_test_printers.h"

#include "support/sync_wait.h"
#include "widgets/notice_host.h"
#include "widgets/sales_payment_dialog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// The balances come as a number, as a string under another key, and as an amount above the 1000 ₽
// total most tests use, so that either the balance or the percentage can be the limit.
const QJsonArray clients{
    QJsonObject{{"id", "c-1"}, {"name", "Анна Смирнова"}, {"card_number", "CARD-500"}, {"phone", "+79001234567"},
                {"bonus_balance", 500}},
    QJsonObject{{"id", "c-2"}, {"name", "Пётр"}, {"card_number", "CARD-7"}, {"bonus_points", "40"}},
    QJsonObject{{"id", "c-3"}, {"name", "Ольга"}, {"card_number", "GOLD"}, {"bonus_balance", 2000}},
};

// 2 × 500 = 1000, the total passed by the bonus tests that check amounts; the total is a separate
// argument and is not taken from here by the tests.
const QJsonArray cart{QJsonObject{{"quantity", 2}, {"price", 500}, {"category_id", "c1"}}};

// One point is worth one rouble, and at most 30 % of the total may be paid with points: 300 ₽ of
// 1000 ₽.
const QJsonObject bonusOn{{"enabled", true}, {"points_to_ruble", 1}, {"max_bonus_payment_percent", 30}};

class SalesPaymentTest : public WidgetTest {
protected:
    void open(double total, std::optional<QJsonObject> settings)
    {
        window->resize(900, 800);
        showWindow();
        // A QCoro task starts running when it is created, so the dialog appears without anyone
        // awaiting the task yet.
        task.emplace(showSalesPaymentDialog(window.get(), total, clients, cart, std::move(settings)));
        dialog = waitForVisible<QDialog>(window.get(), "salesPaymentDialog");
        // A failed ASSERT leaves only this helper; the calling test goes on with the pointers as
        // they are.
        ASSERT_NE(dialog, nullptr);
        // The card field is expected with and without a bonus programme, since every test opens
        // through here.
        card = findVisible<QLineEdit>(dialog, "clientCardField");
        ASSERT_NE(card, nullptr);
    }

    std::optional<SalesPaymentResult> result()
    {
        // Needs a preceding open, because an empty optional must not be dereferenced. The task is
        // moved out and the member reset first, so the next open starts from an empty slot.
        auto t = std::move(*task);
        task.reset();
        return syncWait(std::move(t), 5s);
    }

    // Types a card number and waits until the dialog has taken the result.
    void chooseCard(const QString &text, const QString &balanceLine)
    {
        card->setFocus();
        // Selecting everything makes the typed number replace the previous one instead of being
        // added to it.
        card->selectAll();
        typeKeys(card, text);
        ASSERT_TRUE(waitUntil([&] { return textOf(dialog, "salesPaymentBalance") == balanceLine; }, 5s))
            << textOf(dialog, "salesPaymentBalance").toStdString();
        // The balance may already read as expected, as when CARD-5 follows CARD-500 and both show
        // 500; the wait then ends at once, and this pause still lets queued events run.
        QTest::qWait(10);
    }

    void writeOff(const QString &points)
    {
        auto *field = findVisible<QLineEdit>(dialog, "salesPaymentPoints");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        typeKeys(field, points);
        click(findVisible<QPushButton>(dialog, "salesPaymentApply"));
    }

    // The outer optional tells whether a dialog is pending, the inner one whether it was paid: a
    // cancelled dialog answers nullopt.
    std::optional<QCoro::Task<std::optional<SalesPaymentResult>>> task;
    QDialog *dialog = nullptr;
    QLineEdit *card = nullptr;
};

} // namespace

TEST_F(SalesPaymentTest, WithoutBonusProgrammeTheChoicesAnswerAtOnce)
{
    // No settings, a switch that is the string "true" and a switch that is false all count as no
    // programme: only a real boolean true turns it on.
    const std::optional<QJsonObject> settings[] = {std::nullopt, QJsonObject{{"enabled", "true"}},
                                                   QJsonObject{{"enabled", false}}};
    for (const auto &s : settings) {
        open(1234.5, s);
        EXPECT_EQ(textOf(dialog, "salesPaymentTitle"), QStringLiteral("Оплата · 1234.50 ₽"));
        EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentBalance"), nullptr);
        EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentPoints"), nullptr);
        EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentPayable"), nullptr);
        if (!s) {
            QTest::qWait(50);
            screenshot(window.get(), "widgets_sales_payment_plain");
        }
        click(findVisible<QPushButton>(dialog, "payCard"));
        // The fields are method, client id, discount in roubles, cash part and card part; the last
        // two are set only for a mixed payment.
        EXPECT_EQ(result(), (SalesPaymentResult{"CARD", std::nullopt, 0, std::nullopt, std::nullopt}));
    }
}

TEST_F(SalesPaymentTest, WriteOffIsCappedAndStartsOverWithEveryLookup)
{
    open(1000, bonusOn);
    EXPECT_EQ(textOf(dialog, "salesPaymentBalance"), QStringLiteral("Баллы: 0"));
    // Without a client the points controls are visible but disabled, and no maximum is shown.
    EXPECT_FALSE(findVisible<QLineEdit>(dialog, "salesPaymentPoints")->isEnabled());
    EXPECT_FALSE(findVisible<QPushButton>(dialog, "salesPaymentApply")->isEnabled());
    EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentMax"), nullptr);
    QTest::qWait(50);
    screenshot(window.get(), "widgets_sales_payment_no_client");

    // Typed in lower case on purpose: the look-up ignores case.
    chooseCard(QStringLiteral("card-500"), QStringLiteral("Баллы: 500"));
    // The smaller limit wins: the balance allows 500 ₽, but 30 % of 1000 ₽ is 300 ₽.
    EXPECT_EQ(textOf(dialog, "salesPaymentMax"), QStringLiteral("Макс. списание: 300 ₽"));
    EXPECT_TRUE(findVisible<QPushButton>(dialog, "salesPaymentApply")->isEnabled());
    writeOff(QStringLiteral("1000"));
    // The request for 1000 points is cut to 300, leaving 1000 − 300 = 700; the field itself is not
    // rewritten.
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 700 ₽ (скидка баллами −300 ₽)"));
    EXPECT_EQ(textOf(dialog, "salesPaymentPoints"), QStringLiteral("1000")) << "left as typed";
    QTest::qWait(100);
    screenshot(window.get(), "widgets_sales_payment_bonus_applied");

    // Points that are 0 or not a number remove the discount.
    for (const char *points : {"0", ".", ","}) {
        // Each round first puts a discount in place, so that its removal can be seen.
        writeOff(QStringLiteral("120"));
        EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 880 ₽ (скидка баллами −120 ₽)"));
        writeOff(QString::fromUtf8(points));
        EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentPayable"), nullptr) << points;
    }

    // Another look-up, even one that finds the same client again, drops it.
    writeOff(QStringLiteral("120"));
    // Part of a number is enough to find a client: CARD-5 leads to CARD-500.
    chooseCard(QStringLiteral("CARD-5"), QStringLiteral("Баллы: 500"));
    EXPECT_EQ(textOf(dialog, "salesPaymentPoints"), QStringLiteral("0"));
    EXPECT_EQ(findVisible<QWidget>(dialog, "salesPaymentPayable"), nullptr);

    // A decimal comma is accepted and reaches the result as 50.5.
    writeOff(QStringLiteral("50,5"));
    click(findVisible<QPushButton>(dialog, "payCash"));
    EXPECT_EQ(result(), (SalesPaymentResult{"CASH", QStringLiteral("c-1"), 50.5, std::nullopt, std::nullopt}));
}

TEST_F(SalesPaymentTest, BalanceBelowTheShareCapsTheWriteOff)
{
    open(1000, bonusOn);
    chooseCard(QStringLiteral("CARD-7"), QStringLiteral("Баллы: 40"));
    // Here the balance is the smaller limit: 40 points against the 300 ₽ share. It was given as
    // the string "40" under bonus_points.
    EXPECT_EQ(textOf(dialog, "salesPaymentMax"), QStringLiteral("Макс. списание: 40 ₽"));
    writeOff(QStringLiteral("100"));
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 960 ₽ (скидка баллами −40 ₽)"));
    // A card that finds nobody unbinds the client.
    chooseCard(QStringLiteral("NOBODY"), QStringLiteral("Баллы: 0"));
    EXPECT_FALSE(findVisible<QPushButton>(dialog, "salesPaymentApply")->isEnabled());
    click(findVisible<QPushButton>(dialog, "payCard"));
    EXPECT_EQ(result(), (SalesPaymentResult{"CARD", std::nullopt, 0, std::nullopt, std::nullopt}));
}

// The mixed dialog asks for the payable as the form writes amounts, so the
// amount it names is one it accepts.
TEST_F(SalesPaymentTest, MixedDialogNamesThePayableItAccepts)
{
    QJsonObject halfRouble = bonusOn;
    // One point is now worth 0.50 ₽, so writing off 1 point leaves 999.50 ₽, an amount whose
    // decimals must survive into the mixed dialog.
    halfRouble.insert("points_to_ruble", 0.5);
    open(1000, halfRouble);
    chooseCard(QStringLiteral("CARD-500"), QStringLiteral("Баллы: 500"));
    writeOff(QStringLiteral("1"));
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 999.50 ₽ (скидка баллами −0.50 ₽)"));

    click(findVisible<QPushButton>(dialog, "payMixed"));
    auto *mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog");
    ASSERT_NE(mixed, nullptr);
    EXPECT_FALSE(dialog->isEnabled()) << "the payment dialog waits under the split";
    EXPECT_EQ(textOf(mixed, "mixedPaymentTitle"), QStringLiteral("Смешанная оплата · 999.50 ₽"));
    EXPECT_EQ(textOf(mixed, "mixedCashFieldLabel"), QStringLiteral("Наличные, ₽"));
    EXPECT_EQ(textOf(mixed, "mixedCardFieldLabel"), QStringLiteral("Безнал, ₽"));
    // Confirmed with no amounts entered: the split is refused with a notice that names the sum,
    // and the dialog stays open.
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    EXPECT_EQ(NoticeHost::of(window.get())->log().last().text, QStringLiteral("Сумма должна быть 999.50 ₽"));
    QTest::qWait(50);
    screenshot(window.get(), "widgets_sales_payment_mixed_refused");

    // "Отмена" returns to the payment dialog as it was.
    click(findVisible<QPushButton>(mixed, "mixedPaymentCancel"));
    // Both conditions are needed: the split dialog must be gone and the payment dialog usable
    // again before the next click.
    ASSERT_TRUE(waitUntil([&] { return dialog->isEnabled() && !findVisible<QDialog>(window.get(), "mixedPaymentDialog"); }, 5s));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 999.50 ₽ (скидка баллами −0.50 ₽)"));

    click(findVisible<QPushButton>(dialog, "payMixed"));
    mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog");
    ASSERT_NE(mixed, nullptr);
    auto *cash = findVisible<QLineEdit>(mixed, "mixedCashField");
    // The mixed dialog moves the focus here by itself; typing starts only after that has happened.
    ASSERT_TRUE(waitUntil([&] { return cash->hasFocus(); }, 2s));
    typeKeys(cash, QStringLiteral("300"));
    // The other part is filled in from the rest: 999.50 − 300 = 699.50.
    EXPECT_EQ(textOf(mixed, "mixedCardField"), QStringLiteral("699.50"));
    QTest::qWait(50);
    screenshot(window.get(), "widgets_sales_payment_mixed");
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    // The third value is the discount in roubles, 0.5, and not the 1 point that was typed.
    EXPECT_EQ(result(), (SalesPaymentResult{"MIXED", QStringLiteral("c-1"), 0.5, 300.0, 699.5}));
}

TEST_F(SalesPaymentTest, DiscountOfTheWholeTotalLeavesNothingToSplit)
{
    QJsonObject all = bonusOn;
    // With a share of 100 % the cap is the total itself: 1500 typed against a balance of 2000
    // becomes 1000, and 0 ₽ remains to be paid.
    all.insert("max_bonus_payment_percent", 100);
    open(1000, all);
    chooseCard(QStringLiteral("GOLD"), QStringLiteral("Баллы: 2000"));
    writeOff(QStringLiteral("1500"));
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 0 ₽ (скидка баллами −1000 ₽)"));
    click(findVisible<QPushButton>(dialog, "payMixed"));
    auto *mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(textOf(mixed, "mixedPaymentTitle"), QStringLiteral("Смешанная оплата · 0 ₽"));
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    // Nothing was typed, yet 0 + 0 matches the payable of 0; both parts come back as set zeros,
    // not as absent values.
    EXPECT_EQ(result(), (SalesPaymentResult{"MIXED", QStringLiteral("c-3"), 1000, 0.0, 0.0}));
}

TEST_F(SalesPaymentTest, CancelEscapeAndAVanishedWindowAnswerNone)
{
    open(100, bonusOn);
    click(findVisible<QPushButton>(dialog, "salesPaymentCancel"));
    EXPECT_EQ(result(), std::nullopt);

    open(100, bonusOn);
    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_EQ(result(), std::nullopt);

    // Gone while the split dialog is open over it.
    open(100, std::nullopt);
    click(findVisible<QPushButton>(dialog, "payMixed"));
    ASSERT_NE(waitForVisible<QDialog>(window.get(), "mixedPaymentDialog"), nullptr);
    // Destroying the window takes both dialogs with it, so dialog and card must not be used
    // afterwards. The task still has to finish with no answer inside the time limit of result.
    window.reset();
    EXPECT_EQ(result(), std::nullopt);
}

// Enter pays in cash from an empty card field; after a card number it only
// looks the card up; in the points field it writes the points off. Escape
// cancels.
TEST_F(SalesPaymentTest, EnterAndEscapeDoWhatACashierExpects)
{
    open(1000, bonusOn);
    card->setFocus();
    typeKeys(card, QStringLiteral("CARD-500"));
    // Return follows the number directly, the way a card scanner ends its input.
    QTest::keyClick(card, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return textOf(dialog, "salesPaymentBalance") == QStringLiteral("Баллы: 500"); }, 5s));
    QTest::qWait(20);
    EXPECT_TRUE(dialog->isVisible()) << "a scanned card number pays nothing";

    auto *points = findVisible<QLineEdit>(dialog, "salesPaymentPoints");
    ASSERT_NE(points, nullptr);
    points->setFocus();
    points->selectAll();
    typeKeys(points, QStringLiteral("100"));
    QTest::keyClick(points, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(textOf(dialog, "salesPaymentPayable"), QStringLiteral("К оплате: 900 ₽ (скидка баллами −100 ₽)"));

    // Enter anywhere else pays in cash.
    card->setFocus();
    card->selectAll();
    // The field must be empty for Enter to pay; with a number in it Enter would only look the card
    // up.
    QTest::keyClick(card, Qt::Key_Backspace);
    QTest::qWait(20);
    QTest::keyClick(card, Qt::Key_Return);
    const std::optional<SalesPaymentResult> paid = result();
    ASSERT_TRUE(paid);
    // Only the method is compared, so this test does not settle whether emptying the field keeps
    // the client.
    EXPECT_EQ(paid->paymentMethod, QStringLiteral("CASH"));

    open(1000, std::nullopt);
    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_FALSE(result());
}
