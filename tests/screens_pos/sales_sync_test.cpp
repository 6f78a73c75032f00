/*
 * Follows a sale from the payment button through the outbox to the platform and back into the
 * history, under lost replies, failed pulls, slow routes and refused disk writes. Paying stores an
 * operation in the outbox, a push sends it, and a pull brings the platform's row back. The id
 * given to the operation ties these stages together, so the tests count by it how often a sale was
 * applied. The fake platform starts with four sales, which makes five the expected count after one
 * more. Faults and delays have to be set before the step they are meant to disturb.
 */
#include "screens_pos/pos_fixture.h"
#include "helpers/crm_push_refresh.h"
#include "support/failing_box.h"

#include <orlet/orlet.h>

#include <QJsonArray>
#include <QRegularExpression>

namespace dorlemix::test {

// The helpers look at a sale from two sides: as an operation waiting in the outbox and as a card
// in the history. Until it is synchronised it has to be found in both.
class SalesSyncTest : public PosTest {
protected:
    SalesScreen *openDesk()
    {
        openSection(QStringLiteral("sales"));
        return salesScreen();
    }

    // Pays the cart in cash and waits until the desk has the shell's answer.
    void payCash()
    {
        ui.click(QStringLiteral("salesPayButton"));
        ASSERT_NE(ui.dialog(QStringLiteral("salesPaymentDialog")), nullptr);
        ui.answer(QStringLiteral("salesPaymentDialog"), QStringLiteral("payCash"));
        // Lets the closed dialog's answer start the sale. Without this pause the wait below could
        // see an idle shell and end before anything had begun.
        QTest::qWait(20);
        // Waits for the shell's work, the push and the desk's own payment state together, as these
        // need not end at the same moment. A missing desk counts as not paying.
        ASSERT_TRUE(ui.waitUntil([&] {
            return !shell()->isBusy() && !shell()->isSending() && !(salesScreen() && salesScreen()->isPaying());
        }));
        QTest::qWait(20);
    }

    // Other modules can queue operations too, so only those of the sales module are taken. The
    // order of the queue is kept.
    QList<SyncOperation> sales() const
    {
        QList<SyncOperation> out;
        for (const SyncOperation &op : ui.database().getPendingSyncOps())
            if (op.module == QLatin1String("sales"))
                out << op;
        return out;
    }

    QList<RecordCard> historyCards() const
    {
        QList<RecordCard> cards;
        RecordListModel *rows = salesScreen()->history()->records();
        for (int i = 0; i < rows->rowCount(); ++i)
            cards << SalesScreen::historyCard(rows->recordAt(i));
        return cards;
    }

    // The subtitle is a list of parts and the mark has to equal one of them in full; a longer part
    // that merely contains these words does not count.
    static bool marked(const RecordCard &card)
    {
        return card.subtitle.contains(QStringLiteral("⏳ ожидает синхронизации"));
    }
};

TEST_F(SalesSyncTest, OfflineCashSaleThenSynchronisedOnce)
{
    openShiftDirectly("1", 1000);
    goOffline();
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    clickProduct(productB());
    // The number of notices so far. Passing it to newNotices later leaves out the notices that
    // were shown before the payment.
    const qsizetype before = ui.noticeTexts().size();
    payCash();

    EXPECT_TRUE(desk->cart().isEmpty());
    EXPECT_EQ(desk->tabs()->currentIndex(), 1);
    EXPECT_EQ(desk->tabs()->tabText(0), QStringLiteral("Касса (0)"));
    // Four sales from the start and the new one, listed before the platform has heard of it.
    EXPECT_EQ(desk->tabs()->tabText(1), QStringLiteral("История (5)"));
    EXPECT_TRUE(newNotices(before).contains(QStringLiteral("Сохранено оффлайн (1 в очереди).")))
        << newNotices(before).join(" | ").toStdString();
    const QList<RecordCard> cards = historyCards();
    ASSERT_FALSE(cards.isEmpty());
    // The newest sale comes first: 350 + 35 = 385.
    EXPECT_EQ(cards.first().title, QStringLiteral("Без клиента · 385 ₽"));
    EXPECT_TRUE(marked(cards.first()));
    ui.screenshot("sales_offline_sold");

    const QList<SyncOperation> queued = sales();
    ASSERT_EQ(queued.size(), 1);
    const QString id = queued.first().id;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch()) << id.toStdString();
    const QJsonObject payload = queued.first().payload;
    // QJsonObject returns its keys in sorted order, so this list has to be alphabetical. The exact
    // match also shows that no client and no card part were sent along for a plain cash sale.
    EXPECT_EQ(payload.keys(), (QStringList{"items", "offline_sync_id", "payment_cash", "payment_method", "point_id"}));
    EXPECT_EQ(payload.value("payment_cash").toDouble(), 385) << "the cash handed over";
    // The payload carries the operation's own id, and the platform's row is found by that id
    // further down.
    EXPECT_EQ(payload.value("offline_sync_id").toString(), id);
    EXPECT_EQ(payload.value("payment_method").toString(), QStringLiteral("CASH"));
    EXPECT_EQ(payload.value("point_id").toVariant().toString(), QStringLiteral("1"));
    ASSERT_EQ(payload.value("items").toArray().size(), 2);
    EXPECT_FALSE(payload.value("items").toArray().at(0).toObject().contains("image_url"));

    goOnline();
    syncByButton();
    // Going online may already have started a push in the background before the button was used.
    // Whichever one carried the sale, it must have been applied once.
    EXPECT_EQ(ui.platform.applyCount(id), 1);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    for (const RecordCard &card : historyCards())
        EXPECT_FALSE(marked(card)) << card.title.toStdString();

    // As the platform booked it, and as the history now lists it: its
    // total, its time, in the open shift.
    const QJsonObject booked = ui.platform.rowCreatedBy("sales", "orders", id).value_or(QJsonObject{});
    // If no row was created for this id, an empty object stands in for it, so these comparisons
    // fail with a message and nothing is dereferenced.
    EXPECT_DOUBLE_EQ(booked.value("total").toDouble(), 385);
    EXPECT_DOUBLE_EQ(booked.value("payment_cash").toDouble(), 385);
    EXPECT_EQ(booked.value("offline_sync_id").toString(), id);
    const QString bookedAt = booked.value("created_at").toString();
    EXPECT_FALSE(bookedAt.isEmpty());
    const QString shiftId = ui.platform.openShiftOf(email())->id;
    EXPECT_EQ(textForm(booked.value("shift_id")), shiftId);
    // The opening cash of 1000 and the 385 paid in cash.
    EXPECT_DOUBLE_EQ(ui.platform.shiftFigures(shiftId)->expectedCash, 1385);
    const QList<RecordCard> synced = historyCards();
    ASSERT_EQ(synced.size(), 5);
    // The title alone would also fit the device's own copy of the sale. The platform's booking
    // time in the subtitle shows that the row is the one that came back.
    const auto shown = std::find_if(synced.begin(), synced.end(), [&](const RecordCard &card) {
        return card.title == QStringLiteral("Без клиента · 385 ₽")
            && card.subtitle.join(' ').contains(QStringLiteral("Наличный · ") + bookedAt);
    });
    QStringList all;
    for (const RecordCard &card : synced)
        all << card.title + " / " + card.subtitle.join(' ');
    EXPECT_NE(shown, synced.end()) << "the platform's row, with its time: " << all.join(" | ").toStdString();
    ui.screenshot("sales_synchronised");
}

TEST_F(SalesSyncTest, ALostPushReplyAppliesTheSaleOnce)
{
    openShiftDirectly("1", 1000);
    goOffline();
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    payCash();
    ASSERT_EQ(sales().size(), 1);
    const QString id = sales().first().id;

    // The first push after the network is back, the background's or the
    // button's, is applied by the server but its reply is lost.
    ui.platform.injectFault("sync/push", FakePlatform::Fault::Drop);
    goOnline();
    ui.waitForBackgroundIdle();
    syncByButton();
    // One of the pushes loses its reply and leaves the sale in the outbox; a later one sends it
    // again. Two synchronisations give that retry room, whichever attempt was hit.
    syncByButton();
    EXPECT_EQ(ui.platform.applyCount(id), 1);
    // The repeat is wanted here: it proves that the sale really was sent twice, while the count
    // above shows that it was booked once.
    EXPECT_EQ(ui.platform.repeatedOperations(), 1) << "the sale was not sent again after its lost reply";
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    EXPECT_EQ(ui.platform.rows("sales", "orders").size(), 5);
    for (const RecordCard &card : historyCards())
        EXPECT_FALSE(marked(card)) << card.title.toStdString();
}

// Every push of the sale is done by the platform and its reply lost; a pull
// meanwhile brings the platform's row while the device's own still waits:
// the history lists the sale once, and the drawer counts it once.
TEST_F(SalesSyncTest, ASaleWhosePushLostItsReplyIsListedOnce)
{
    openShiftDirectly("1", 1000);
    goOffline();
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    payCash();
    ASSERT_EQ(sales().size(), 1);
    // The service is passed as a parameter and not captured, because a coroutine keeps its
    // parameters in its own frame, while captures belong to the lambda object. The inner task has
    // a name so that it lives until the await is done.
    auto fetch = [](AuthService *s) -> QCoro::Task<QJsonObject> {
        auto task = s->fetchShiftState();
        QJsonObject state = co_await task;
        co_return state;
    };
    // Taken after the sale was queued, so it is the state with the device's own copy alone. The
    // same figures are expected once the platform's row has arrived too.
    const QJsonObject before = syncWait(fetch(&ui.auth())).value("summary").toObject();

    bool lost = true;
    // The hook reads the flag on each request. While it is set every push loses its reply, unlike
    // the single fault in the test before, and the other routes work normally.
    ui.platform.setFaultHook([&lost](const QString &route) {
        return lost && route == QLatin1String("sync/push") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
    });
    goOnline();
    ui.waitForBackgroundIdle();
    // Brings in the platform's row while the operation still waits, so the same sale is now known
    // twice on the device.
    syncWait(ui.auth().syncPull({"sales"}));
    shell()->rebuild();
    ASSERT_EQ(ui.auth().outboxCount(), 1);
    // Five and not six: the waiting operation and the pulled row count as one sale.
    EXPECT_EQ(desk->tabs()->tabText(1), QStringLiteral("История (5)"));
    EXPECT_EQ(historyCards().size(), 5);
    const QJsonObject summary = syncWait(fetch(&ui.auth())).value("summary").toObject();
    EXPECT_EQ(summary.value("salesCount"), before.value("salesCount"));
    EXPECT_EQ(summary.value("cashInRegister"), before.value("cashInRegister"));
    ui.screenshot("sales_lost_reply_listed_once");

    lost = false;
    // With replies arriving again, the next push is confirmed and the operation leaves the outbox.
    // The history must not change its length by that.
    syncByButton();
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    EXPECT_EQ(historyCards().size(), 5);
}

TEST_F(SalesSyncTest, TwoSalesInQuickSuccession)
{
    openShiftDirectly("1", 1000);
    goOffline();
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    payCash();
    // A finished sale switches to the history, so the test goes back to the receipt as the cashier
    // would before ringing up the next one.
    desk->tabs()->setCurrentIndex(0);
    clickProduct(productB());
    payCash();
    const QList<SyncOperation> queued = sales();
    ASSERT_EQ(queued.size(), 2);
    // Sales made in quick succession must not share an id, or the platform would take the second
    // for a repeat of the first.
    EXPECT_NE(queued[0].id, queued[1].id);
    EXPECT_EQ(historyCards().size(), 6);

    goOnline();
    syncByButton();
    EXPECT_EQ(ui.platform.applyCount(queued[0].id), 1);
    EXPECT_EQ(ui.platform.applyCount(queued[1].id), 1);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    EXPECT_EQ(ui.platform.rows("sales", "orders").size(), 6);
}

// A sale on the server is kept even when the pull after it fails: the cart
// empties, so nothing is paid twice.
TEST_F(SalesSyncTest, OnlineSaleWhosePullFails)
{
    openShiftDirectly("1", 1000);
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    // Only the pull fails. The push goes through, so the sale is on the server before the error
    // appears.
    ui.platform.setFaultHook([](const QString &route) {
        return route == QLatin1String("sync/pull") ? FakePlatform::Fault::Http500 : FakePlatform::Fault::None;
    });
    const qsizetype before = ui.noticeTexts().size();
    payCash();
    ui.platform.setFaultHook({});

    EXPECT_TRUE(desk->cart().isEmpty());
    EXPECT_EQ(desk->tabs()->currentIndex(), 1);
    EXPECT_EQ(ui.platform.appliedIds().size(), 1);
    EXPECT_EQ(ui.platform.rows("sales", "orders").size(), 5);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    // Nothing is waiting in the outbox, so a notice that the sale was saved locally would mislead
    // the cashier.
    for (const QString &text : newNotices(before))
        EXPECT_FALSE(text.contains(QStringLiteral("сохранена локально"))) << text.toStdString();
    ui.screenshot("sales_pull_failed");
}

// The payment dialog's answers, as the server receives them: a bonus
// write-off for a client found by card, and a split of cash and card.
TEST_F(SalesSyncTest, BonusAndMixedPaymentsReachTheServer)
{
    openShiftDirectly("1", 1000);
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA()); // 350 ₽, category 4: up to 50 % in points
    clickProduct(productC()); // 320 ₽, category 2: up to 10 %
    ui.click("salesPayButton");
    ASSERT_NE(ui.dialog("salesPaymentDialog"), nullptr);
    retype("clientCardField", "1001");
    ASSERT_TRUE(ui.waitUntil([&] { return ui.text("clientCardName").startsWith(QStringLiteral("Иванова Мария · ")); }));
    // 50 % of 350 is 175 and 10 % of 320 is 32, together 207. The limit is worked out by line, not
    // on the total of 670.
    EXPECT_EQ(ui.text("salesPaymentMax"), QStringLiteral("Макс. списание: 207 ₽"));
    // Points are rounded to the kopeck: 123.456 becomes 123.46, which leaves 670 − 123.46 = 546.54
    // to pay.
    retype("salesPaymentPoints", "123,456");
    ui.click("salesPaymentApply");
    EXPECT_EQ(ui.text("salesPaymentPayable"), QStringLiteral("К оплате: 546.54 ₽ (скидка баллами −123.46 ₽)"));
    ui.screenshot("sales_payment_bonus");
    ui.answer("salesPaymentDialog", "payCash");
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().isEmpty(); }));
    // The cart can empty while the push is still running. The server's records are complete only
    // after this second wait.
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isBusy() && !shell()->isSending(); }));

    ASSERT_EQ(ui.platform.appliedIds().size(), 1);
    const RecordedRequest push = ui.server.requestsFor("sync/push").last();
    const QJsonObject bonusSale = push.json().value("operations").toArray().last().toObject().value("payload").toObject();
    EXPECT_EQ(bonusSale.value("client_id").toString(), QStringLiteral("201"));
    // Comparing JSON values also checks the type: the discount has to arrive as the string
    // "123.46", and a number of the same size would fail.
    EXPECT_EQ(bonusSale.value("bonus_discount_rub"), QJsonValue(QStringLiteral("123.46")));
    EXPECT_EQ(bonusSale.value("payment_method").toString(), QStringLiteral("CASH"));

    desk->tabs()->setCurrentIndex(0);
    clickProduct(productA());
    CartLineTile *line = desk->receiptTiles().value(0);
    ASSERT_NE(line, nullptr);
    line->priceField()->setFocus(Qt::OtherFocusReason);
    line->priceField()->selectAll();
    // The price is typed but the field is not left. Clicking the payment button has to apply it
    // first, or the dialog would ask for 350.
    typeKeys(line->priceField(), "1000");
    ui.click("salesPayButton");
    ASSERT_NE(ui.dialog("salesPaymentDialog"), nullptr);
    ui.click("payMixed");
    ASSERT_NE(ui.dialog("mixedPaymentDialog"), nullptr);
    EXPECT_EQ(ui.text("mixedPaymentTitle"), QStringLiteral("Смешанная оплата · 1000 ₽"));
    retype("mixedCashField", "300");
    // The card part is filled in from the rest: 1000 − 300 = 700.
    EXPECT_EQ(field("mixedCardField"), QStringLiteral("700"));
    ui.screenshot("sales_payment_mixed");
    ui.answer("mixedPaymentDialog", "mixedPaymentConfirm");
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().isEmpty(); }));
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isBusy() && !shell()->isSending(); }));

    ASSERT_EQ(ui.platform.appliedIds().size(), 2);
    const QJsonObject mixedSale = ui.server.requestsFor("sync/push").last().json().value("operations").toArray().last()
                                      .toObject().value("payload").toObject();
    EXPECT_EQ(mixedSale.value("payment_method").toString(), QStringLiteral("MIXED"));
    EXPECT_DOUBLE_EQ(mixedSale.value("payment_cash").toDouble(), 300);
    EXPECT_DOUBLE_EQ(mixedSale.value("payment_card").toDouble(), 700);
    // The client of the sale before must not carry over into this one.
    EXPECT_FALSE(mixedSale.contains("client_id"));
    EXPECT_DOUBLE_EQ(mixedSale.value("items").toArray().at(0).toObject().value("price").toDouble(), 1000);

    // As the platform booked them: the bonus sale to the kopeck with the
    // client's name and points, the mixed one by its parts.
    const QJsonObject bonusBooked =
        ui.platform.rowCreatedBy("sales", "orders", ui.platform.appliedIds().at(0)).value_or(QJsonObject{});
    EXPECT_DOUBLE_EQ(bonusBooked.value("total").toDouble(), 670 - 123.46);
    EXPECT_EQ(bonusBooked.value("client_name").toString(), QStringLiteral("Иванова Мария"));
    const QJsonObject mixedBooked =
        ui.platform.rowCreatedBy("sales", "orders", ui.platform.appliedIds().at(1)).value_or(QJsonObject{});
    EXPECT_DOUBLE_EQ(mixedBooked.value("total").toDouble(), 1000);
    EXPECT_DOUBLE_EQ(mixedBooked.value("payment_card").toDouble(), 700);
    // 340 points less 123.46 written off, plus 5 % of 546.54 paid.
    const auto client = ui.platform.row("core", "clients", 201);
    ASSERT_TRUE(client.has_value());
    // 5 % of 546.54 is 27.327, rounded to 27.33, and 340 − 123.46 + 27.33 = 243.87.
    EXPECT_DOUBLE_EQ(client->value("bonus_balance").toDouble(), 243.87);

    // Made online, they come back as the platform booked them: the client's
    // name, the total, the time.
    QStringList titles;
    for (const RecordCard &card : historyCards())
        titles << card.title + " / " + card.subtitle.join(' ');
    EXPECT_TRUE(titles.contains(QStringLiteral("Иванова Мария · 546.54 ₽ / Наличный · ")
                                + bonusBooked.value("created_at").toString()))
        << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Без клиента · 1000 ₽ / Смешанная · ")
                                + mixedBooked.value("created_at").toString()))
        << titles.join(" | ").toStdString();
}

// Makes the very first step fail, storing the sale in the outbox. As nothing has been kept at that
// point, the cart has to stay for another try.
class RefusingDiskTest : public SalesSyncTest {
protected:
    void prepare() override
    {
        // The outbox refuses writes while the switch is on, as a full or
        // vanished disk would.
        ui.wrapBox = failingOutbox(refusing);
    }
    // The box and the test hold the same flag, so the test can turn the refusal on after the box
    // has been wrapped. It starts off, which lets the shift be opened normally first.
    std::shared_ptr<bool> refusing = std::make_shared<bool>(false);
};

TEST_F(RefusingDiskTest, ASaleThatCannotBeStoredKeepsTheCart)
{
    openShiftDirectly("1", 1000);
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    *refusing = true;
    const qsizetype before = ui.noticeTexts().size();
    payCash();
    *refusing = false;

    // The sale was neither stored nor sent, so the receipt is still the only record of it and the
    // desk stays on its first tab.
    EXPECT_EQ(desk->cart().size(), 1);
    EXPECT_EQ(desk->tabs()->currentIndex(), 0);
    const QStringList shown = newNotices(before);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString &t) { return t.startsWith(QStringLiteral("Ошибка: ")); }))
        << shown.join(" | ").toStdString();
    for (const QString &text : shown)
        EXPECT_FALSE(text.contains(QStringLiteral("сохранена локально"))) << text.toStdString();
    // The desk is online here, so this also shows that a sale is not pushed past an outbox that
    // could not store it.
    EXPECT_TRUE(ui.platform.appliedIds().isEmpty());
    EXPECT_TRUE(ui.find("salesPayButton")->isEnabled());
    ui.screenshot("sales_not_stored");
}

// Only the box named "meta" refuses writes. The outbox still accepts the sale, so the failure
// comes one step later than in the fixture before.
class RefusingSnapshotTest : public SalesSyncTest {
protected:
    void prepare() override { ui.wrapBox = failingBoxNamed("meta", refusing); }
    std::shared_ptr<bool> refusing = std::make_shared<bool>(false);
};

// The disk fills up after the sale reached the outbox: the sale is kept (and
// said to be), the cart empties, so it is never paid or queued twice.
TEST_F(RefusingSnapshotTest, ASaleStoredBeforeTheDiskFilledUpIsKeptOnce)
{
    openShiftDirectly("1", 1000);
    goOffline();
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    *refusing = true;
    const qsizetype before = ui.noticeTexts().size();
    payCash();
    *refusing = false;
    // Opposite to the refused outbox: the sale is already queued, and keeping the cart would
    // invite paying for it again.
    EXPECT_TRUE(desk->cart().isEmpty());
    EXPECT_EQ(sales().size(), 1);
    const QStringList shown = newNotices(before);
    // The expected text is built by the app's own function, so the wording can change without
    // breaking the test. What is checked is that this notice appears and none that begins as an
    // error.
    EXPECT_TRUE(shown.contains(CrmPushRefresh::keptButLaggingText(QStringLiteral("No space left on device."))))
        << shown.join(" | ").toStdString();
    for (const QString &text : shown)
        EXPECT_FALSE(text.startsWith(QStringLiteral("Ошибка: "))) << text.toStdString();
}

// Lines added while a sale is being pushed stay for the next sale; only the
// paid lines leave the cart.
TEST_F(SalesSyncTest, LinesAddedDuringThePushStay)
{
    openShiftDirectly("1", 1000);
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    // Holds the push open for 600 ms, which leaves time to click two products before it ends.
    ui.platform.setRouteDelay("sync/push", 600ms);
    ui.click("salesPayButton");
    ui.answer("salesPaymentDialog", "payCash");
    // The clicks have to come after the sale was taken from the cart's lines, and a running push
    // is the sign of that.
    ASSERT_TRUE(ui.waitUntil([&] { return shell()->isSending(); }));
    clickProduct(productB());
    clickProduct(productA());
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSending(); }));
    QTest::qWait(20);
    ui.platform.setRouteDelay("sync/push", 0ms);

    ASSERT_EQ(desk->cart().size(), 2);
    // The later A stands after B as a line of its own with a quantity of 1. Had the click raised
    // the paid line, A would have left with the sale or come back as 2.
    EXPECT_EQ(desk->cart()[0]->value("product_name").toString(), productB());
    EXPECT_EQ(desk->cart()[1]->value("product_name").toString(), productA());
    EXPECT_DOUBLE_EQ(desk->cart()[1]->value("quantity").toDouble(), 1);
    ASSERT_EQ(ui.platform.appliedIds().size(), 1);
    const QJsonArray rows = ui.platform.rows("sales", "orders");
    // Four earlier sales and the paid one; the added lines have not been sold.
    EXPECT_EQ(rows.size(), 5);
}

// A platform that hangs does not hold the desk: the sale leaves the cart as
// soon as it is in the outbox, the next customer is served at once, and the
// push goes on, shown on the synchronisation button.
TEST_F(SalesSyncTest, AHungPlatformLeavesTheDeskFree)
{
    openShiftDirectly("1", 1000);
    SalesScreen *desk = openDesk();
    ASSERT_NE(desk, nullptr);
    clickProduct(productA());
    ui.platform.setRouteDelay("sync/push", 5s);
    ui.click("salesPayButton");
    ui.answer("salesPaymentDialog", "payCash");
    // The limit of 2 s is well below the 5 s delay, so the cart can only empty in time if it does
    // not wait for the reply.
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().isEmpty(); }, 2s)) << "the cart waited for the platform";
    EXPECT_TRUE(shell()->isSending());
    EXPECT_EQ(desk->tabs()->currentIndex(), 1);
    EXPECT_EQ(ui.text("syncButton"), QStringLiteral("Отправка…"));
    EXPECT_FALSE(ui.find<QPushButton>("syncButton")->isEnabled());
    // The sale is listed at once from the outbox and keeps its mark until the platform has
    // confirmed it.
    EXPECT_TRUE(marked(historyCards().first()));
    ui.screenshot("sales_pushing_in_background");

    // The next customer, while the first sale is still on its way.
    desk->tabs()->setCurrentIndex(0);
    clickProduct(productB());
    // The running push blocks the synchronisation button but must not block payment.
    EXPECT_TRUE(ui.find<QPushButton>("salesPayButton")->isEnabled());
    ui.click("salesPayButton");
    ASSERT_NE(ui.dialog("salesPaymentDialog"), nullptr);
    ui.answer("salesPaymentDialog", "payCard");
    ASSERT_TRUE(ui.waitUntil([&] { return desk->cart().isEmpty(); }, 2s));

    ui.platform.setRouteDelay("sync/push", 0ms);
    // The delay is lifted for requests still to come, but one already held may run its full 5 s,
    // hence the longer limit.
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSending(); }, 20s));
    // The second sale was queued during the first push and must go out as well, without anyone
    // pressing the button.
    EXPECT_EQ(ui.platform.appliedIds().size(), 2);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    EXPECT_TRUE(ui.find<QPushButton>("syncButton")->isEnabled());
}

} // namespace dorlemix::test
