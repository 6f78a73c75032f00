/*
 * Drives the payment dialog as a user would, with clicks and keys, and compares the method and the
 * two amounts it answers. A test calls open, which starts the dialog's task and finds the dialog,
 * then acts on it, then calls result, which waits for the answer; the pair can be repeated within
 * one test. The mixed path goes through a second dialog, opened from the first, and cancelling
 * that one leaves the first still waiting. The label test at the end needs no window.
 */
#include "widget_fixture.h"

#include "payment_test_printers.h"
#include "support/sync_wait.h"
#include "widgets/dry_cleaning_payment_dialog.h"
#include "widgets/notice_host.h"

#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class DryPaymentTest : public WidgetTest {
protected:
    // The window is shown first because the dialog lives inside it. The task stays in the member
    // while the test clicks, and result must take it out before the next open.
    void open(double amount, std::optional<QString> hint = std::nullopt)
    {
        showWindow();
        task.emplace(showDryCleaningPaymentDialog(window.get(), amount, std::move(hint)));
        dialog = waitForVisible<QDialog>(window.get(), "dryCleaningPaymentDialog");
        ASSERT_NE(dialog, nullptr);
    }

    // An empty answer means the dialog was cancelled. The wait is limited to 5 seconds, and a test
    // can call this once per open.
    std::optional<DryCleaningPaymentResult> result()
    {
        // Moving out of an optional leaves it engaged with a moved-from task, so the member is
        // reset before the wait starts.
        auto t = std::move(*task);
        task.reset();
        return syncWait(std::move(t), 5s);
    }

    // Waits until the cash field has the focus, so that keys typed by the caller do not race with
    // the focus change of the opening dialog. Gives null when the second dialog does not appear.
    QDialog *openMixed()
    {
        click(findVisible<QPushButton>(dialog, "dryPayMixed"));
        auto *mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog");
        if (mixed)
            waitUntil([&] { return findVisible<QLineEdit>(mixed, "mixedCashField")->hasFocus(); }, 2s);
        return mixed;
    }

    // The outer optional says whether a dialog is under way; the inner one says whether it was
    // answered or cancelled.
    std::optional<QCoro::Task<std::optional<DryCleaningPaymentResult>>> task;
    QDialog *dialog = nullptr;
};

// The amounts are compared as optionals, so an absent part and a part of 0 are different results:
// a card payment has no cash, while a split may have 0 by card.
void expectResult(const std::optional<DryCleaningPaymentResult> &got, const char *method, std::optional<double> cash,
                  std::optional<double> card)
{
    // Stops here on a cancelled dialog, since the lines below read through the optional.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->paymentMethod, QString::fromUtf8(method));
    EXPECT_EQ(got->cash, cash) << method;
    EXPECT_EQ(got->card, card) << method;
}

} // namespace

TEST_F(DryPaymentTest, WholeAmountInCashOrByCard)
{
    open(1500);
    EXPECT_EQ(textOf(dialog, "dryPaymentTitle"), QStringLiteral("Способ оплаты"));
    EXPECT_EQ(textOf(dialog, "dryPaymentAmount"), QStringLiteral("К оплате: 1500.00 ₽"));
    EXPECT_EQ(findVisible<QLabel>(dialog, "dryPaymentHint"), nullptr);
    EXPECT_EQ(textOf(dialog, "dryPayCash"), QStringLiteral("Наличный"));
    EXPECT_EQ(textOf(dialog, "dryPayCard"), QStringLiteral("Безналичный"));
    EXPECT_EQ(textOf(dialog, "dryPayMixed"), QStringLiteral("Смешанная оплата"));
    QTest::qWait(50);
    screenshot(window.get(), "widgets_dry_payment_choice");
    click(findVisible<QPushButton>(dialog, "dryPayCash"));
    expectResult(result(), "CASH", 1500.0, std::nullopt);

    open(999.5, QStringLiteral("   "));
    EXPECT_EQ(findVisible<QLabel>(dialog, "dryPaymentHint"), nullptr) << "a blank hint is not shown";
    click(findVisible<QPushButton>(dialog, "dryPayCard"));
    expectResult(result(), "CARD", std::nullopt, 999.5);

    open(700, QStringLiteral("Списано 300 бонусов"));
    EXPECT_EQ(textOf(dialog, "dryPaymentHint"), QStringLiteral("Списано 300 бонусов"));
    QTest::qWait(50);
    screenshot(window.get(), "widgets_dry_payment_choice_hint");
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(result(), std::nullopt);

    open(700);
    click(findVisible<QPushButton>(dialog, "dryPaymentCancel"));
    EXPECT_EQ(result(), std::nullopt);
}

TEST_F(DryPaymentTest, MixedSplitRefusedWhenShortAndCancelReturnsToTheChoice)
{
    open(1500);
    QDialog *mixed = openMixed();
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(textOf(mixed, "mixedPaymentTitle"), QStringLiteral("Смешанная оплата · 1500.00 ₽"));
    EXPECT_EQ(textOf(mixed, "mixedCashFieldLabel"), QStringLiteral("Наличный, ₽"));
    EXPECT_EQ(textOf(mixed, "mixedCardFieldLabel"), QStringLiteral("Безналичный, ₽"));
    auto *cash = findVisible<QLineEdit>(mixed, "mixedCashField");
    auto *card = findVisible<QLineEdit>(mixed, "mixedCardField");
    // The form fills in the rest by itself: 1500 - 500 = 1000.
    typeKeys(cash, QStringLiteral("500"));
    EXPECT_EQ(card->text(), QStringLiteral("1000"));
    QTest::qWait(50);
    screenshot(window.get(), "widgets_dry_payment_mixed");

    // 500 in cash and 900 by card: 100 short.
    {
        // With its signals blocked the card field changes unseen by the form. Otherwise the form
        // would rewrite the cash part to 600 and the split would add up again.
        const QSignalBlocker quiet(card);
        card->setText(QStringLiteral("900"));
    }
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    EXPECT_EQ(NoticeHost::of(window.get())->log().last().text, QStringLiteral("Сумма должна быть 1500.00 ₽"));
    EXPECT_TRUE(mixed->isVisible());

    click(findVisible<QPushButton>(mixed, "mixedPaymentCancel"));
    // The second dialog closes through the event loop, so its absence is waited for before the
    // first one is examined.
    ASSERT_TRUE(waitUntil([&] { return !findVisible<QDialog>(window.get(), "mixedPaymentDialog"); }, 5s));
    EXPECT_TRUE(dialog->isVisible()) << "back to the method choice, not to the order";
    EXPECT_FALSE(task->isReady());

    // All in cash through the split is still a split.
    mixed = openMixed();
    ASSERT_NE(mixed, nullptr);
    typeKeys(findVisible<QLineEdit>(mixed, "mixedCashField"), QStringLiteral("1500"));
    EXPECT_EQ(textOf(mixed, "mixedCardField"), QStringLiteral("0"));
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    // The card part is 0.0 and not absent, which tells this answer from a plain cash payment of
    // the same sum.
    expectResult(result(), "MIXED", 1500.0, 0.0);

    open(1500);
    mixed = openMixed();
    typeKeys(findVisible<QLineEdit>(mixed, "mixedCardField"), QStringLiteral("1000"));
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    expectResult(result(), "MIXED", 500.0, 1000.0);
}

TEST(DryCleaningPaymentLabel, NamesTheMethodOfACode)
{
    // Codes are matched without regard to case. An unknown code, an empty one and none at all fall
    // back to the cash label.
    const std::pair<std::optional<QString>, const char *> cases[] = {
        {QStringLiteral("CARD"), "Безналичный"}, {QStringLiteral("card"), "Безналичный"},
        {QStringLiteral("Mixed"), "Смешанная оплата"}, {QStringLiteral("CASH"), "Наличный"},
        {QStringLiteral("bonus"), "Наличный"}, {QString(), "Наличный"},
        {std::nullopt, "Наличный"},
    };
    for (const auto &[code, label] : cases)
        EXPECT_EQ(dryCleaningPaymentMethodLabel(code), QString::fromUtf8(label)) << code.value_or("none").toStdString();
}

TEST_F(DryPaymentTest, EnterPaysInCashAndEscapeCancels)
{
    open(1500);
    // The key goes to whatever holds the focus once the dialog is open, so the check also covers
    // where the focus lands at the start.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    expectResult(result(), "CASH", 1500.0, std::nullopt);
    open(1500);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(result());
}
