/*
 * Covers splitting a sum into cash and card from the bottom up: reading and writing amounts,
 * filtering what is typed, the form that keeps the two fields in step, and the dialog around it.
 * Text passes the filter first, then the form reads the edited field and writes the remainder into
 * the other one. The parts are accepted only if their sum is close enough to the total. The dialog
 * keeps asking until that holds.
 */
#include "widget_fixture.h"

#include "payment_test_printers.h"

#include "support/sync_wait.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/mixed_payment_form.h"
#include "widgets/notice_host.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

TEST(MixedPaymentAmounts, ReadLenientlyAndWrittenAsTheFormWritesThem)
{
    // Blanks are dropped and a comma counts as a point, so "1 000,50" reads as 1000.5. The whole
    // text must then be a finite number: "12a" gives 0, not 12, and "inf" and "nan" give 0 too.
    // Unreadable text is thus not told apart from a typed 0.
    const std::pair<const char *, double> reads[] = {
        {"300", 300},      {"  300 ", 300},   {"1 000,50", 1000.5}, {"1000,50", 1000.5}, {"49.99", 49.99},
        {",", 0},          {"", 0},           {"   ", 0},           {"abc", 0},          {"12a", 0},
        {"1.2.3", 0},      {",5", 0.5},       {"7.", 7},            {"inf", 0},          {"nan", 0},
    };
    for (const auto &[text, value] : reads)
        EXPECT_DOUBLE_EQ(parseMixedPaymentAmount(QString::fromUtf8(text)), value) << text;

    // Whole amounts are written without decimals, others with two. Rounding comes first, so 99.999
    // becomes "100" and not "100.00". The double nearest to 2.675 lies slightly below it, and an
    // exact two-place print would give 2.67; the expected 2.68 asks for the half to go up.
    const std::pair<double, const char *> writes[] = {
        {700, "700"}, {0, "0"}, {49.99, "49.99"}, {99.99 - 50, "49.99"}, {0.5, "0.50"},
        {1000.5, "1000.50"}, {99.999, "100"}, {2.675, "2.68"},
    };
    for (const auto &[value, text] : writes)
        EXPECT_EQ(formatMixedPaymentAmount(value), QString::fromUtf8(text)) << value;
}

TEST(DecimalTextFilter, DropsAllButDigitsPointsAndCommasKeepingTheCaret)
{
    struct Case {
        const char *input;
        int caret;
        const char *text;
        int caretAfter;
    };
    // The caret moves back by the number of characters dropped before it. In "1 000,50" the blank
    // lies before caret 8, which gives 7; in "1x23" only the x lies before caret 2, which gives 1.
    const Case cases[] = {
        {"1 000,50", 8, "1000,50", 7},
        {"12a", 3, "12", 2},
        {"1x23", 2, "123", 1}, // a letter typed in the middle: the caret stays where it was typed
        {"-5", 2, "5", 1},
        {"٣4", 2, "4", 1},     // digits of other scripts cannot be read as amounts
        {"7.5,", 4, "7.5,", 4},
    };
    DecimalTextFilter filter;
    for (const Case &c : cases) {
        QString text = QString::fromUtf8(c.input);
        int caret = c.caret;
        // Both arguments are passed by reference and changed in place. The filter repairs the text
        // and accepts it, where a refusal would make a line edit throw away a whole paste.
        EXPECT_EQ(filter.validate(text, caret), QValidator::Acceptable);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.input;
        EXPECT_EQ(caret, c.caretAfter) << c.input;
    }
}

namespace {

class MixedFormTest : public WidgetTest {
protected:
    // Shows the form with autofocus on and starts recording the cash field only then, so the first
    // entry in cashTexts comes from the test's own typing. The window is the form's parent and
    // owns it.
    MixedPaymentForm *makeForm(double total)
    {
        form = new MixedPaymentForm(total, QStringLiteral("Наличные, ₽"), QStringLiteral("Безнал, ₽"), true,
                                    window.get());
        layout->addWidget(form);
        layout->addStretch(1);
        showWindow();
        // Every text the cash field ever held: the form never writes into the
        // field being typed in.
        QObject::connect(form->cashField(), &QLineEdit::textChanged, form,
                         [this](const QString &t) { cashTexts.append(t); });
        return form;
    }

    MixedPaymentForm *form = nullptr;
    QStringList cashTexts;
};

} // namespace

TEST_F(MixedFormTest, TypingOnePartWritesTheRestIntoTheOther)
{
    makeForm(1000);
    EXPECT_TRUE(form->cashField()->hasFocus()) << "autofocus";
    EXPECT_EQ(textOf(window.get(), "mixedPaymentTotal"), QStringLiteral("Итого: 1000.00 ₽"));

    typeKeys(form->cashField(), QStringLiteral("300"));
    EXPECT_EQ(form->cashField()->text(), QStringLiteral("300"));
    EXPECT_EQ(form->cashField()->cursorPosition(), 3);
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("700"));
    // One change per key. An extra entry here would mean that writing the card part had come back
    // and rewritten the cash part.
    EXPECT_EQ(cashTexts, (QStringList{"3", "30", "300"}));
    screenshot(window.get(), "widgets_mixed_form_split");

    // The digit is added to the 300 already there. The remainder would be -2000 and is held at 0.
    typeKeys(form->cashField(), QStringLiteral("0"));
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("0")) << "3000 is more than the total";
    form->cashField()->clear();
    typeKeys(form->cashField(), QStringLiteral("1200"));
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("0"));

    form->cashField()->clear();
    typeKeys(form->cashField(), QStringLiteral(","));
    EXPECT_EQ(form->cashField()->text(), QStringLiteral(","));
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("1000")) << "a lone comma reads as 0";

    QTest::keyClick(form->cashField(), Qt::Key_Backspace);
    EXPECT_EQ(form->cashField()->text(), QString());
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("1000")) << "clearing a field leaves the other";

    // The other way round, and letters never get in.
    typeInto(form->cardField(), QStringLiteral("a"));
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("1000"));
    form->cardField()->clear();
    // The filter drops the b, leaving 250,5. The typed field keeps its comma, while the other gets
    // 1000 - 250.5 in the form's own notation, "749.50".
    typeKeys(form->cardField(), QStringLiteral("2b50,5"));
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("250,5"));
    EXPECT_EQ(form->cashField()->text(), QStringLiteral("749.50"));
    // The flag must be down again after a write, or later typing would be taken for the form's own
    // change.
    EXPECT_FALSE(form->isUpdatingOther());
}

TEST_F(MixedFormTest, RemainderOfATotalWithKopecks)
{
    makeForm(99.99);
    EXPECT_EQ(textOf(window.get(), "mixedPaymentTotal"), QStringLiteral("Итого: 99.99 ₽"));
    typeKeys(form->cashField(), QStringLiteral("50"));
    // In binary, 99.99 - 50 comes out slightly under 49.99, so the remainder has to be rounded on
    // its way into the field.
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("49.99"));
    ASSERT_TRUE(form->valuesIfValid());
    EXPECT_DOUBLE_EQ(form->valuesIfValid()->card, 49.99);
}

TEST_F(MixedFormTest, PastedAmountLosesItsBlanks)
{
    makeForm(2000);
    QApplication::clipboard()->setText(QStringLiteral("1 000,50"));
    form->cashField()->setFocus();
    // The filter sees the pasted text before the field reports a change. The caret goes from 8 to
    // 7 with the dropped blank, and the rest is 2000 - 1000.5.
    form->cashField()->paste();
    EXPECT_EQ(form->cashField()->text(), QStringLiteral("1000,50"));
    EXPECT_EQ(form->cashField()->cursorPosition(), 7);
    EXPECT_EQ(form->cardField()->text(), QStringLiteral("999.50"));
    EXPECT_EQ(cashTexts, QStringList{"1000,50"}) << "one change, already without the blank";
}

TEST_F(MixedFormTest, PartsMustAddUpWithinTwoKopecks)
{
    struct Case {
        double total;
        const char *cash;
        const char *card;
        bool valid;
    };
    // The sum may miss the total by up to 0.02 either way, the limit included; 0.03 is refused.
    // Empty fields count as 0, so two of them are valid for a total of 0 or 0.02 but not for 1000.
    const Case cases[] = {
        {1000, "333.33", "666.66", true},  // -0.01
        {1000, "333", "666", false},       // -1
        {1000, "", "", false},
        {1000, "1000", "0", true},
        {1000, "1000", "", true},          // an empty field counts as 0
        {1000, "1000,02", "", true},       // +0.02 exactly
        {1000, "999.98", "", true},        // -0.02 exactly
        {1000, "1000.03", "", false},
        {1000, "999,97", "", false},
        {0.02, "", "", true},
        {0, "", "", true},
        {1500, "500", "900", false},
    };
    for (const Case &c : cases) {
        // A new form per case keeps texts from carrying over. It is declared before the two
        // blockers, so they are destroyed first, while the fields they unblock still exist.
        MixedPaymentForm f(c.total, "a", "b", false);
        // Both texts as they stand, without the form filling in the other.
        const QSignalBlocker cashQuiet(f.cashField());
        const QSignalBlocker cardQuiet(f.cardField());
        f.cashField()->setText(QString::fromUtf8(c.cash));
        f.cardField()->setText(QString::fromUtf8(c.card));
        EXPECT_EQ(f.valuesIfValid().has_value(), c.valid) << c.total << " " << c.cash << " / " << c.card;
    }
}

TEST_F(WidgetTest, MixedDialogRefusesASplitThatDoesNotAddUpAndAnswersTheParts)
{
    showWindow();
    // The dialog opens and waits while the task is held here; the answer is collected at the end
    // of the test.
    auto asking = askMixedPayment(window.get(), 1500,
                                  {QStringLiteral("Смешанная оплата · 1500.00 ₽"), QStringLiteral("Наличный, ₽"),
                                   QStringLiteral("Безналичный, ₽"), QStringLiteral("Сумма должна быть 1500.00 ₽")});
    auto *dialog = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog");
    ASSERT_NE(dialog, nullptr);
    auto *cash = findVisible<QLineEdit>(dialog, "mixedCashField");
    auto *card = findVisible<QLineEdit>(dialog, "mixedCardField");
    ASSERT_TRUE(waitUntil([&] { return cash->hasFocus(); }, 2s));
    EXPECT_EQ(textOf(dialog, "mixedPaymentTitle"), QStringLiteral("Смешанная оплата · 1500.00 ₽"));
    EXPECT_EQ(textOf(dialog, "mixedCashFieldLabel"), QStringLiteral("Наличный, ₽"));
    EXPECT_EQ(textOf(dialog, "mixedCardFieldLabel"), QStringLiteral("Безналичный, ₽"));
    typeKeys(cash, QStringLiteral("500"));
    EXPECT_EQ(card->text(), QStringLiteral("1000"));
    // Clearing the card part leaves 500 of 1500.
    card->setFocus();
    card->selectAll();
    QTest::keyClick(card, Qt::Key_Backspace);
    EXPECT_EQ(cash->text(), QStringLiteral("500"));
    click(findVisible<QPushButton>(dialog, "mixedPaymentConfirm"));
    NoticeHost *notices = NoticeHost::of(window.get());
    ASSERT_FALSE(notices->log().isEmpty());
    EXPECT_EQ(notices->log().last().text, QStringLiteral("Сумма должна быть 1500.00 ₽"));
    // The refusal is posted as a fixed notice along the window's edge, not as a floating one.
    EXPECT_FALSE(notices->log().last().floating);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    screenshot(window.get(), "widgets_mixed_dialog_refused");

    // Typing the card part recomputes the cash part as 1500 - 1000, which happens to be the 500 it
    // already held.
    typeKeys(card, QStringLiteral("1000"));
    EXPECT_EQ(cash->text(), QStringLiteral("500"));
    QTest::keyClick(card, Qt::Key_Return); // Enter confirms
    const std::optional<MixedPaymentValues> values = syncWait(std::move(asking), 5s);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (MixedPaymentValues{500, 1000}));
}
