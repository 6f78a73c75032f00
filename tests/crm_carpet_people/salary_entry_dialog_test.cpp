/*
 * Checks the salary entry dialog and its staff field, first alone in a bare window and then
 * through the salary journal. In the bare window a recording save action takes the place of the
 * owner: it appends each payload to a list and can be held open by a timer, so tests can read what
 * was handed over and look at the dialog while it saves. That action never closes the dialog, so
 * the tests dismiss it themselves. In the journal, saves go through the outbox to the platform,
 * and there a kept save closes the dialog.
 */
#include "people_fixture.h"

#include "widgets/crm_theme.h"

#include <QCoroTimer>
#include <QTimer>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

// The order matters: the first member is chosen when a new entry opens. The second is inactive,
// the third has neither role nor activity, and the fourth has only a login. That login is in Latin
// letters, so typing the Cyrillic "ив" finds just the first two.
const QList<QJsonObject> Staff = {
    {{"id", 21}, {"name", "Иван Петров"}, {"role_name", "Водитель"}, {"active", 1}},
    {{"id", 22}, {"name", "Ивлев Олег"}, {"active", 0}},
    {{"id", 23}, {"name", "Мария Сидорова"}},
    {{"id", 24}, {"login", "sivak"}},
};

// The dialog and the staff field alone in a window, with a save action
// that records what it is handed.
class SalaryDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CrmTheme::applyApplicationLook(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(900, 760);
        window->show();
        // The tests look widgets up by visibility and click them, so the window must be on screen
        // before a dialog opens in it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // With no row to edit the dialog opens for a new entry of the given type; with a row, the
    // row's own type wins when it has one.
    SalaryEntryDialog *openDialog(const QString &type, std::optional<QJsonObject> edit = std::nullopt,
                                  QList<QJsonObject> staff = Staff)
    {
        SalaryEntryDialog::Setup setup;
        setup.entryType = type;
        setup.staff = std::move(staff);
        setup.staffLabel = staffLabel;
        setup.edit = std::move(edit);
        // A fixed moment, so the date in the payload of a new entry is always 2026-02-03.
        setup.now = QDateTime(QDate(2026, 2, 3), QTime(14, 30));
        // The payload is taken by value, so the coroutine owns its copy while it is held. It is
        // recorded before any wait, which lets a test read it while the save still runs.
        setup.onSave = [this](QJsonObject payload) -> QCoro::Task<void> {
            saved.append(payload);
            if (holdSaves) {
                QTimer *held = &gate;
                // Awaiting a pointer to a timer resumes at its next timeout, so the save lasts
                // until the test lets the gate fire. Without holdSaves the coroutine ends without
                // waiting.
                co_await held;
            }
        };
        auto *dialog = new SalaryEntryDialog(window.get(), std::move(setup));
        dialog->open();
        return dialog;
    }

    // The button must be visible and enabled, otherwise the click would do nothing and a check for
    // "nothing saved" would pass for the wrong reason. The short spin lets events that follow the
    // click run.
    void save(SalaryEntryDialog *dialog)
    {
        auto *button = findVisible<QPushButton>(dialog, "salaryEntrySave");
        ASSERT_TRUE(button && button->isEnabled());
        click(button);
        spinFor(10ms);
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const Notice &n : NoticeHost::of(window.get())->log())
            texts.append(n.text);
        return texts;
    }

    std::unique_ptr<QWidget> window;
    QList<QJsonObject> saved;
    // Must be set before the save is pressed; the action looks at it once, when it is called.
    bool holdSaves = false;
    QTimer gate;
};

// Finds only a visible field, so a hidden or missing one gives null.
QLineEdit *field(QWidget *root, const char *name)
{
    return findVisible<QLineEdit>(root, name);
}

} // namespace

TEST_F(SalaryDialogTest, AmountsAndThePayload)
{
    struct Case {
        const char *name;
        QString amount;
        QString sqm;
        QString rate;
        std::optional<QJsonObject> payload; // none: refused with the notice
    };
    // The amount is sent as a number, "1500,50" becoming 1500.5, while the area and the rate go as
    // the typed text. Left empty, those two add no key at all. The staff id is sent as text
    // although the staff rows hold numbers.
    const QList<Case> cases = {
        {"a comma is read as a point", "1500,50", "", "",
         QJsonObject{{"staff_id", "21"}, {"entry_type", "bonus"}, {"amount", 1500.5}, {"comment", "за январь"},
                     {"date", "2026-02-03"}}},
        {"measures go as typed", "700", "12,5", "135", QJsonObject{{"staff_id", "21"}, {"entry_type", "bonus"},
                                                                   {"amount", 700.0}, {"comment", "за январь"},
                                                                   {"date", "2026-02-03"}, {"sqm", "12,5"},
                                                                   {"rate_per_sqm", "135"}}},
        {"grouped thousands are no number", "1.500,50", "", "", std::nullopt},
        {"zero", "0", "", "", std::nullopt},
        {"nothing", "", "", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The window and its notice log serve all the cases, so both records are emptied, or an
        // earlier case would show up in the next.
        saved.clear();
        NoticeHost::of(window.get())->clearLog();
        SalaryEntryDialog *dialog = openDialog("bonus");
        EXPECT_EQ(dialog->title(), "Добавить зарплату");
        typeInto(field(dialog, "salaryEntryAmount"), c.amount);
        typeInto(field(dialog, "salaryEntrySqm"), c.sqm);
        typeInto(field(dialog, "salaryEntryRate"), c.rate);
        // Typed with blanks at both ends; the payload holds the trimmed "за январь".
        typeInto(findVisible<QPlainTextEdit>(dialog, "salaryEntryComment"), "  за январь ");
        EXPECT_EQ(field(dialog, "salaryEntryAmount")->text(), c.amount) << "typed key by key, never rewritten";
        save(dialog);
        if (c.payload) {
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(saved.first(), *c.payload);
            EXPECT_TRUE(noticeTexts().isEmpty());
        } else if (QString(c.amount) == "1.500,50") {
            // A number that does not read is refused in its field.
            EXPECT_TRUE(saved.isEmpty());
            EXPECT_TRUE(noticeTexts().isEmpty());
            EXPECT_EQ(textOf(dialog, "salaryEntryAmountError"), "Не число. Введите, например, 1500,50");
            EXPECT_TRUE(dialog->isVisible());
        } else {
            EXPECT_TRUE(saved.isEmpty());
            // A missing amount and a zero share one notice with a missing staff member, so the
            // text names both.
            EXPECT_EQ(noticeTexts(), QStringList{"Выберите сотрудника и укажите сумму"});
            EXPECT_EQ(NoticeHost::of(window.get())->log().first().duration, 4s);
            EXPECT_TRUE(dialog->isVisible());
            // A refusal leaves the amount as it was typed, ready to be corrected.
            EXPECT_EQ(field(dialog, "salaryEntryAmount")->text(), c.amount);
        }
        dialog->reject();
        spinFor(5ms);
    }

    // Only digits, points and commas get into the amount fields.
    SalaryEntryDialog *dialog = openDialog("bonus");
    typeInto(field(dialog, "salaryEntryAmount"), "1a5 0,-5");
    // Key by key, the letter, the blank and the hyphen are dropped, so "1a5 0,-5" leaves "150,5".
    EXPECT_EQ(field(dialog, "salaryEntryAmount")->text(), "150,5");
    dialog->reject();
}

TEST_F(SalaryDialogTest, EditingAnExpenseRow)
{
    // The stored amount is negative and the date carries a time. The form shows 300.0 and
    // 15.01.2026, and the payload sends the positive amount with the type "expense" and the date
    // without the time.
    const QJsonObject row{{"id", 9},          {"date", "2026-01-15 10:00:00"}, {"staff_id", 23},
                          {"entry_type", "expense"}, {"amount", -300},      {"sqm", 12},
                          {"rate_per_sqm", 12.5}, {"comment", "Аванс"}, {"status", "approved"}};
    // The dialog is asked for a bonus on purpose: the row's own type has to replace it.
    SalaryEntryDialog *dialog = openDialog("bonus", row);
    EXPECT_EQ(dialog->title(), "Редактировать запись");
    EXPECT_EQ(field(dialog, "salaryEntryAmount")->text(), "300.0");
    EXPECT_EQ(findVisible<QComboBox>(dialog, "salaryEntryType")->currentText(), "Выдача (−)");
    EXPECT_EQ(field(dialog, "salaryEntrySqm")->text(), "12");
    EXPECT_EQ(field(dialog, "salaryEntryRate")->text(), "12.5");
    EXPECT_EQ(field(dialog, "salaryEntryDate")->text(), "15.01.2026");
    EXPECT_EQ(field(dialog, "salaryEntryStaff")->text(), "Мария Сидорова");
    EXPECT_EQ(findVisible<QPlainTextEdit>(dialog, "salaryEntryComment")->toPlainText(), "Аванс");
    save(dialog);
    ASSERT_EQ(saved.size(), 1);
    // The row's id goes along as the number it was, which marks the save as an edit, while the
    // staff id, area and rate come out of the form as text.
    EXPECT_EQ(saved.first(), (QJsonObject{{"staff_id", "23"}, {"entry_type", "expense"}, {"amount", 300.0},
                                          {"comment", "Аванс"}, {"date", "2026-01-15"}, {"sqm", "12"},
                                          {"rate_per_sqm", "12.5"}, {"id", 9}}));
    dialog->reject();

    // A row without a readable date or a type opens on today and the type
    // it was asked for.
    dialog = openDialog("expense", QJsonObject{{"id", "x1"}, {"date", "15.01.2026"}, {"staff_id", 21}});
    EXPECT_EQ(dialog->date(), QDate(2026, 2, 3));
    EXPECT_EQ(dialog->type(), "expense");
    EXPECT_EQ(field(dialog, "salaryEntryAmount")->text(), "0.0");
    dialog->reject();
}

TEST_F(SalaryDialogTest, TheTitleFollowsTheType)
{
    SalaryEntryDialog *dialog = openDialog("expense");
    EXPECT_EQ(findVisible<QLabel>(dialog, "salaryEntryTitle")->text(), "Записать расход");
    auto *type = findVisible<ValueChoice>(dialog, "salaryEntryType");
    // The dialog starts as an expense, so the walk begins with another type and each step is a
    // real change.
    for (const auto &[value, title] : QList<QPair<QString, QString>>{
             {"penalty", "Штраф"}, {"bonus", "Добавить зарплату"}, {"expense", "Записать расход"}}) {
        const int index = type->findData(value);
        type->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, so the signal a user's choice would send is
        // emitted here.
        Q_EMIT type->activated(index);
        EXPECT_EQ(findVisible<QLabel>(dialog, "salaryEntryTitle")->text(), title);
        EXPECT_EQ(dialog->type(), value);
    }
    dialog->reject();
}

TEST_F(SalaryDialogTest, WithoutStaffNobodyIsChosen)
{
    SalaryEntryDialog *dialog = openDialog("bonus", std::nullopt, {});
    EXPECT_FALSE(dialog->staffId());
    // The amount is valid, so the missing staff member is the only reason for the refusal.
    typeInto(field(dialog, "salaryEntryAmount"), "500");
    save(dialog);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(noticeTexts(), QStringList{"Выберите сотрудника и укажите сумму"});
    dialog->reject();
}

TEST_F(SalaryDialogTest, WhileSavingTheButtonsWait)
{
    holdSaves = true;
    gate.setSingleShot(true);
    // The gate must be running before the save is pressed. A minute is far longer than the checks
    // need, so it will not fire in the middle of them.
    gate.start(60000);
    QPointer<SalaryEntryDialog> dialog = openDialog("bonus");
    typeInto(field(dialog, "salaryEntryAmount"), "500");
    save(dialog);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_EQ(findVisible<QPushButton>(dialog, "salaryEntrySave")->text(), "Сохранение...");
    EXPECT_FALSE(findVisible<QPushButton>(dialog, "salaryEntrySave")->isEnabled());
    EXPECT_FALSE(findVisible<QPushButton>(dialog, "salaryEntryCancel")->isEnabled());
    // Unlike the cancel button, the cross stays usable during the dialog's own save.
    EXPECT_TRUE(findVisible<QToolButton>(dialog, "salaryEntryClose")->isEnabled());
    // Restarting the timer with 0 makes it fire at the next turn of the event loop, which ends the
    // held save.
    gate.start(0);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isSaving(); }));
    EXPECT_EQ(findVisible<QPushButton>(dialog, "salaryEntrySave")->text(), "Сохранить");
    EXPECT_TRUE(dialog->isVisible()) << "the dialog closes only through its owner's action";

    // Busy: the type choice and the save button wait, the rest stays.
    dialog->setBusy(true);
    EXPECT_FALSE(findVisible<QComboBox>(dialog, "salaryEntryType")->isEnabled());
    EXPECT_FALSE(findVisible<QPushButton>(dialog, "salaryEntrySave")->isEnabled());
    // Being busy from outside differs from the dialog's own save, during which the cancel button
    // is disabled too.
    EXPECT_TRUE(findVisible<QPushButton>(dialog, "salaryEntryCancel")->isEnabled());
    click(findVisible<QToolButton>(dialog, "salaryEntryClose"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); })) << "the cross closes it, even while busy";
}

TEST_F(SalaryDialogTest, StaffFieldTypingPickingAndClearing)
{
    SalaryEntryDialog *dialog = openDialog("bonus");
    StaffSearchField *staff = dialog->staffField();
    QLineEdit *text = staff->lineEdit();
    EXPECT_EQ(dialog->staffId(), QString("21")) << "the first staff member is chosen";
    EXPECT_EQ(text->text(), "Иван Петров (Водитель)");

    // Typing after a pick: nobody is chosen, the text stays, the list opens.
    text->clear();
    typeInto(text, "ив");
    EXPECT_FALSE(dialog->staffId());
    EXPECT_EQ(text->text(), "ив");
    EXPECT_TRUE(staff->isListShown());
    QStringList offered;
    for (const QJsonObject &row : staff->filtered())
        offered.append(staffLabel(row));
    EXPECT_EQ(offered, (QStringList{"Иван Петров (Водитель)", "Ивлев Олег (неактивен)"}));
    ASSERT_TRUE(staff->listView());
    EXPECT_TRUE(staff->listView()->isVisible());
    // The view's parent is measured, so the limit covers the frame around the list as well as the
    // list itself.
    EXPECT_LE(staff->listView()->parentWidget()->height(), StaffSearchField::MaxListHeight);
    typeInto(field(dialog, "salaryEntryAmount"), "100");
    // The amount is valid, so what blocks the save is the missing pick. Text in this field is
    // never turned into a member, even though it matches two.
    save(dialog);
    EXPECT_TRUE(saved.isEmpty()) << "typed but not picked";

    // Picking a line by a click chooses that member and closes the list.
    text->setFocus();
    // The click on the save button may have closed the list, so it is opened again by a click in
    // the text. The text is still "ив", so the list holds the same two members.
    QTest::mouseClick(text, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return staff->listView() && staff->listView()->isVisible(); }));
    // Row 1 is the second member offered, id 22. visualRect gives viewport coordinates, which is
    // why the click is sent to the viewport.
    const QRect second = staff->listView()->visualRect(staff->listView()->model()->index(1, 0));
    QTest::mouseClick(staff->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    EXPECT_EQ(dialog->staffId(), QString("22"));
    EXPECT_EQ(text->text(), "Ивлев Олег (неактивен)");
    EXPECT_FALSE(staff->isListShown());
    // After a pick the view still exists and is only hidden, so both the flag and the visibility
    // are checked.
    EXPECT_FALSE(staff->listView()->isVisible());

    // The clear button empties the text and the choice.
    QAction *clear = text->findChild<QAction *>("salaryEntryStaffClear");
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->isVisible());
    clear->trigger();
    EXPECT_EQ(text->text(), "");
    EXPECT_FALSE(dialog->staffId());
    EXPECT_FALSE(staff->isListShown());
    // The clear action shows only while there is something to clear.
    EXPECT_FALSE(clear->isVisible());

    // An empty text offers everyone.
    EXPECT_EQ(staff->filtered().size(), Staff.size());
    dialog->reject();
}

TEST_F(SalaryDialogTest, StaffFieldFollowsItsOwner)
{
    // Starts with a text no id has, so any call of the callback would show, even one that passes
    // no id.
    std::optional<QString> heard = QString("none yet");
    auto *staff = new StaffSearchField("Все сотрудники", "ownerStaff", Staff, staffLabel, QString("23"),
                                       [&heard](std::optional<QString> id) { heard = id; }, window.get());
    staff->setGeometry(20, 20, 320, 64);
    staff->show();
    QLineEdit *text = staff->lineEdit();
    EXPECT_EQ(text->text(), "Мария Сидорова") << "the chosen member's label at the start";

    struct Step {
        const char *name;
        bool focused;
        std::optional<QString> id;
        QString before;
        QString after;
    };
    // The steps run on one field, each starting from the id the step before it left. Step two sets
    // 21 again, so the text put there by hand survives. The focus decides whether a missing choice
    // wipes the text: a person may still be typing.
    const QList<Step> steps = {
        {"another id shows its label", false, QString("21"), "", "Иван Петров (Водитель)"},
        {"an unchanged id changes nothing", false, QString("21"), "напечатано", "напечатано"},
        {"none while typing keeps the text", true, std::nullopt, "ив", "ив"},
        {"an empty id without the focus empties it", false, QString(""), "ив", ""},
        {"an unknown id leaves the text", false, QString("99"), "что-то", "что-то"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // An empty "before" leaves the text alone, so the first step starts from the label shown
        // at the start.
        if (!s.before.isEmpty())
            text->setText(s.before);
        if (s.focused) {
            // A widget gets the keyboard focus only in the active window, and activation may take
            // a few turns of the event loop, hence the wait.
            window->activateWindow();
            text->setFocus();
            ASSERT_TRUE(waitUntil([&] { return text->hasFocus(); }));
        } else {
            text->clearFocus();
        }
        staff->setSelectedId(s.id);
        EXPECT_EQ(text->text(), s.after);
    }
    EXPECT_EQ(heard, QString("none yet")) << "text set by the program chooses nothing";
}

// --- through the journal

namespace {

class SalaryDialogInJournalTest : public PeopleTest {};

} // namespace

TEST_F(SalaryDialogInJournalTest, AKeptSaveClosesTheDialogAFailedOneKeepsItsInput)
{
    // Row 802 is stored as -500, which the edit dialog opened further down must show as "500.0".
    // The rows are set before the sign-in, so the journal has them at its first load.
    platform.setRows("crm_carpet", "salary_entries",
                     QJsonArray{entry(801, 21, "Сергей Волков", 1500, "approved"),
                                entry(802, 23, "Наталья Орлова", -500, "new")});
    signInAndPull();
    SalariesTab *tab = openJournal();
    ASSERT_TRUE(tab);
    screenshot(window.get(), "carpet_salaries_journal");

    // A box write that fails: the dialog stays with what was typed.
    press(window.get(), "salaryAddBonus");
    SalaryEntryDialog *dialog = entryDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "Добавить зарплату");
    typeInto(find<QLineEdit>("salaryEntryAmount"), "2500");
    typeInto(find<QLineEdit>("salaryEntrySqm"), "18,5");
    screenshot(window.get(), "carpet_salary_entry_add");
    *outboxFails = true;
    press(dialog, "salaryEntrySave");
    ASSERT_TRUE(waitForNotice("Ошибка: No space left on device."));
    // The screen and the dialog each keep a saving flag, and both must drop before the input is
    // compared and a second save is tried.
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving() && !dialog->isSaving(); }));
    *outboxFails = false;
    // It must be the very same dialog, not a new one filled with the same text.
    EXPECT_EQ(tab->entryDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(find<QLineEdit>("salaryEntryAmount")->text(), "2500");
    EXPECT_EQ(find<QLineEdit>("salaryEntrySqm")->text(), "18,5");
    // The failed write left nothing behind, so the second save below cannot create the entry
    // twice.
    EXPECT_EQ(service->outboxCount(), 0);

    // The same input saved again: kept, the dialog closes, the journal reloads.
    const int before = loads;
    press(dialog, "salaryEntrySave");
    ASSERT_TRUE(waitUntil([&] { return !tab->entryDialog(); }));
    ASSERT_TRUE(waitForLoads(before + 1));
    // The two rows set at the start and the new one.
    EXPECT_EQ(shownIds().size(), 3);
    // The platform's new entry, listed first: read numbers, the staff member's name.
    const QJsonObject created = platform.rows("crm_carpet", "salary_entries").first().toObject();
    EXPECT_DOUBLE_EQ(created["sqm"].toDouble(), 18.5);
    EXPECT_DOUBLE_EQ(created["amount"].toDouble(), 2500);
    EXPECT_EQ(textForm(created["staff_id"]), "21");
    EXPECT_EQ(created["emp_name"], "Сергей Волков");
    EXPECT_EQ(created["status_label"], "новый");

    // Editing a row (the new entry is listed first); the penalty title while
    // adding; the staff suggestions.
    click(rowButton(2, "salaryEdit"));
    dialog = entryDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "Редактировать запись");
    EXPECT_EQ(find<QLineEdit>("salaryEntryAmount")->text(), "500.0");
    screenshot(window.get(), "carpet_salary_entry_edit");
    click(find("salaryEntryClose"));
    ASSERT_TRUE(waitUntil([&] { return !tab->entryDialog(); }));

    press(window.get(), "salaryAddBonus");
    dialog = entryDialog();
    ASSERT_TRUE(dialog);
    auto *type = find<ValueChoice>("salaryEntryType");
    choose(type, "penalty");
    EXPECT_EQ(text("salaryEntryTitle"), "Штраф");
    screenshot(window.get(), "carpet_salary_entry_penalty");
    QLineEdit *staffText = find<QLineEdit>("salaryEntryStaff");
    // The first member's label is already in the field; it must go, or the letter would be added
    // to it and the list would look for the whole text.
    staffText->clear();
    typeInto(staffText, "о");
    ASSERT_TRUE(waitUntil([&] { return dialog->staffField()->listView() && dialog->staffField()->listView()->isVisible(); }));
    screenshot(window.get(), "carpet_salary_staff_suggestions");
    click(find("salaryEntryCancel"));
    ASSERT_TRUE(waitUntil([&] { return !tab->entryDialog(); }));
}
