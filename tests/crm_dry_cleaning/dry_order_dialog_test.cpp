/*
 * Drives a DryOrderDialog inside a shown window with real clicks and keystrokes, and checks both
 * what it displays and what it asks its owner to do. The fixture's open() wires the dialog's
 * callbacks to a Section, which records each request and then answers it through a coroutine, at
 * once or when released. A test therefore starts an action, waits for the recorded calls, waits
 * for the dialog to unlock, and only then reads widgets or payloads. A dialog stays bound to the
 * Section that was current when it was opened, so a fresh Section has to be put in place before
 * open().
 */
#include "screens/crm_dry_cleaning/dry_order_dialog.h"

#include "services/client_bonus_helper.h"
#include "support/screenshots.h"
#include "support/sync_wait.h"
#include "support/ui_helpers.h"
#include "widgets/control_habits.h"
#include "widgets/crm_theme.h"
#include "widgets/notice_host.h"
#include "widgets/order_line_items_editor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

// What the dialog handed to the section, and how the section answers: kept
// or not, at once or once the test opens the gate.
struct Section {
    QStringList calls; // "save", "status:ready", "ready:7=1", "pay"
    QList<QJsonObject> saves;
    QList<QJsonObject> payments;
    QHash<QString, bool> answers; // by call kind: "save", "status", "ready", "pay"
    bool hold = false;
    // Each handle is one suspended answer() and may be resumed only once, which is why release()
    // empties the list as it takes the handles.
    std::vector<std::coroutine_handle<>> held;
    int printed = 0;

    // Lets the answers held so far go, each from the event loop.
    void release()
    {
        // The resumes are queued, not run here, so the dialog continues from the event loop and
        // the caller has to spin it. The flag hold is left as it was: while it is true, the next
        // request is held again and needs another release().
        for (std::coroutine_handle<> h : std::exchange(held, {}))
            QTimer::singleShot(0, qApp, [h] { h.resume(); });
    }
};

// Awaitable that always suspends and parks its handle in the section. The reference stays valid
// because the waiting coroutine owns a shared_ptr to the same section.
struct Held {
    Section &section;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { section.held.push_back(h); }
    void await_resume() const noexcept {}
};

// The shared_ptr is taken by value so that the coroutine frame keeps the section alive while
// suspended, even after a test has replaced the fixture's section.
QCoro::Task<bool> answer(std::shared_ptr<Section> section, QString kind)
{
    // The flag is read when the request arrives, but the answer is looked up after the wait. A
    // kind with no entry in answers counts as kept.
    if (section->hold)
        co_await Held{*section};
    co_return section->answers.value(kind, true);
}

// Cards 1001 and 1002 share the prefix 100, which the card tests use to link the first of the two.
// Client 203 has no card, and its balance is a string under another key, so reading 75 from it
// covers that form too.
const QJsonArray clients{
    QJsonObject{{"id", 201}, {"name", "Иванова Мария"}, {"phone", "79161234567"}, {"card_number", "1001"},
                {"bonus_balance", 2000}},
    QJsonObject{{"id", 202}, {"name", "Петров Алексей"}, {"phone", "79035557788"}, {"card_number", "1002"},
                {"bonus_balance", 300}},
    QJsonObject{{"id", 203}, {"name", "Сидорова Елена"}, {"phone", "79267770011"}, {"card_number", ""},
                {"bonus_points", "75"}},
};

// Limits of the Part's case: 50 % for category 1, none for category 2.
const QJsonObject bonusOn{{"enabled", true}, {"percent", 5}, {"points_to_ruble", 1},
                          {"category_bonus_limits", QJsonObject{{"1", 50}}}};

// Quantity 1 and no discount make the price equal to the line's sum, so expected totals can be
// added up from the prices alone.
QJsonObject line(int id, const char *name, double price, const char *category, bool ready = false)
{
    return QJsonObject{{"id", id}, {"item_name", QString::fromUtf8(name)}, {"quantity", 1}, {"price", price},
                       {"line_discount_percent", 0}, {"category_id", QString::fromUtf8(category)},
                       {"product_id", id + 900}, {"is_ready", ready}};
}

// The lines add up to the stored total, 1000 + 500 = 1500. There is no source here; tests that use
// the ready button add "carpet_pickup" to a copy.
const QJsonObject coatAndDress{{"id", 951}, {"seq", 12}, {"display_no", "Х12"}, {"client_id", 201},
                               {"customer_name", "Иванова Мария"}, {"phone", "79161234567"}, {"status", "new"},
                               {"total_amount", 1500}, {"updated_at", "2026-01-01T10:00:00"},
                               {"items", QJsonArray{line(1, "Пальто", 1000, "1"), line(2, "Платье", 500, "2")}}};

class DialogTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so no test runs against a
    // window that was never exposed.
    void SetUp() override
    {
        CrmTheme::applyApplicationLook(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(1000, 820);
        new QVBoxLayout(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // Answers still held would leave their coroutines suspended for good. release() only
        // queues the resumes, so the loop is spun while window and dialog still exist.
        section->release();
        spinFor(5ms);
    }

    // Opens a dialog over the shared window and returns once it is visible. Settings default to
    // the bonus programme switched on; tests about plain sums pass a disabled one.
    DryOrderDialog *open(QJsonObject order, std::optional<QJsonObject> settings = bonusOn, bool busy = false)
    {
        DryOrderDialog::Config c;
        c.order = std::move(order);
        c.busy = busy;
        c.clients = clients;
        c.bonusSettings = std::move(settings);
        // The callbacks copy the pointer instead of reaching through the fixture, so a later
        // change of section does not redirect a dialog that is already open.
        const auto s = section;
        c.onPrint = [s] { ++s->printed; };
        // The request is recorded before the answer is awaited. A test can thus see that a save
        // was sent while its outcome is still open.
        c.onSave = [s](QJsonObject payload) {
            s->calls.append("save");
            s->saves.append(payload);
            return answer(s, "save");
        };
        c.onStatusChange = [s](QString code) {
            s->calls.append("status:" + code);
            return answer(s, "status");
        };
        c.onToggleReady = [s](QString id, bool ready) {
            s->calls.append(QStringLiteral("ready:%1=%2").arg(id).arg(int(ready)));
            return answer(s, "ready");
        };
        c.onPay = [s](QJsonObject payment) {
            s->calls.append("pay");
            s->payments.append(payment);
            return answer(s, "pay");
        };
        dialog = new DryOrderDialog(window.get(), std::move(c));
        dialog->open();
        EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        // The card field reports its empty text after the first frame.
        spinFor(20ms);
        return dialog;
    }

    // Looks through the whole window, so payment dialogs are found as well as the order dialog.
    // Tests take a null result to mean that the widget is not on show.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return findVisible<T>(window.get(), name);
    }

    QString textOf(const QString &name) const { return dorlemix::test::textOf(window.get(), name); }

    QStringList notices() const
    {
        QStringList out;
        for (const Notice &n : NoticeHost::of(window.get())->log())
            out.append(n.text);
        return out;
    }

    // The click toggles the box, so this is called once for each opened dialog, while the box is
    // still clear. A failed ASSERT leaves only this helper, not the calling test.
    void tickWriteOff()
    {
        auto *box = find<QCheckBox>("dryWriteOffBonus");
        ASSERT_NE(box, nullptr);
        click(box);
    }

    void typePoints(const QString &text)
    {
        auto *field = find<QLineEdit>("dryBonusPoints");
        ASSERT_NE(field, nullptr);
        // Selecting the old text first makes the typed points replace it; the field may already
        // hold the maximum that ticking the box filled in.
        field->selectAll();
        typeInto(field, text);
    }

    // Presses "Принять оплату" and answers the method dialog with the given
    // choice ("dryPayCash", "dryPayCard"), or leaves it open for the test.
    QDialog *pressPay()
    {
        // Gives null when no payment dialog appears within 5 seconds. Tests that expect none click
        // the button themselves and spin briefly instead of waiting that long.
        click(find<QPushButton>("dryDialogPay"));
        return waitForVisible<QDialog>(window.get(), "dryCleaningPaymentDialog", 5s);
    }

    // Takes the result of pressPay() directly, since a null dialog is reported here and not
    // dereferenced.
    void choose(QDialog *methods, const char *button)
    {
        ASSERT_NE(methods, nullptr);
        click(findVisible<QPushButton>(methods, QString::fromUtf8(button)));
    }

    // Scrolls the dialog's body to its end, for a screenshot.
    void scrollToEnd()
    {
        // The layout needs a moment to settle before the scroll bar's maximum is right, and
        // another one after the move to repaint for the screenshot.
        spinFor(20ms);
        if (auto *body = dialog ? dialog->findChild<QScrollArea *>() : nullptr)
            body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        spinFor(20ms);
    }

    // False if the dialog has been destroyed or stays locked for 5 seconds. Waits that accept a
    // destroyed dialog spell out their own condition with !dialog.
    bool settled() const
    {
        return waitUntil([&] { return dialog && !dialog->isLocked(); }, 5s);
    }

    // Declared first, so destroyed last: the section pointer goes before the window does. That is
    // harmless to the callbacks, which hold their own share of the section.
    std::unique_ptr<QWidget> window;
    std::shared_ptr<Section> section = std::make_shared<Section>();
    // Becomes null by itself if the dialog is deleted, which the waits after a close rely on.
    QPointer<DryOrderDialog> dialog;
};

} // namespace

TEST_F(DialogTest, OpeningLinksTheOrdersClientByIdOrPhoneOnly)
{
    struct Case {
        const char *name;
        QJsonObject order;
        std::optional<QString> client;
        bool cardField;
        QString title;
    };
    // In the second case 8 (926) 777-00-11 has to match 79267770011: punctuation is ignored and a
    // leading 8 equals 7. The titles show "#" with seq, display_no without "#", and a bare "#"
    // when the order has neither.
    const Case cases[] = {
        {"a client id nobody has and a stranger's phone",
         {{"client_id", 999}, {"phone", "79990000000"}, {"customer_name", "Аноним"}, {"total_amount", 100}},
         std::nullopt, true, "Заказ #"},
        {"no client id, a client's phone in another spelling",
         {{"seq", 3}, {"phone", "8 (926) 777-00-11"}, {"total_amount", 100}}, QString("203"), true, "Заказ #3"},
        {"paid: the stored client stays, no card field",
         {{"display_no", "Х07"}, {"client_id", 999}, {"paid_at", "2026-01-02"}, {"total_amount", 100}},
         QString("999"), false, "Заказ Х07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.order);
        EXPECT_EQ(dialog->linkedClientId(), c.client);
        // Without a linked client the key is left out of the payload altogether, not sent as null
        // or empty.
        EXPECT_EQ(dialog->buildSavePayload().contains("client_id"), c.client.has_value());
        EXPECT_EQ(find("clientCardLookup") != nullptr, c.cardField);
        EXPECT_EQ(find("dryDialogBonusChip") != nullptr, c.client.has_value());
        EXPECT_EQ(textOf("dryDialogTitle"), c.title);
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        // Removes the closed dialog before the next round, so lookups by name meet only the new
        // one. Deleting is harmless if the pointer has already become null.
        delete dialog.data();
    }
}

TEST_F(DialogTest, MaximumWriteOffFollowsLineLimitsAndBalanceAndHoldsTheTypedPoints)
{
    open(coatAndDress);
    // The coat's category allows 50 % of 1000 and the dress has no limit, so all of its 500
    // counts. The balance of 2000 is higher and does not matter here.
    EXPECT_DOUBLE_EQ(dialog->maxBonusPoints(), 1000); // 500 of the coat + 500 of the dress
    EXPECT_EQ(textOf("dryBonusSummary"), "Итого: 1500.00 ₽ = 1500.00 ₽\nНачисление: +75.00 б.");
    tickWriteOff();
    EXPECT_EQ(textOf("dryWriteOffBonus"), "Списать бонусы (доступно до 1000 б.)");
    // Ticked over "0": the maximum is filled in.
    EXPECT_EQ(textOf("dryBonusPoints"), "1000");
    scrollToEnd();
    saveScreenshot(*window, "dry_dialog_bonus");

    struct Case {
        const char *typed;
        double spent;
        const char *shownAfter;
        const char *summary;
    };
    // Points are earned on what is left to pay: 5 % of 1249.50 is 62.475, shown as 62.48, and 5 %
    // of 500 is 25. The typo has to stay last, because the error text checked after the loop is
    // the one it leaves behind.
    const Case cases[] = {
        {"250,5", 250.5, "250,5", "Итого: 1500.00 ₽ − 250.50 бон. = 1249.50 ₽\nНачисление: +62.48 б."},
        // Above the maximum: held to it, in the summary and in the field once it is left.
        {"5000", 1000, "1000", "Итого: 1500.00 ₽ − 1000.00 бон. = 500.00 ₽\nНачисление: +25.00 б."},
        // A typo counts as no points and stays as typed, refused in its field.
        {"1.2.3", 0, "1.2.3", "Итого: 1500.00 ₽ = 1500.00 ₽\nНачисление: +75.00 б."},
    };
    for (const Case &c : cases) {
        typePoints(QString::fromUtf8(c.typed));
        // Checked before focus moves away: 5000 already counts as 1000 here, although the text
        // itself is corrected only on leaving the field.
        EXPECT_DOUBLE_EQ(dialog->bonusSpendPoints(), c.spent) << c.typed;
        EXPECT_EQ(textOf("dryBonusSummary"), QString::fromUtf8(c.summary)) << c.typed;
        // Leaving the field shows the value that counts.
        find<QLineEdit>("dryDialogName")->setFocus();
        EXPECT_TRUE(waitUntil([&] { return textOf("dryBonusPoints") == QString::fromUtf8(c.shownAfter); }, 2s))
            << c.typed << " shows " << textOf("dryBonusPoints").toStdString();
    }

    EXPECT_EQ(textOf("dryBonusPointsError"), "Не число. Введите, например, 1500,50");

    // A smaller balance is the limit.
    dialog->reject();
    // Id and phone are changed together so that both point to client 202. Their 300 points are
    // below the 1000 that the lines would allow.
    QJsonObject poorer = coatAndDress;
    poorer["client_id"] = 202;
    poorer["phone"] = "79035557788";
    open(poorer);
    EXPECT_DOUBLE_EQ(dialog->maxBonusPoints(), 300);
}

TEST_F(DialogTest, PaymentHandsOverTheChosenMethodAfterTheUpdate)
{
    struct Case {
        const char *name;
        const char *button;
        const char *cash; // the split typed in the mixed dialog
        const char *card;
        QString method;
        double paidCash;
        double paidCard;
        QString paidBand;
    };
    const Case cases[] = {
        {"cash", "dryPayCash", nullptr, nullptr, "CASH", 1500, 0, "Оплачено · Наличный"},
        {"card", "dryPayCard", nullptr, nullptr, "CARD", 0, 1500, "Оплачено · Безналичный"},
        {"split", "dryPayMixed", "500", "1000", "MIXED", 500, 1000, "Оплачено · Смешанная оплата"},
        {"split all in cash stays a split", "dryPayMixed", "1500", "0", "MIXED", 1500, 0, "Оплачено · Смешанная оплата"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty record for each case lets the call count start from zero. It has to be replaced
        // before open() captures it.
        section = std::make_shared<Section>();
        open(coatAndDress);
        QDialog *methods = pressPay();
        ASSERT_NE(methods, nullptr);
        EXPECT_EQ(textOf("dryPaymentAmount"), "К оплате: 1500.00 ₽");
        if (c.cash) {
            choose(methods, c.button);
            auto *mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog", 5s);
            ASSERT_NE(mixed, nullptr);
            typeInto(findVisible<QLineEdit>(mixed, "mixedCashField"), QString::fromUtf8(c.cash));
            // Only the cash part is typed; the card field fills itself with the rest, 1500 - 500 =
            // 1000, or 0 when cash covers everything.
            EXPECT_EQ(findVisible<QLineEdit>(mixed, "mixedCardField")->text(), QString::fromUtf8(c.card));
            click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
        } else {
            choose(methods, c.button);
        }
        // A payment is two requests in a row: the order's update, then the payment itself. The
        // second is recorded before it is answered, so the paid state is read only after
        // settled().
        ASSERT_TRUE(waitUntil([&] { return section->calls.size() == 2; }, 5s));
        ASSERT_TRUE(settled());
        EXPECT_EQ(section->calls, (QStringList{"save", "pay"}));
        const QJsonObject payment = section->payments.value(0);
        // The method follows the button and not the amounts: 1500 in cash and 0 by card is still
        // MIXED when it was entered as a split.
        EXPECT_EQ(payment["payment_method"].toString(), c.method);
        EXPECT_EQ(payment["payment_cash"].toDouble(), c.paidCash);
        EXPECT_EQ(payment["payment_card"].toDouble(), c.paidCard);
        // The id is a number in the order but goes out as a string. toString() on a JSON number
        // would give an empty text and fail here.
        EXPECT_EQ(payment["client_id"].toString(), "201");
        EXPECT_EQ(payment["bonus_points_spend"].toDouble(), 0);
        EXPECT_EQ(textOf("dryPaidText"), c.paidBand);
        EXPECT_TRUE(notices().contains(c.paidBand));
        // Once paid, everything that could change the payment disappears: the pay button, the
        // bonus panel and the card field. The dialog itself stays open.
        EXPECT_EQ(find("dryDialogPay"), nullptr);
        EXPECT_EQ(find("dryBonusPanel"), nullptr);
        EXPECT_EQ(find("clientCardLookup"), nullptr);
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    }
}

TEST_F(DialogTest, SplitThatDoesNotAddUpIsRefusedAndTheWriteOffLowersTheAmount)
{
    open(coatAndDress);
    tickWriteOff();
    typePoints("1000");
    QDialog *methods = pressPay();
    ASSERT_NE(methods, nullptr);
    // The 1000 points come off first, 1500 - 1000 = 500, and the split below has to add up to that
    // reduced amount.
    EXPECT_EQ(textOf("dryPaymentAmount"), "К оплате: 500.00 ₽");
    EXPECT_EQ(textOf("dryPaymentHint"), "С учётом бонусов −1000.00 ₽");
    saveScreenshot(*window, "dry_payment_choice");
    choose(methods, "dryPayMixed");
    auto *mixed = waitForVisible<QDialog>(window.get(), "mixedPaymentDialog", 5s);
    ASSERT_NE(mixed, nullptr);
    auto *cash = findVisible<QLineEdit>(mixed, "mixedCashField");
    auto *card = findVisible<QLineEdit>(mixed, "mixedCardField");
    typeInto(cash, "200");
    // The card part is worked out from the reduced amount: 500 - 200 = 300.
    EXPECT_EQ(card->text(), "300");
    saveScreenshot(*window, "dry_payment_mixed");
    {
        // 200 in cash and 100 by card: 200 short.
        const QSignalBlocker quiet(card);
        // With the field's signals blocked the form does not hear of this change and cannot
        // rebalance the cash part, so the sums really disagree.
        card->setText("100");
    }
    // Closing may delete the split dialog, so the wait after the cancel goes through this guarded
    // pointer and not through the raw one.
    QPointer<QDialog> split(mixed);
    click(findVisible<QPushButton>(mixed, "mixedPaymentConfirm"));
    EXPECT_TRUE(waitUntil([&] { return notices().contains("Сумма должна быть 500.00 ₽"); }, 2s));
    EXPECT_TRUE(mixed->isVisible());
    // The refusal comes before anything is sent: not even the order's update has gone out.
    EXPECT_TRUE(section->calls.isEmpty());
    // Cancelling the split goes back to the choice, then cash.
    click(findVisible<QPushButton>(mixed, "mixedPaymentCancel"));
    ASSERT_TRUE(waitUntil([&] { return !split || !split->isVisible(); }, 2s));
    // The same choice dialog is used again; cancelling the split did not close it or end the
    // payment.
    choose(methods, "dryPayCash");
    ASSERT_TRUE(waitUntil([&] { return section->payments.size() == 1; }, 5s));
    EXPECT_EQ(section->payments[0]["payment_cash"].toDouble(), 500);
    EXPECT_EQ(section->payments[0]["bonus_points_spend"].toDouble(), 1000);
    ASSERT_TRUE(settled());
    EXPECT_EQ(textOf("dryPaidText"), "Оплачено · Наличный · бонусы: 1000");
    saveScreenshot(*window, "dry_dialog_paid");
}

TEST_F(DialogTest, AWriteOffWithoutAClientOpensNoPayment)
{
    QJsonObject unlinked = coatAndDress;
    // Both routes to a client have to be cut, because either the id or the phone alone would link
    // client 201.
    unlinked.remove("client_id");
    unlinked["phone"] = "79990000000";
    open(unlinked);
    // Linked by card, box ticked and points typed; then the card finds nobody.
    typeInto(find<QLineEdit>("clientCardField"), "1001");
    ASSERT_TRUE(waitUntil([&] { return dialog->linkedClientId() == QString("201"); }, 2s));
    tickWriteOff();
    typePoints("300");
    typeInto(find<QLineEdit>("clientCardField"), "9");
    // This order has no client of its own to fall back to, so the link becomes empty while the
    // ticked box and the typed points remain.
    ASSERT_TRUE(waitUntil([&] { return !dialog->linkedClientId(); }, 2s));
    EXPECT_EQ(textOf("dryBonusHint"), "Привяжите клиента по карте, чтобы списать бонусы.");

    click(find<QPushButton>("dryDialogPay"));
    // Leaves time for a payment dialog or a request to appear, so that their absence below means
    // something.
    spinFor(50ms);
    EXPECT_TRUE(notices().contains("Для списания бонусов привяжите клиента по карте"));
    EXPECT_EQ(find<QDialog>("dryCleaningPaymentDialog"), nullptr);
    EXPECT_TRUE(section->calls.isEmpty());
}

// Points that do not read open no payment: the field says so and nothing
// is sent; mended, the points go with the payment.
TEST_F(DialogTest, BonusPointsThatDoNotReadOpenNoPayment)
{
    // One text mixes a dot with a comma and the other has two commas. Neither may be read as a
    // shortened number such as 1.5 or 12.5.
    for (const char *typo : {"1.500,50", "12,5,0"}) {
        section = std::make_shared<Section>();
        open(coatAndDress);
        tickWriteOff();
        typePoints(QString::fromLatin1(typo));
        click(find<QPushButton>("dryDialogPay"));
        spinFor(50ms);
        EXPECT_EQ(find<QDialog>("dryCleaningPaymentDialog"), nullptr) << typo;
        EXPECT_TRUE(section->calls.isEmpty()) << typo;
        EXPECT_EQ(textOf("dryBonusPoints"), QString::fromLatin1(typo));
        EXPECT_EQ(textOf("dryBonusPointsError"), "Не число. Введите, например, 1500,50") << typo;
        scrollToEnd();
        saveScreenshot(*window, "dry_dialog_bonus_typo");
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    }

    section = std::make_shared<Section>();
    open(coatAndDress);
    tickWriteOff();
    typePoints("1.500,50");
    click(find<QPushButton>("dryDialogPay"));
    spinFor(50ms);
    EXPECT_EQ(find<QDialog>("dryCleaningPaymentDialog"), nullptr);
    // The same dialog goes on after the refusal; replacing the text is enough to clear the error
    // and let the payment start.
    typePoints("250,5");
    QDialog *methods = pressPay();
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(find("dryBonusPointsError"), nullptr);
    choose(methods, "dryPayCash");
    ASSERT_TRUE(waitUntil([&] { return section->calls.size() == 2; }, 5s));
    EXPECT_EQ(section->payments.value(0)["bonus_points_spend"].toDouble(), 250.5);
    // The corrected points lower the cash to collect: 1500 - 250.5 = 1249.5.
    EXPECT_EQ(section->payments.value(0)["payment_cash"].toDouble(), 1249.5);
}

TEST_F(DialogTest, ACardPrefixThatEndsOnNobodyGivesTheOrderItsClientBack)
{
    // The order's own client is linked by id; a card prefix links another
    // client and writes their details; the full number finds nobody.
    QJsonObject own = coatAndDress;
    // Client 203 has no card number, so no card text can link them. When they come back below, it
    // is because the order's own client was restored.
    own["client_id"] = 203;
    own["customer_name"] = "Сидорова Елена";
    own["phone"] = "79267770011";
    open(own);
    ASSERT_EQ(dialog->linkedClientId(), QString("203"));
    auto *card = find<QLineEdit>("clientCardField");
    // The prefix fits both 1001 and 1002, and the first client in the list is taken.
    typeInto(card, "100");
    ASSERT_TRUE(waitUntil([&] { return dialog->linkedClientId() == QString("201"); }, 2s));
    EXPECT_EQ(dialog->nameField()->text(), "Иванова Мария");
    EXPECT_EQ(dialog->phoneField()->text(), "79161234567");

    typeInto(card, "9");
    // Waits for any change away from 201 and then checks for 203, so a link that ends up empty
    // fails at the comparison and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return dialog->linkedClientId() != QString("201"); }, 2s));
    EXPECT_EQ(dialog->linkedClientId(), QString("203"));
    EXPECT_DOUBLE_EQ(dialog->linkedBonusBalance(), 75);
    EXPECT_EQ(dialog->nameField()->text(), "Сидорова Елена");
    EXPECT_EQ(dialog->phoneField()->text(), "79267770011");
    EXPECT_EQ(dialog->buildSavePayload()["client_id"].toString(), "203");

    // A field the user changed meanwhile keeps what the user typed.
    card->clear();
    typeInto(card, "1002");
    ASSERT_TRUE(waitUntil([&] { return dialog->linkedClientId() == QString("202"); }, 2s));
    // The text now differs from what linking client 202 wrote, which marks the name as the user's
    // own. The phone is left alone, so only the phone is restored below.
    dialog->nameField()->setText("Петров А.");
    typeInto(card, "7");
    ASSERT_TRUE(waitUntil([&] { return dialog->linkedClientId() == QString("203"); }, 2s));
    EXPECT_EQ(dialog->nameField()->text(), "Петров А.");
    EXPECT_EQ(dialog->phoneField()->text(), "79267770011");
}

TEST_F(DialogTest, ActionsAreLockedWhileTheirChangeIsOnItsWay)
{
    QJsonObject pickup = coatAndDress;
    pickup["source"] = "carpet_pickup";
    pickup["carpet_pickup_no"] = "К-17";
    open(pickup);
    // Set after opening and before the payment, so the update is held and the dialog stays locked
    // for the checks below.
    section->hold = true;
    choose(pressPay(), "dryPayCash");
    // Only the update has gone out; the payment waits for its answer.
    ASSERT_TRUE(waitUntil([&] { return section->calls == QStringList{"save"}; }, 5s));

    // Every action of the dialog is locked until the payment is settled.
    for (const char *name : {"dryDialogPay", "dryDialogSave", "dryDialogClose", "dryDialogReady"})
        EXPECT_FALSE(find<QPushButton>(name)->isEnabled()) << name;
    for (const char *name : {"dryDialogPrint", "dryDialogCloseIcon"})
        EXPECT_FALSE(find<QToolButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(find<QComboBox>("dryDialogStatus")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("dryWriteOffBonus")->isEnabled());
    EXPECT_FALSE(dialog->editor()->readyMark(0)->isEnabled());
    // The name and the lines stay editable.
    EXPECT_TRUE(find<QLineEdit>("dryDialogName")->isEnabled());

    // A second press, by any road, starts nothing; nor does Escape close.
    auto second = dialog->acceptPayment();
    EXPECT_EQ(findVisible<QDialog>(window.get(), "dryCleaningPaymentDialog"), nullptr);
    // Escape ends in reject() for a QDialog, so this covers the key as well; a locked dialog has
    // to ignore it.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());

    // This lets the update's answer through. The payment that follows is held in its turn, since
    // hold is still true, and needs the second release.
    section->release();
    ASSERT_TRUE(waitUntil([&] { return section->calls.size() == 2; }, 5s));
    section->release();
    ASSERT_TRUE(settled());
    // One update and one payment: the extra attempt made during the lock has left no trace.
    EXPECT_EQ(section->calls, (QStringList{"save", "pay"}));
    EXPECT_EQ(textOf("dryPaidText"), "Оплачено · Наличный");
    EXPECT_TRUE(find<QPushButton>("dryDialogSave")->isEnabled());
}

TEST_F(DialogTest, NothingIsShownAsDoneThatWasNotKept)
{
    struct Case {
        const char *name;
        const char *action; // "pay", "save", "ready", "status"
        QHash<QString, bool> answers;
        QStringList calls;
        bool closed;
        bool paid;
        QString status;
    };
    // Answers name only what is refused. The calls listed show where each action stops: a refused
    // update prevents the payment or the ready status, and a plain status change sends no update
    // at all.
    const Case cases[] = {
        {"update of a payment not kept: no payment", "pay", {{"save", false}}, {"save"}, false, false, "new"},
        {"payment not kept", "pay", {{"pay", false}}, {"save", "pay"}, false, false, "new"},
        {"save not kept: the dialog stays", "save", {{"save", false}}, {"save"}, false, false, "new"},
        {"save kept: the dialog closes", "save", {}, {"save"}, true, false, "new"},
        {"ready: update not kept, no status sent", "ready", {{"save", false}}, {"save"}, false, false, "new"},
        {"ready: status not kept", "ready", {{"status", false}}, {"save", "status:ready"}, false, false, "new"},
        {"ready: update first, status second, closed", "ready", {}, {"save", "status:ready"}, true, false, "ready"},
        {"status not kept: the box goes back", "status", {{"status", false}}, {"status:in_progress"}, false, false, "new"},
        {"status kept", "status", {}, {"status:in_progress"}, false, false, "in_progress"},
    };
    QJsonObject pickup = coatAndDress;
    pickup["source"] = "carpet_pickup";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        section = std::make_shared<Section>();
        section->answers = c.answers;
        open(pickup);
        const QString action = QString::fromUtf8(c.action);
        if (action == "pay") {
            choose(pressPay(), "dryPayCash");
        } else if (action == "save") {
            click(find<QPushButton>("dryDialogSave"));
        } else if (action == "ready") {
            click(find<QPushButton>("dryDialogReady"));
        } else {
            auto *box = find<QComboBox>("dryDialogStatus");
            // Setting the index from code does not emit activated(), which Qt reserves for the
            // user's choice, so the signal is emitted by hand.
            box->setCurrentIndex(1);
            Q_EMIT box->activated(1);
        }
        ASSERT_TRUE(waitUntil([&] { return section->calls.size() == c.calls.size(); }, 5s));
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isLocked(); }, 5s));
        // The waits above end as soon as the expected number of calls is reached; this pause gives
        // a surplus call time to show up before the exact comparison.
        spinFor(20ms);
        EXPECT_EQ(section->calls, c.calls);
        EXPECT_EQ(!dialog->isVisible(), c.closed);
        EXPECT_EQ(dialog->isPaid(), c.paid);
        EXPECT_EQ(dialog->status(), c.status);
        if (!c.closed) {
            // The box has to agree with the stored status, so after a refusal it is back at "new"
            // although index 1 was selected.
            EXPECT_EQ(find<QComboBox>("dryDialogStatus")->currentData().toString(), c.status);
            EXPECT_EQ(find("dryPaidBand") != nullptr, c.paid);
            EXPECT_EQ(find("dryDialogPay") != nullptr, !c.paid);
            dialog->reject();
        }
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    }
}

TEST_F(DialogTest, ReadyMarksAndTheSameStatusAgain)
{
    QJsonObject pickup = coatAndDress;
    pickup["source"] = "carpet_pickup";
    open(pickup);
    // Marks are addressed by row from 0, while the request carries the line's id: row 1 is the
    // line with id 2.
    QAction *mark = dialog->editor()->readyMark(1);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->toolTip(), "Отметить готовым");
    mark->trigger();
    ASSERT_TRUE(waitUntil([&] { return section->calls.size() == 1; }, 5s));
    EXPECT_EQ(section->calls, QStringList{"ready:2=1"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(dialog->editor()->readyMark(1)->toolTip(), "Готово");
    saveScreenshot(*window, "dry_dialog_ready_marks");

    auto *box = find<QComboBox>("dryDialogStatus");
    // Choosing the status the order already has sends nothing, so the count stays at the single
    // ready call.
    Q_EMIT box->activated(0); // "Новый", as it stands
    spinFor(20ms);
    EXPECT_EQ(section->calls.size(), 1);

    // An order with a total of 0 offers no payment and no bonus panel.
    dialog->reject();
    QJsonObject empty{{"id", 5}, {"seq", 5}, {"customer_name", "Без строк"}};
    open(empty);
    EXPECT_EQ(find("dryDialogPay"), nullptr);
    EXPECT_EQ(find("dryBonusPanel"), nullptr);
    EXPECT_EQ(textOf("dryDialogSum"), "0.00 ₽");
}

// Kopecks stay from the line's field to the payload and the amount to pay.
TEST_F(DialogTest, LinePricesKeepTheirKopecks)
{
    QJsonObject order = coatAndDress;
    // insert() replaces the value under an existing key, so this order has one line and a matching
    // total in place of the coat and dress.
    order.insert("items", QJsonArray{line(1, "Рубашка", 99.5, "2")});
    order.insert("total_amount", 99.5);
    open(order, QJsonObject{{"enabled", false}});
    auto *editor = dialog->findChild<OrderLineItemsEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->priceField(0)->text(), "99.50");
    QLineEdit *qty = editor->quantityField(0);
    qty->setFocus();
    qty->selectAll();
    typeKeys(qty, "3");
    // Return makes the editor take over the typed quantity; the sum is checked only after both
    // rows are entered this way.
    QTest::keyClick(qty, Qt::Key_Return);
    // A second line typed with kopecks.
    typeInto(editor->nameField(1), QStringLiteral("Блузка"));
    QLineEdit *price = editor->priceField(1);
    price->setFocus();
    // Typed with a comma and tidied to a dot: 149,90 becomes 149.90. The sum is then 3 x 99.50 +
    // 149.90 = 448.40.
    typeKeys(price, "149,90");
    QTest::keyClick(price, Qt::Key_Return);
    spinFor(20ms);
    EXPECT_EQ(price->text(), "149.90");
    EXPECT_EQ(textOf("dryDialogSum"), "448.40 ₽");
    screenshot(window.get(), "dry_dialog_kopecks");

    click(find<QPushButton>("dryDialogSave"));
    ASSERT_TRUE(waitUntil([&] { return section->saves.size() == 1; }, 5s));
    const QJsonObject saved = section->saves.first();
    EXPECT_DOUBLE_EQ(saved["total_amount"].toDouble(), 448.4);
    const QJsonArray items = saved["items"].toArray();
    // Just the two filled lines are sent, the stored one and the one typed into the row after it.
    ASSERT_EQ(items.size(), 2);
    EXPECT_DOUBLE_EQ(items[0].toObject()["price"].toDouble(), 99.5);
    EXPECT_DOUBLE_EQ(items[0].toObject()["quantity"].toDouble(), 3);
    EXPECT_DOUBLE_EQ(items[1].toObject()["price"].toDouble(), 149.9);
}

// Lines that exist only as text carry no prices: the stored total stands,
// is payable and is sent back unchanged.
TEST_F(DialogTest, ATextOnlyOrderKeepsItsStoredTotal)
{
    QJsonObject order = coatAndDress;
    // With no items left, 2350.5 can only come from the stored total; it also differs from the
    // 1500 that the lines would have given.
    order.remove("items");
    order.insert("items_text", "Пальто; Платье x2");
    order.insert("total_amount", 2350.5);
    open(order, QJsonObject{{"enabled", false}});
    EXPECT_EQ(textOf("dryDialogSum"), "2350.50 ₽");
    ASSERT_NE(find<QPushButton>("dryDialogPay"), nullptr);
    screenshot(window.get(), "dry_dialog_text_only_total");

    click(find<QPushButton>("dryDialogSave"));
    ASSERT_TRUE(waitUntil([&] { return section->saves.size() == 1; }, 5s));
    ASSERT_TRUE(settled());
    EXPECT_DOUBLE_EQ(section->saves.first()["total_amount"].toDouble(), 2350.5);
    EXPECT_EQ(section->saves.first()["items_text"].toString(), "Пальто; Платье x2");
    // The text is sent back as text and is not turned into lines without prices.
    EXPECT_TRUE(section->saves.first()["items"].toArray().isEmpty());

    // Paying asks for the stored total.
    section = std::make_shared<Section>();
    open(order, QJsonObject{{"enabled", false}});
    QDialog *methods = pressPay();
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(textOf("dryPaymentAmount"), "К оплате: 2350.50 ₽");
    choose(methods, "dryPayCash");
    ASSERT_TRUE(waitUntil([&] { return section->payments.size() == 1; }, 5s));
    // The update sent ahead of the payment carries the stored total too, so paying does not reset
    // it to the sum of the unpriced lines.
    EXPECT_DOUBLE_EQ(section->saves.first()["total_amount"].toDouble(), 2350.5);
    EXPECT_DOUBLE_EQ(section->payments.first()["payment_cash"].toDouble(), 2350.5);
    ASSERT_TRUE(settled());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));

    // A price typed for a line replaces the stored total.
    section = std::make_shared<Section>();
    open(order, QJsonObject{{"enabled", false}});
    auto *editor = dialog->findChild<OrderLineItemsEditor *>();
    // The row can be priced although the order came without items. From the first typed price on,
    // the sum is taken from the lines: 1000 and not 2350.50.
    QLineEdit *price = editor->priceField(0);
    price->setFocus();
    typeKeys(price, "1000");
    QTest::keyClick(price, Qt::Key_Return);
    spinFor(20ms);
    EXPECT_EQ(textOf("dryDialogSum"), "1000.00 ₽");
}

// A number that does not read is refused where it stands; nothing is sent.
TEST_F(DialogTest, ATypoInALineIsRefusedAndNothingIsSent)
{
    open(coatAndDress, QJsonObject{{"enabled", false}});
    auto *editor = dialog->findChild<OrderLineItemsEditor *>();
    ASSERT_NE(editor, nullptr);
    for (const char *typo : {"1.500,50", "12,5,0"}) {
        QLineEdit *price = editor->priceField(0);
        price->setFocus();
        price->selectAll();
        typeKeys(price, QString::fromLatin1(typo));
        // Return would normally tidy the number; a text that does not read must be left as it is,
        // with the error shown beside the lines.
        QTest::keyClick(price, Qt::Key_Return);
        spinFor(20ms);
        EXPECT_EQ(price->text(), QString::fromLatin1(typo)) << "left as typed, to be corrected";
        EXPECT_EQ(textOf("orderLinesNumberError"), "Не число. Введите, например, 1500,50");
        // The save button stays usable, but the press must end in a notice and send nothing.
        click(find<QPushButton>("dryDialogSave"));
        spinFor(20ms);
        EXPECT_TRUE(section->saves.isEmpty()) << typo;
    }
    screenshot(window.get(), "dry_dialog_typo_refused");
    EXPECT_TRUE(notices().contains("Исправьте количество, скидку или цену: Не число. Введите, например, 1500,50"));
}

// Scrolling the dialog over its drop-downs changes nothing: no status is
// sent, none is shown.
TEST_F(DialogTest, TheWheelOverTheDropDownsChangesNothing)
{
    installControlHabits(*qApp);
    open(coatAndDress);
    int guarded = 0;
    for (QWidget *control : dialog->findChildren<QWidget *>()) {
        if (!wheelGuardedControl(control) || !control->isVisible())
            continue;
        ++guarded;
        auto *combo = qobject_cast<QComboBox *>(control);
        // Guarded controls that are not drop-downs have no index to compare; for them only the
        // absence of calls counts.
        const int before = combo ? combo->currentIndex() : -1;
        // Starts downwards because the status is at its first entry, where an upward notch could
        // not move it. The steps add up to -3, so they do not cancel out; 120 is one notch of a
        // wheel.
        for (int notches : {-1, -1, 1, -2}) {
            const QPointF local = QRectF(control->rect()).center();
            QWheelEvent wheel(local, QPointF(control->mapToGlobal(local.toPoint())), QPoint(), QPoint(0, 120 * notches),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // sendEvent() delivers at once and passes through the application's event filters, as
            // a real wheel turn would.
            QApplication::sendEvent(control, &wheel);
        }
        spinFor(20ms);
        if (combo) {
            EXPECT_EQ(combo->currentIndex(), before) << combo->objectName().toStdString();
        }
    }
    // Without this the loop could pass without having tried a single control.
    EXPECT_GT(guarded, 0) << "the status drop-down at least";
    EXPECT_TRUE(section->calls.isEmpty()) << section->calls.join(", ").toStdString();
    EXPECT_EQ(textOf("dryDialogStatusChip"), "Новый");
}

// Enter inside the lines tidies a field and saves nothing; Enter in the
// client's name saves, as the main button does; Escape closes.
TEST_F(DialogTest, EnterSavesOutsideTheLinesAndEscapeCloses)
{
    open(coatAndDress, QJsonObject{{"enabled", false}});
    auto *editor = dialog->findChild<OrderLineItemsEditor *>();
    ASSERT_NE(editor, nullptr);
    QLineEdit *price = editor->priceField(0);
    price->setFocus();
    // The dialog must not treat Return in a line field as its own Enter, or every corrected price
    // would save and close the order.
    QTest::keyClick(price, Qt::Key_Return);
    spinFor(30ms);
    EXPECT_TRUE(section->saves.isEmpty());
    EXPECT_TRUE(dialog->isVisible());

    auto *name = find<QLineEdit>("dryDialogName");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return section->saves.size() == 1; }, 5s));
    // A kept save closes the dialog, so the Escape check below needs a new one.
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }, 5s));

    section = std::make_shared<Section>();
    open(coatAndDress, QJsonObject{{"enabled", false}});
    // Keys go to the widget that has focus, as they would for a user; the dialog itself is the
    // fallback when nothing has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }, 5s));
    // Closing with Escape drops the dialog without saving or asking the section for anything.
    EXPECT_TRUE(section->calls.isEmpty());
}
