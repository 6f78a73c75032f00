/*
 * Drives the shift screen through its buttons and dialogs against a fake platform and server, then
 * compares what the user sees with what was sent, queued or recorded. A test usually prepares the
 * platform, opens the shift section, answers a dialog and waits for the screen to load before it
 * reads labels. Offline tests look in the outbox first and in the platform's ledger only after
 * synchronisation. Route delays and injected faults hold a request open or make it fail, so that
 * states in between can be observed. The last suite places the screen alone, which lets its
 * connection flag disagree with the real connection.
 */
#include "screens_pos/pos_fixture.h"

#include "widgets/notice_host.h"

#include <QComboBox>
#include <QJsonArray>

namespace dorlemix::test {

namespace {

const QChar Nbsp(0x00A0);

// Lets expected amounts be written with ordinary spaces although the screen groups digits with
// no-break ones; comparing "1 001" directly would fail.
QString grouped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char(' '), Nbsp);
    return out;
}

// A queue filler from another module: it adds to the outbox count without being a shift operation.
QJsonObject crmOp(const QString &id)
{
    return QJsonObject{{"id", id}, {"module", "crm_dry_cleaning"}, {"type", "create_order"},
                       {"payload", QJsonObject{{"customer_name", "Новый клиент"}, {"items_text", "Пальто"}}}};
}

} // namespace

// Sales of the demo company stay out of the register, so the cash in it is
// the opening cash and the movements.
class ShiftScreenTest : public PosTest {
protected:
    // A derived fixture that overrides this has to call it as well, or the demo sales come back
    // and change every expected cash figure.
    void prepare() override { ui.platform.setRows("sales", "orders", QJsonArray()); }

    // Summary rows name their labels by suffix: shiftDeposits has shiftDepositsAmount and
    // shiftDepositsCount.
    QString rowAmount(const QString &row) const { return ui.text(row + QStringLiteral("Amount")); }
    QString rowCount(const QString &row) const { return ui.text(row + QStringLiteral("Count")); }

    // A deposit or payout through its dialog.
    void moveCash(bool payout, const QString &amount, const QString &comment)
    {
        // The asserts below leave only this helper, not the calling test, which goes on to its own
        // checks. The helper ends after the screen has loaded, so callers can read the rows at
        // once.
        ui.click(payout ? QStringLiteral("shiftPayoutButton") : QStringLiteral("shiftDepositButton"));
        QDialog *dialog = ui.dialog(QStringLiteral("shiftCashDialog"));
        ASSERT_NE(dialog, nullptr);
        retype(QStringLiteral("shiftCashAmount"), amount);
        // Looked up inside the dialog just opened, and checked for null before it is typed into.
        auto *note = findVisible<QPlainTextEdit>(dialog, QStringLiteral("shiftCashComment"));
        ASSERT_NE(note, nullptr);
        typeInto(note, comment);
        ui.answer(QStringLiteral("shiftCashDialog"), QStringLiteral("shiftCashConfirm"));
        EXPECT_TRUE(waitLoaded(shiftScreen()));
    }

    // Asks the platform anew on each call, so a later call sees later events. Check the size
    // before calling first(), because first() on an empty list is invalid.
    QList<FakePlatform::ShiftEvent> events(const QString &kind) const { return ui.platform.shiftEvents(kind); }
};

TEST_F(ShiftScreenTest, OpeningOnlineShowsTheSummaryAndThePointInTheSidebar)
{
    // The shift is closed at this point, so the screen offers an opening and has no banner for
    // waiting operations.
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(ui.text("shiftClosedTitle"), QStringLiteral("Смена не открыта"));
    EXPECT_EQ(ui.text("shiftClosedMessage"), QStringLiteral("Откройте смену, чтобы принимать продажи и вести кассу."));
    EXPECT_EQ(ui.find("shiftPendingBanner"), nullptr);
    ui.screenshot("shift_closed");

    ui.click("shiftOpenButton");
    QDialog *dialog = ui.dialog("shiftOpenDialog");
    ASSERT_NE(dialog, nullptr);
    // Two accessible points; the profile's selected point is one of them.
    auto *points = findVisible<QComboBox>(dialog, "shiftOpenPoint");
    // The combo box must exist before its count and text are read. That it appears at all depends
    // on there being more than one accessible point; with one, the dialog shows a plain label
    // instead.
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->count(), 2);
    EXPECT_EQ(points->currentText(), QStringLiteral("Магазин на Ленина, 12"));
    EXPECT_EQ(field("shiftOpenAmount"), QStringLiteral("0.00"));
    ui.screenshot("shift_open_dialog");
    // Moves away from the proposed point, so the checks below prove that the choice made in the
    // dialog is sent and not the profile's selection.
    points->setCurrentIndex(1);
    // The field drops the grouping space as it is typed but keeps the comma, and the amount is
    // read as 1000.5.
    retype("shiftOpenAmount", "1 000,50");
    EXPECT_EQ(field("shiftOpenAmount"), QStringLiteral("1000,50"));
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    ASSERT_TRUE(waitLoaded(screen));

    // One event, and an assert because first() is called on the list next.
    ASSERT_EQ(events("open").size(), 1);
    EXPECT_EQ(events("open").first().pointId, QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(events("open").first().amount, 1000.5);
    EXPECT_TRUE(ui.waitForNotice("Смена открыта"));
    EXPECT_TRUE(ui.text("shiftOpenedTitle").startsWith(QStringLiteral("Смена открыта ")));
    // A dash in the title would mean that the opening time was missing from the state.
    EXPECT_FALSE(ui.text("shiftOpenedTitle").contains(QStringLiteral("—")));
    EXPECT_EQ(ui.text("shiftPointLine"), QStringLiteral("Точка: Склад на Заводской"));
    // Summary amounts are whole: 1000.5 is shown as 1 001, while the platform keeps the exact
    // figure checked above.
    EXPECT_EQ(rowAmount("shiftCashInRegister"), grouped("1 001"));
    EXPECT_EQ(rowCount("shiftSales"), QStringLiteral("0"));
    EXPECT_EQ(ui.text("openShiftPoint"), QStringLiteral("Склад на Заводской"));
    ui.screenshot("shift_open");
}

// Deposits and payouts made online are the shift's money too: the screen
// counts them, and the close dialog proposes the cash the platform expects.
TEST_F(ShiftScreenTest, OnlineMovementsCountInTheDrawerAndTheCloseDialog)
{
    // Opened before the section is shown, so that the screen's first load already finds an open
    // shift.
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // The register goes from 1000 to 1250.5 with the deposit and to 1150.5 with the payout. The
    // deposit row shows 251 and the register 1 151, each rounded on its own, so shown figures need
    // not add up to the last unit.
    moveCash(false, QStringLiteral("250,50"), QStringLiteral("Размен"));
    moveCash(true, QStringLiteral("100"), QStringLiteral("Курьер"));
    ASSERT_EQ(events("cash_in").size(), 1);
    ASSERT_EQ(events("cash_out").size(), 1);
    EXPECT_EQ(rowCount("shiftDeposits"), QStringLiteral("1"));
    EXPECT_EQ(rowAmount("shiftDeposits"), QStringLiteral("251"));
    EXPECT_EQ(rowCount("shiftPayouts"), QStringLiteral("1"));
    EXPECT_EQ(rowAmount("shiftPayouts"), QStringLiteral("100"));
    EXPECT_EQ(rowAmount("shiftCashInRegister"), grouped("1 151"));
    // Taken while the shift is open, because openShiftOf finds it only until the closing;
    // afterwards the shift is looked up by this id.
    const QString shiftId = ui.platform.openShiftOf(email())->id;
    EXPECT_DOUBLE_EQ(ui.platform.shiftFigures(shiftId)->expectedCash, 1150.5);

    ui.click("shiftCloseButton");
    ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
    EXPECT_EQ(ui.text("shiftCloseCash"), QStringLiteral("Сейчас в кассе: ") + grouped("1 151") + QStringLiteral(" ₽"));
    // The proposal keeps the kopecks although the line above it is rounded. Had it been filled
    // from the rounded figure, the closing would record 1151 instead of 1150.5.
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("1150.50"));
    ui.screenshot("shift_close_online_movements");
    ui.answer("shiftCloseDialog", "shiftCloseConfirm");
    EXPECT_TRUE(ui.waitForNotice("Смена закрыта"));
    // The proposal was confirmed untouched, so the platform's closing cash equals the cash it
    // expected.
    EXPECT_DOUBLE_EQ(*ui.platform.shiftById(shiftId)->closingCash, 1150.5);
}

TEST_F(ShiftScreenTest, CloseDialogTypedKeyByKey)
{
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(rowAmount("shiftCashInRegister"), grouped("1 000"));
    ui.click("shiftCloseButton");
    ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
    EXPECT_EQ(ui.text("shiftCloseCash"), QStringLiteral("Сейчас в кассе: ") + grouped("1 000") + QStringLiteral(" ₽"));
    // Nothing is taken out at first, so the whole register is proposed to stay.
    EXPECT_EQ(field("shiftCloseTakeOut"), QStringLiteral("0"));
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("1000.00"));

    // After every key: what each field holds. A fresh step selects the
    // field's text first, so the key replaces it.
    const struct {
        // The field that receives the key. The other one is recalculated from the register's 1000:
        // taking out 30 leaves 970.00, and leaving 25 takes out 975.00.
        const char *field;
        // False appends to what earlier steps left in the field, so the rows depend on their
        // order.
        bool fresh;
        // An empty key on a fresh step clears the field. An empty amount to leave counts as 0, so
        // all 1000.00 is taken out.
        const char *key;
        // Typed text stays as typed while it is within the register, even "250," with its comma
        // last. Once it exceeds the register it is rewritten: 1500 becomes 1000.00.
        const char *leave;
        // Here an excess is not rewritten: 1200 stays in the field and the amount to leave stops
        // at 0.00.
        const char *takeOut;
    } steps[] = {
        {"shiftCloseTakeOut", true, "3", "997.00", "3"},
        {"shiftCloseTakeOut", false, "0", "970.00", "30"},
        {"shiftCloseTakeOut", false, "0", "700.00", "300"},
        {"shiftCloseTakeOut", true, "1", "999.00", "1"},
        {"shiftCloseTakeOut", false, "2", "988.00", "12"},
        {"shiftCloseTakeOut", false, "0", "880.00", "120"},
        {"shiftCloseTakeOut", false, "0", "0.00", "1200"},
        {"shiftCloseLeave", true, "2", "2", "998.00"},
        {"shiftCloseLeave", false, "5", "25", "975.00"},
        {"shiftCloseLeave", false, "0", "250", "750.00"},
        {"shiftCloseLeave", true, "1", "1", "999.00"},
        {"shiftCloseLeave", false, "5", "15", "985.00"},
        {"shiftCloseLeave", false, "0", "150", "850.00"},
        {"shiftCloseLeave", false, "0", "1000.00", "0.00"},
        {"shiftCloseLeave", true, "", "", "1000.00"},
        {"shiftCloseLeave", false, "2", "2", "998.00"},
        {"shiftCloseLeave", false, "5", "25", "975.00"},
        {"shiftCloseLeave", false, "0", "250", "750.00"},
        {"shiftCloseLeave", false, ",", "250,", "750.00"},
        {"shiftCloseLeave", false, "5", "250,5", "749.50"},
    };
    // All steps run in one dialog. Both fields are compared after each key, because an update of
    // one field that echoed back would overwrite what the user is typing in the other.
    for (const auto &s : steps) {
        const QString name = QString::fromLatin1(s.field);
        // retype replaces the field's text, while typeKeys adds to it at the cursor.
        if (s.fresh)
            retype(name, QString::fromLatin1(s.key));
        else
            typeKeys(ui.find<QLineEdit>(name), QString::fromLatin1(s.key));
        EXPECT_EQ(field("shiftCloseLeave"), QString::fromLatin1(s.leave)) << s.field << " +" << s.key;
        EXPECT_EQ(field("shiftCloseTakeOut"), QString::fromLatin1(s.takeOut)) << s.field << " +" << s.key;
    }
    ui.screenshot("shift_close_dialog");
    // Leaving the field writes it with two decimals; the amount sent is the
    // one the dialog shows.
    ui.find<QLineEdit>("shiftCloseTakeOut")->setFocus(Qt::OtherFocusReason);
    // Lets the focus change be delivered before the field is read; the two decimals are written on
    // leaving.
    QApplication::processEvents();
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("250.50"));
    // Typed in two parts and confirmed straight from the field: 2 and then 50 make 250. The
    // confirmation has to work without the rewriting that leaving the field brings.
    retype("shiftCloseLeave", "2");
    typeKeys(ui.find<QLineEdit>("shiftCloseLeave"), "50");
    ui.answer("shiftCloseDialog", "shiftCloseConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    // Exactly one closing, for 250, which is the amount that stays in the register and not the 750
    // taken out.
    ASSERT_EQ(events("close").size(), 1);
    EXPECT_DOUBLE_EQ(events("close").first().amount, 250);
    EXPECT_TRUE(ui.waitForNotice("Смена закрыта"));
    EXPECT_EQ(ui.text("shiftClosedTitle"), QStringLiteral("Смена не открыта"));
    EXPECT_EQ(ui.find("openShiftPoint"), nullptr) << "the sidebar still shows the closed shift's point";
}

// A typo in either field of the closing is refused under it: it never
// reads as nothing taken out, so the whole register is never proposed and
// closed on by mistake.
TEST_F(ShiftScreenTest, ACloseDialogTypoIsRefusedAndClosesNothing)
{
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // Each pass puts the typo in one of the two fields and ends with a cancel, so the second pass
    // starts from the same open shift.
    for (const char *name : {"shiftCloseTakeOut", "shiftCloseLeave"}) {
        SCOPED_TRACE(name);
        ui.click("shiftCloseButton");
        ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
        // A readable amount comes first, so the typo replaces a valid state: 1000 less 300 leaves
        // 700.00.
        retype("shiftCloseTakeOut", "300");
        ASSERT_EQ(field("shiftCloseLeave"), QStringLiteral("700.00"));
        // A dot and a comma together do not read as a number. The message appears under the field
        // that holds the typo, in a label named after that field with the suffix Error.
        retype(QString::fromLatin1(name), QStringLiteral("1.500,50"));
        EXPECT_EQ(ui.text(QString::fromLatin1(name) + QStringLiteral("Error")), QStringLiteral("Не число. Введите, например, 1500,50"));
        // The confirmation is pressed with the dialog expected to stay open.
        ui.click("shiftCloseConfirm");
        // Runs the event loop for a moment, so that a closing wrongly started by the click would
        // have time to show itself before the checks.
        QTest::qWait(50);
        EXPECT_NE(ui.find<QDialog>("shiftCloseDialog"), nullptr);
        EXPECT_TRUE(events("close").isEmpty());
        if (QString::fromLatin1(name) == QLatin1String("shiftCloseTakeOut"))
            ui.screenshot("shift_close_typo");
        ui.answer("shiftCloseDialog", "shiftCloseCancel");
    }
    ui.click("shiftCloseButton");
    ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
    // The typo is corrected within the same dialog: the error must not outlive it, and the other
    // field follows the new amount, 1000 less 300.5 being 699.50.
    retype("shiftCloseTakeOut", "1.500,50");
    retype("shiftCloseTakeOut", "300,50");
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("699.50"));
    ui.answer("shiftCloseDialog", "shiftCloseConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    // The single event also proves that none of the refused confirmations sent a closing late.
    ASSERT_EQ(events("close").size(), 1);
    EXPECT_DOUBLE_EQ(events("close").first().amount, 699.5);
}

TEST_F(ShiftScreenTest, CloseDialogWithLessThanNothingInTheRegister)
{
    // Set before the shift is opened, so that both the opening and the payout are made without a
    // server.
    goOffline();
    openShiftDirectly("1", 0);
    // Paid through the service and not the dialog. With nothing in the register this brings it to
    // -50.
    syncWait(ui.auth().shiftCashOut(QStringLiteral("Курьер"), 50));
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(rowAmount("shiftCashInRegister"), QStringLiteral("-50"));
    ui.click("shiftCloseButton");
    ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
    EXPECT_EQ(ui.text("shiftCloseCash"), QStringLiteral("Сейчас в кассе: -50 ₽"));
    // The two directions are bounded differently below zero. Taking out 10 would leave -60, which
    // is raised to 0.00; an amount to leave of 5 exceeds the -50 in the register and is lowered to
    // -50.00, with nothing taken out.
    retype("shiftCloseTakeOut", "10");
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("0.00"));
    retype("shiftCloseLeave", "5");
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("-50.00"));
    EXPECT_EQ(field("shiftCloseTakeOut"), QStringLiteral("0.00"));
    ui.answer("shiftCloseDialog", "shiftCloseCancel");
    // Cancelling leaves the shift open whatever was typed.
    EXPECT_TRUE(ui.auth().isShiftOpen());
}

TEST_F(ShiftScreenTest, DepositAndPayoutInput)
{
    // Offline, the movements stay in the outbox, where their payloads can be read below.
    goOffline();
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // A deposit may go without a comment, a payout may not: a comment of spaces counts as none. An
    // unreadable amount gets the same notice as a zero one.
    const struct {
        bool payout;
        const char *amount;
        const char *comment;
        const char *notice;
        // Whether the case should add to the summary rows; a refused one must change neither a
        // count nor an amount.
        bool recorded;
    } cases[] = {
        {false, "1 500,50", "", "Внесение записано", true},
        {false, "1500.5", "   ", "Внесение записано", true},
        {false, "abc", "Размен", "Введите сумму больше 0", false},
        {true, "0", "Курьер", "Введите сумму больше 0", false},
        {true, "100", "   ", "Для выплаты укажите комментарий", false},
        {true, "100", " Курьер ", "Выплата записана", true},
    };
    int deposits = 0;
    int payouts = 0;
    for (const auto &c : cases) {
        // Remembers how many notices there were, so that only later ones are searched. Two cases
        // expect the same text, and without this the second would pass on the first one's notice.
        const qsizetype before = ui.noticeTexts().size();
        moveCash(c.payout, QString::fromUtf8(c.amount), QString::fromUtf8(c.comment));
        EXPECT_TRUE(ui.waitUntil([&] { return newNotices(before).contains(QString::fromUtf8(c.notice)); }))
            << c.amount << ": " << newNotices(before).join(" | ").toStdString();
        // The expected counts are gathered from the table, while the sums below are fixed, so a
        // new recorded row needs those changed too.
        if (c.recorded)
            (c.payout ? payouts : deposits) += 1;
    }
    EXPECT_EQ(rowCount("shiftDeposits"), QString::number(deposits));
    // Two deposits of 1500.5 make 3001, and the register holds 1000 + 3001 - 100 = 3901.
    EXPECT_EQ(rowAmount("shiftDeposits"), grouped("3 001"));
    EXPECT_EQ(rowCount("shiftPayouts"), QString::number(payouts));
    EXPECT_EQ(rowAmount("shiftPayouts"), QStringLiteral("100"));
    EXPECT_EQ(rowAmount("shiftCashInRegister"), grouped("3 901"));

    // What waits in the outbox: amounts as read, a blank comment not sent,
    // the payout's comment trimmed.
    // Each names the shift it was made in.
    QList<QJsonObject> moves;
    // The shift's id as stored on the device, which the queued movements have to carry.
    const QString shiftId = ui.database().getBootstrap()->value("shift").toObject().value("shift_id").toString();
    for (const SyncOperation &op : ui.database().getPendingSyncOps()) {
        // The opening waits in the same queue and is passed over; only the movements are compared.
        if (op.type == QLatin1String("open"))
            continue;
        QJsonObject payload = op.payload;
        // take reads the id and removes it, so the rest can be compared as a whole object and an
        // unexpected key, such as an empty comment, fails the test.
        EXPECT_EQ(payload.take("shift_id").toString(), shiftId);
        moves << payload;
    }
    // Three of the six cases were recorded; the assert guards the indexing that follows.
    ASSERT_EQ(moves.size(), 3);
    EXPECT_EQ(moves[0], (QJsonObject{{"amount", 1500.5}}));
    EXPECT_EQ(moves[1], (QJsonObject{{"amount", 1500.5}}));
    EXPECT_EQ(moves[2], (QJsonObject{{"amount", 100}, {"comment", "Курьер"}}));
    ui.screenshot("shift_open_with_movements");
}

// A deposit or payout amount that does not read keeps the dialog open with
// the field's message and sends nothing; once it reads it goes as typed.
TEST_F(ShiftScreenTest, ACashMovementTypoIsRefusedInItsField)
{
    goOffline();
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // The opening made offline may already be waiting, so the later check compares against this
    // count and not against zero.
    const qsizetype opsBefore = ui.database().getPendingSyncOps().size();
    // Both kinds of movement meet both typos, four refusals in all. Each is cancelled at the end,
    // so the next starts with a new dialog.
    for (const bool payout : {false, true}) {
        for (const char *typo : {"1.500,50", "12,5,0"}) {
            const qsizetype before = ui.noticeTexts().size();
            ui.click(payout ? QStringLiteral("shiftPayoutButton") : QStringLiteral("shiftDepositButton"));
            QDialog *dialog = ui.dialog(QStringLiteral("shiftCashDialog"));
            ASSERT_NE(dialog, nullptr);
            retype(QStringLiteral("shiftCashAmount"), QString::fromUtf8(typo));
            // A comment is given so that a payout cannot be refused for lacking one; the amount is
            // the only thing wrong.
            typeInto(findVisible<QPlainTextEdit>(dialog, QStringLiteral("shiftCashComment")), QStringLiteral("Курьер"));
            ui.click(QStringLiteral("shiftCashConfirm"));
            // Time for a wrongly accepted movement to close the dialog before its presence is
            // checked.
            QTest::qWait(50);
            EXPECT_NE(ui.find<QDialog>(QStringLiteral("shiftCashDialog")), nullptr) << typo;
            EXPECT_EQ(ui.text(QStringLiteral("shiftCashAmountError")),
                      QStringLiteral("Не число. Введите, например, 1500,50"))
                << typo;
            // Unreadable text is answered in the field alone, not also by the notice meant for a
            // zero amount.
            EXPECT_FALSE(newNotices(before).contains(QStringLiteral("Введите сумму больше 0"))) << typo;
            if (!payout && QString::fromUtf8(typo) == QLatin1String("12,5,0"))
                ui.screenshot("shift_cash_typo");
            ui.answer(QStringLiteral("shiftCashDialog"), QStringLiteral("shiftCashCancel"));
        }
    }
    EXPECT_EQ(ui.database().getPendingSyncOps().size(), opsBefore);

    // Corrected, the amount reads and the message goes.
    ui.click(QStringLiteral("shiftDepositButton"));
    ASSERT_NE(ui.dialog(QStringLiteral("shiftCashDialog")), nullptr);
    retype(QStringLiteral("shiftCashAmount"), QStringLiteral("1.500,50"));
    ui.click(QStringLiteral("shiftCashConfirm"));
    QTest::qWait(50);
    EXPECT_EQ(ui.text(QStringLiteral("shiftCashAmountError")), QStringLiteral("Не число. Введите, например, 1500,50"));
    // Counted after the refusal, so the notice awaited below can come only from the corrected
    // amount.
    const qsizetype before = ui.noticeTexts().size();
    retype(QStringLiteral("shiftCashAmount"), QStringLiteral("1500,50"));
    ui.click(QStringLiteral("shiftCashConfirm"));
    EXPECT_TRUE(ui.waitUntil([&] { return newNotices(before).contains(QStringLiteral("Внесение записано")); }));
    EXPECT_TRUE(waitLoaded(shiftScreen()));
    // The corrected 1500.5 is the only deposit, rounded to 1 501.
    EXPECT_EQ(rowAmount("shiftDeposits"), grouped("1 501"));
}

TEST_F(ShiftScreenTest, ConflictOnOpeningAsksAndClosesTheOtherShift)
{
    // Loaded while the point is still free. The screen therefore knows of no other shift, and the
    // conflict comes to light only in the answer to the first request.
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // Another cashier opens the same point after the screen was loaded.
    ui.platform.openShiftFor(QStringLiteral("kassir@dorlemix.test"), QStringLiteral("1"), 300);
    ui.click("shiftOpenButton");
    ASSERT_NE(ui.dialog("shiftOpenDialog"), nullptr);
    // The plain wording shows that the dialog was built without knowledge of the other shift.
    EXPECT_EQ(ui.text("shiftOpenConfirm"), QStringLiteral("Открыть смену"));
    retype("shiftOpenAmount", "700");
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");

    QDialog *conflict = ui.dialog("shiftConflictDialog");
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(textOf(conflict, "dialogTitle"), QStringLiteral("Смена уже открыта"));
    EXPECT_EQ(textOf(conflict, "dialogText"),
              QStringLiteral("На точке уже открыта смена пользователя Игорь Павлов\n\nЗакрыть чужую смену и открыть свою?"));
    // The opening is still under way while the question is asked, so its button cannot start
    // another.
    EXPECT_FALSE(screen->findChild<QPushButton *>("shiftOpenButton")->isEnabled());
    ui.screenshot("shift_conflict_dialog");
    // Taken just before the answer, to limit the notice check at the end to what follows it.
    const qsizetype before = ui.noticeTexts().size();
    ui.answer("shiftConflictDialog", "shiftConflictConfirm");
    ASSERT_TRUE(waitLoaded(screen));

    const QList<RecordedRequest> opens = ui.server.requestsFor("shift/open");
    // The first request asks for nothing beyond an opening. The second repeats its point and cash
    // and adds the consent to close the other shift, so the user does not enter the 700 again.
    ASSERT_EQ(opens.size(), 2);
    EXPECT_FALSE(opens[0].json().contains("conflict_action"));
    EXPECT_EQ(opens[1].json().value("conflict_action").toString(), QStringLiteral("close_and_open"));
    EXPECT_EQ(opens[1].json().value("point_id"), opens[0].json().value("point_id"));
    EXPECT_DOUBLE_EQ(opens[1].json().value("opening_cash").toDouble(), 700);
    EXPECT_EQ(ui.platform.openShiftOf(email())->pointId, QStringLiteral("1"));
    EXPECT_TRUE(ui.text("shiftOpenedTitle").startsWith(QStringLiteral("Смена открыта ")));
    // On this path the usual notice of an opening is not shown; the new title alone tells of it.
    EXPECT_FALSE(newNotices(before).contains(QStringLiteral("Смена открыта")));
}

TEST_F(ShiftScreenTest, ConflictDeclinedLeavesTheShiftClosed)
{
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // The other shift appears after the load, so this opening also runs into the conflict.
    ui.platform.openShiftFor(QStringLiteral("kassir@dorlemix.test"), QStringLiteral("1"), 300);
    ui.click("shiftOpenButton");
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    ui.answer("shiftConflictDialog", "shiftConflictCancel");
    ASSERT_TRUE(waitLoaded(screen));
    // Declining sends nothing more: the count stays at the one request that was refused.
    EXPECT_EQ(ui.server.countRoute("shift/open"), 1);
    EXPECT_FALSE(ui.platform.openShiftOf(email()));
    // The action has ended, and the button must be usable again for another attempt.
    EXPECT_TRUE(screen->findChild<QPushButton *>("shiftOpenButton")->isEnabled());
}

// Has another cashier's shift in place before the screen loads, so the block is known from the
// first state and not from a refused request.
class BlockedShiftTest : public ShiftScreenTest {
protected:
    void prepare() override
    {
        // Keeps the demo sales out of the register here too.
        ShiftScreenTest::prepare();
        ui.platform.openShiftFor(QStringLiteral("kassir@dorlemix.test"), QStringLiteral("2"), 100);
    }
};

TEST_F(BlockedShiftTest, ABlockingShiftIsNamedAndClosedWithTheFirstRequest)
{
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(ui.text("shiftClosedMessage"), QStringLiteral("На точке открыта смена пользователя Игорь Павлов"));
    ui.click("shiftOpenButton");
    ASSERT_NE(ui.dialog("shiftOpenDialog"), nullptr);
    EXPECT_EQ(ui.text("shiftOpenBlocking"), QStringLiteral("Уже открыта смена: Игорь Павлов"));
    EXPECT_EQ(ui.text("shiftOpenConfirm"), QStringLiteral("Закрыть чужую и открыть"));
    // Chooses the second point, where the other cashier's shift is open.
    ui.find<QComboBox>("shiftOpenPoint")->setCurrentIndex(1);
    ui.screenshot("shift_open_dialog_blocking");
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    const QList<RecordedRequest> opens = ui.server.requestsFor("shift/open");
    // The confirm button already named the closing of the other shift, so the consent travels with
    // the first request and no second question or request follows.
    ASSERT_EQ(opens.size(), 1);
    EXPECT_EQ(opens[0].json().value("conflict_action").toString(), QStringLiteral("close_and_open"));
    // The one closing belongs to the other cashier's shift; the user's own is open on that point.
    EXPECT_EQ(events("close").size(), 1);
    EXPECT_EQ(ui.platform.openShiftOf(email())->pointId, QStringLiteral("2"));
}

TEST_F(ShiftScreenTest, ShiftOfflineThenSynchronisedOnceInOrder)
{
    // Offline from before the first load, so everything up to the synchronisation comes from the
    // device alone.
    goOffline();
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    ui.click("shiftOpenButton");
    ASSERT_NE(ui.dialog("shiftOpenDialog"), nullptr);
    retype("shiftOpenAmount", "1000");
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    // The opening itself is the one operation waiting.
    EXPECT_TRUE(ui.waitForNotice("Смена открыта офлайн · в очереди 1"));
    EXPECT_EQ(ui.text("openShiftPoint"), QStringLiteral("Магазин на Ленина, 12"));
    EXPECT_EQ(ui.text("shiftPendingTitle"), QStringLiteral("Ожидает отправки на сервер"));
    EXPECT_EQ(ui.text("shiftPendingLine"), QStringLiteral("В очереди 1 операция. Нажмите «Синхронизация» в меню."));

    // 1000 at the opening and 500 added make the 1500 that the close dialog proposes, all without
    // the server.
    moveCash(false, "500", "");
    EXPECT_EQ(rowAmount("shiftCashInRegister"), grouped("1 500"));
    ui.screenshot("shift_offline_open");
    ui.click("shiftCloseButton");
    ASSERT_NE(ui.dialog("shiftCloseDialog"), nullptr);
    EXPECT_EQ(field("shiftCloseLeave"), QStringLiteral("1500.00"));
    ui.answer("shiftCloseDialog", "shiftCloseConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    EXPECT_EQ(ui.text("shiftClosedTitle"), QStringLiteral("Смена не открыта"));
    EXPECT_EQ(ui.text("shiftPendingTitle"), QStringLiteral("Ожидает отправки на сервер"));
    // Opening, deposit and closing wait together. The Russian noun changes with the count: 1
    // операция, 3 операции.
    EXPECT_EQ(ui.text("shiftPendingLine"), QStringLiteral("В очереди 3 операции. Нажмите «Синхронизация» в меню."));
    // The platform has recorded nothing yet, so what the ledger holds later can come only from the
    // synchronisation.
    EXPECT_TRUE(ui.platform.shiftLedger().isEmpty());
    ui.screenshot("shift_offline_closed_pending");

    // The connection comes back before the button is pressed, or the queue could not be sent.
    goOnline();
    syncByButton();
    ASSERT_TRUE(waitLoaded(screen));
    const QList<FakePlatform::ShiftEvent> &ledger = ui.platform.shiftLedger();
    ASSERT_EQ(ledger.size(), 3);
    // The order matters: the deposit and the closing belong to a shift that the platform learns of
    // from the first entry.
    EXPECT_EQ(ledger[0].kind, QStringLiteral("open"));
    EXPECT_EQ(ledger[0].pointId, QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(ledger[0].amount, 1000);
    EXPECT_EQ(ledger[1].kind, QStringLiteral("cash_in"));
    EXPECT_DOUBLE_EQ(ledger[1].amount, 500);
    EXPECT_EQ(ledger[2].kind, QStringLiteral("close"));
    EXPECT_DOUBLE_EQ(ledger[2].amount, 1500);
    // Every entry came through the queue, and each operation was applied once; a repeated push
    // would raise the count.
    for (const auto &event : ledger) {
        EXPECT_EQ(event.via, QStringLiteral("push"));
        EXPECT_EQ(ui.platform.applyCount(event.opId), 1) << event.kind.toStdString();
    }
    // The platform's shift: closed with the cash it should hold.
    const auto shift = ui.platform.currentShiftOf(email());
    // This lookup still returns the shift after its closing, with open set to false.
    ASSERT_TRUE(shift.has_value());
    EXPECT_FALSE(shift->open);
    const auto figures = ui.platform.shiftFigures(shift->id);
    EXPECT_EQ(figures->depositsCount, 1);
    // The platform's own sum, 1000 + 500, agrees with the amount the device sent for the closing.
    EXPECT_DOUBLE_EQ(figures->expectedCash, 1500);
    EXPECT_EQ(shift->closingCash, 1500);
    EXPECT_EQ(ui.auth().outboxCount(), 0);
    // Waited for, because the banner leaves only when the screen catches up with the emptied
    // outbox.
    EXPECT_TRUE(ui.waitUntil([&] { return ui.find("shiftPendingBanner") == nullptr; }));
    ui.screenshot("shift_synchronised");
}

TEST_F(ShiftScreenTest, SynchronisationDisablesTheActionsAndReloadsWhenItEnds)
{
    openShiftDirectly("1", 1000);
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // The reload after the synchronisation is recognised by this count going up.
    const int loadsBefore = ui.server.countRoute("shift/state");
    // Holds the synchronisation open long enough for the disabled buttons to be seen. It has to be
    // set before the button is pressed.
    ui.platform.setRouteDelay("sync/pull", 400ms);
    ui.click("syncButton");
    ASSERT_TRUE(ui.waitUntil([&] { return shell()->isSyncing(); }));
    // The actions that change the shift are held back, while a refresh only reads and stays
    // available.
    for (const char *name : {"shiftDepositButton", "shiftPayoutButton", "shiftCloseButton"})
        EXPECT_FALSE(ui.find(name)->isEnabled()) << name;
    EXPECT_TRUE(ui.find("shiftRefreshButton")->isEnabled());
    ui.screenshot("shift_while_synchronising");
    // The longer limit covers a whole synchronisation; the delay is removed right after it.
    ASSERT_TRUE(ui.waitUntil([&] { return !shell()->isSyncing(); }, 60s));
    ui.platform.setRouteDelay("sync/pull", 0ms);
    // Waits for a new request first. waitLoaded alone could return before the reload has begun and
    // prove nothing.
    EXPECT_TRUE(ui.waitUntil([&] { return ui.server.countRoute("shift/state") > loadsBefore; }));
    ASSERT_TRUE(waitLoaded(screen));
    for (const char *name : {"shiftDepositButton", "shiftPayoutButton", "shiftCloseButton"})
        EXPECT_TRUE(ui.find(name)->isEnabled()) << name;
}

// A slow network must not open or close a shift twice: the buttons stay
// disabled from the dialog's yes until the action and its load have ended.
TEST_F(ShiftScreenTest, SlowActionsRunOnce)
{
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // Keeps the request on its way long enough to press the button a second time.
    ui.platform.setRouteDelay("shift/open", 500ms);
    ui.click("shiftOpenButton");
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    auto *open = screen->findChild<QPushButton *>("shiftOpenButton");
    // The second press must fall within the action; before isActing is true the button might not
    // be disabled yet.
    ASSERT_TRUE(ui.waitUntil([&] { return screen->isActing(); }));
    EXPECT_FALSE(open->isEnabled());
    // Sent straight to the widget, as an impatient second press would be. Qt ignores a mouse press
    // on a disabled button, so no second dialog appears.
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(ui.find<QDialog>("shiftOpenDialog"), nullptr);
    ASSERT_TRUE(waitLoaded(screen));
    EXPECT_EQ(ui.server.countRoute("shift/open"), 1);

    // The same check for the closing, on the shift just opened.
    ui.platform.setRouteDelay("shift/close", 500ms);
    ui.click("shiftCloseButton");
    ui.answer("shiftCloseDialog", "shiftCloseConfirm");
    auto *close = screen->findChild<QPushButton *>("shiftCloseButton");
    ASSERT_TRUE(ui.waitUntil([&] { return screen->isActing(); }));
    EXPECT_FALSE(close->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(ui.find<QDialog>("shiftCloseDialog"), nullptr);
    ASSERT_TRUE(waitLoaded(screen));
    EXPECT_EQ(ui.server.countRoute("shift/close"), 1);
    // One opening and one closing: the extra presses left no trace on the platform either.
    EXPECT_EQ(ui.platform.shiftLedger().size(), 2);
}

// Loads are not serialised: a load that answers late never overwrites the
// state of one started after it.
TEST_F(ShiftScreenTest, ALateLoadGivesWayToALaterOne)
{
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // The length that the Delay fault below uses for its answer.
    ui.platform.faultDelay = 800ms;
    ui.platform.injectFault("shift/state", FakePlatform::Fault::Delay);
    const int before = ui.server.countRoute("shift/state");
    ui.click("shiftRefreshButton");
    // The first load must have reached the server before the shift is opened, or there would be no
    // older request to answer late.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.server.countRoute("shift/state") == before + 1; }));
    // Opened elsewhere meanwhile; the second load sees it.
    ui.platform.openShiftFor(email(), QStringLiteral("1"), 700);
    // The second load runs to its end while the first is still held back, and shows the open
    // shift.
    syncWait(screen->load());
    ASSERT_NE(ui.find("shiftSummaryCard"), nullptr);
    // Longer than the 800 ms delay, so the older answer has arrived by the time the view is
    // checked.
    QTest::qWait(1200);
    EXPECT_FALSE(screen->isLoading());
    EXPECT_NE(ui.find("shiftSummaryCard"), nullptr) << "the late answer of the first load replaced the state";
}

TEST_F(ShiftScreenTest, AFailedLoadIsShownOnlyOverTheClosedView)
{
    ShiftScreen *screen = openShiftSection();
    ASSERT_NE(screen, nullptr);
    // Spent on one request: the next refresh below succeeds without any clearing.
    ui.platform.injectFault("shift/state", FakePlatform::Fault::Http500);
    ui.click("shiftRefreshButton");
    ASSERT_TRUE(waitLoaded(screen));
    EXPECT_EQ(ui.text("shiftClosedMessage"), QStringLiteral("Internal Server Error"));
    // The colour tells the failure from the ordinary message, which uses the same label.
    EXPECT_EQ(ui.find<QLabel>("shiftClosedMessage")->palette().color(QPalette::WindowText), theme::red);
    ui.screenshot("shift_load_failed");

    // Gives the screen an open view to keep, since the second failure is checked against that one.
    openShiftDirectly("1", 1000);
    ui.click("shiftRefreshButton");
    ASSERT_TRUE(waitLoaded(screen));
    ASSERT_NE(ui.find("shiftSummaryCard"), nullptr);
    ui.platform.injectFault("shift/state", FakePlatform::Fault::Http500);
    ui.click("shiftRefreshButton");
    ASSERT_TRUE(waitLoaded(screen));
    EXPECT_NE(ui.find("shiftSummaryCard"), nullptr) << "a failed reload left the open view";
    // The failure is still kept in the screen's state, though the open view does not give way to
    // it.
    EXPECT_TRUE(screen->loadError().has_value());
}

TEST_F(ShiftScreenTest, NoAccessiblePointOpensNoDialog)
{
    ui.platform.setProfileField("points_of_sale", QJsonArray{QJsonObject{{"id", 3}, {"name", "ТЦ"}, {"can_access", false}}});
    // The profile was changed on the platform only; without this refresh the screen would go on
    // using the points stored earlier.
    syncWait(ui.auth().refreshBootstrap());
    openShiftSection();
    ui.click("shiftOpenButton");
    // With nothing to choose from, the button answers with a notice.
    EXPECT_TRUE(ui.waitForNotice("Нет доступных точек продаж"));
    EXPECT_EQ(ui.find<QDialog>("shiftOpenDialog"), nullptr);
}

// A selected point outside the accessible ones is not what the dialog
// shows, so it is not what is sent.
TEST_F(ShiftScreenTest, TheSentPointIsTheShownPoint)
{
    // Selected but closed to this user, which leaves point 1 as the only accessible one.
    ui.platform.setProfileField("selected_point_id", 3);
    ui.platform.setProfileField("points_of_sale",
                                QJsonArray{QJsonObject{{"id", 1}, {"name", "Магазин на Ленина, 12"}},
                                           QJsonObject{{"id", 3}, {"name", "ТЦ"}, {"can_access", false}}});
    syncWait(ui.auth().refreshBootstrap());
    ShiftScreen *screen = openShiftSection();
    ui.click("shiftOpenButton");
    ASSERT_NE(ui.dialog("shiftOpenDialog"), nullptr);
    // A single accessible point is named in a label, and the confirmation is available without a
    // choice.
    EXPECT_EQ(ui.text("shiftOpenPointName"), QStringLiteral("Точка: Магазин на Ленина, 12"));
    EXPECT_TRUE(ui.find("shiftOpenConfirm")->isEnabled());
    ui.answer("shiftOpenDialog", "shiftOpenConfirm");
    ASSERT_TRUE(waitLoaded(screen));
    ASSERT_EQ(ui.server.requestsFor("shift/open").size(), 1);
    // Compared as text, so the id may be sent as a number or as a string.
    EXPECT_EQ(ui.server.requestsFor("shift/open")[0].json().value("point_id").toVariant().toString(), QStringLiteral("1"));
}

TEST_F(ShiftScreenTest, TwoPointsWithoutASelectionWaitForAChoice)
{
    // A null takes the selection out of the profile while both points stay accessible.
    ui.platform.setProfileField("selected_point_id", QJsonValue());
    syncWait(ui.auth().refreshBootstrap());
    openShiftSection();
    ui.click("shiftOpenButton");
    ASSERT_NE(ui.dialog("shiftOpenDialog"), nullptr);
    auto *points = ui.find<QComboBox>("shiftOpenPoint");
    ASSERT_NE(points, nullptr);
    // An index of -1 means that no point is chosen. The confirmation waits for a choice, so an
    // opening cannot go to a point the user did not pick.
    EXPECT_EQ(points->currentIndex(), -1);
    EXPECT_FALSE(ui.find("shiftOpenConfirm")->isEnabled());
    points->setCurrentIndex(0);
    EXPECT_TRUE(ui.find("shiftOpenConfirm")->isEnabled());
    ui.answer("shiftOpenDialog", "shiftOpenCancel");
}

// --- the notice after an opening follows the shell's connection flag and
// the outbox, whichever way the service went.

struct OpeningNoticeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    // What the screen is told about the connection, which need not agree with deviceOffline.
    bool shellOnline;
    // Whether the connection is really cut, which decides if the opening reaches the server or is
    // queued.
    bool deviceOffline;
    // Operations of another module already waiting before the opening.
    int queuedBefore;
    const char *notice;
};

// The shared fixture is no parameterised test itself, so the parameter interface is added beside
// it.
class OpeningNoticeTest : public ShiftScreenTest, public ::testing::WithParamInterface<OpeningNoticeCase> {};

TEST_P(OpeningNoticeTest, NoticeAfterOpening)
{
    const OpeningNoticeCase &c = GetParam();
    // Queued before the screen exists. The ids 90 and 91 keep the operations distinct.
    for (int i = 0; i < c.queuedBefore; ++i)
        syncWait(ui.auth().enqueueOutbox(crmOp(QStringLiteral("9%1").arg(i))));
    if (c.deviceOffline)
        ui.goOffline();
    // Placed outside the shell, because the shell would set the flag itself and the cases where it
    // contradicts the connection could not be built.
    SectionContext context;
    context.online = c.shellOnline;
    auto *screen = placeAlone(new ShiftScreen(), context);
    ASSERT_TRUE(waitLoaded(screen));
    QPushButton *open = findVisible<QPushButton>(standalone.get(), "shiftOpenButton");
    ASSERT_NE(open, nullptr);
    click(open);
    // The dialog and its notices belong to the standalone window, so they are looked up there.
    QDialog *dialog = waitForVisible<QDialog>(standalone.get(), "shiftOpenDialog");
    ASSERT_NE(dialog, nullptr);
    click(findVisible<QPushButton>(dialog, "shiftOpenConfirm"));
    NoticeHost *notices = NoticeHost::of(standalone.get());
    // An empty log would make last() invalid, and the notice comes only once the opening has
    // ended.
    ASSERT_TRUE(waitUntil([&] { return !notices->log().isEmpty(); }));
    EXPECT_EQ(notices->log().last().text, QString::fromUtf8(c.notice));
    EXPECT_TRUE(notices->log().last().floating);
}

// The flag chooses the wording and the outbox adds the count. With the flag online, a queued
// opening still reads as a plain one; with it offline and an opening that went through, nothing
// waits and no number is given. In the last case two earlier operations and the opening make 3.
INSTANTIATE_TEST_SUITE_P(
    Shift, OpeningNoticeTest,
    ::testing::Values(OpeningNoticeCase{"online", true, false, 0, "Смена открыта"},
                      OpeningNoticeCase{"onlineButQueued", true, true, 0, "Смена открыта"},
                      OpeningNoticeCase{"offlineNothingWaiting", false, false, 0, "Смена открыта офлайн"},
                      OpeningNoticeCase{"offlineThreeWaiting", false, true, 2, "Смена открыта офлайн · в очереди 3"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace dorlemix::test
