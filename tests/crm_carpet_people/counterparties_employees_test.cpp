/*
 * Drives the counterparties and employees tabs of the carpet section with typed text and mouse
 * clicks, and checks what the user sees and what is queued for the server. Data is put in place
 * first, by a sign-in and pull or by a stored snapshot, and only then is the section shown and a
 * tab chosen. The employee tests share one path: fill the form, press save, then read the notices,
 * the pending operations or the platform's rows. A save that goes through is asynchronous, so they
 * wait for the screen to stop saving before reading the form again.
 */
#include "people_fixture.h"

#include <QListView>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

class CounterpartiesTest : public PeopleTest {};

class EmployeesTest : public PeopleTest {
protected:
    // Looked up afresh at each call, so no test holds a pointer from before the section was built;
    // null if the screen has no such tab.
    EmployeesTab *employees() const { return screen->findChild<EmployeesTab *>(); }

    // Takes the employees tab to be the last one, so a tab added after it would break this helper.
    // The assertion inside ends only the helper, not the test that called it.
    void openEmployees()
    {
        showScreen();
        selectTab(screen->tabCount() - 1);
        ASSERT_TRUE(find("employeeLogin"));
    }

    // Empties all three fields before typing, so the form holds exactly the given texts even when
    // an edited row had filled it.
    void fill(const QString &login, const QString &password, const QString &name)
    {
        for (const char *n : {"employeeLogin", "employeePassword", "employeeName"})
            find<QLineEdit>(n)->clear();
        typeInto(find<QLineEdit>("employeeLogin"), login);
        typeInto(find<QLineEdit>("employeePassword"), password);
        typeInto(find<QLineEdit>("employeeName"), name);
    }

    // The order is login, password, name; the expected lists in the tests depend on it.
    QStringList formTexts() const
    {
        QStringList out;
        for (const char *n : {"employeeLogin", "employeePassword", "employeeName"})
            out.append(find<QLineEdit>(n)->text());
        return out;
    }

    // Gives the row in the list's model, or -1 if no row has this login. A model of another type
    // also gives -1, because the cast then yields null and the loop condition stops at once.
    int rowOf(const QString &login) const
    {
        auto *model = qobject_cast<StaffCardsModel *>(employees()->listView()->model());
        for (int i = 0; model && i < model->rowCount(); ++i)
            if (model->row(i)["login"] == login)
                return i;
        return -1;
    }

    // The edit button is reached by its rectangle rather than as a widget, so the click goes to
    // the list's viewport at the middle of that rectangle. The rectangle must not be empty, or the
    // click would land on nothing meaningful.
    void clickEdit(int row)
    {
        EmployeesTab *tab = employees();
        const QRect r = tab->editButtonRect(row);
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(tab->listView()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
};

} // namespace

TEST_F(CounterpartiesTest, SearchFiltersAtEveryChange)
{
    signInAndPull();
    showScreen();
    selectTab(CounterpartiesIndex);
    auto *tab = screen->findChild<CounterpartiesTab *>();
    ASSERT_TRUE(tab);
    EXPECT_EQ(screen->tabBar()->tabText(CounterpartiesIndex), "Контрагенты (2)");
    EXPECT_EQ(tab->listView()->model()->rowCount(), 2);
    EXPECT_TRUE(find("counterpartyList"));
    EXPECT_EQ(find<QLineEdit>("counterpartySearch")->placeholderText(), "Имя, телефон, адрес...");
    screenshot(window.get(), "carpet_counterparties");

    QLineEdit *search = find<QLineEdit>("counterpartySearch");
    // Part of a word in capitals is enough to narrow two rows to one.
    typeInto(search, "ВАРШАВ");
    EXPECT_EQ(tab->listView()->model()->rowCount(), 1);
    EXPECT_EQ(tab->filtered().first()["name"], "Григорьев Павел");
    search->clear();
    typeInto(search, "8 (916) 111-22-33");
    EXPECT_EQ(tab->filtered().size(), 1);
    EXPECT_EQ(tab->filtered().first()["name"], "Морозова Анна");
    // The field is not cleared here, so the digit goes on the end of the number already typed. No
    // row matches the longer number, and the list gives way to the empty text.
    typeInto(search, "0");
    EXPECT_TRUE(tab->filtered().isEmpty());
    EXPECT_FALSE(find("counterpartyList"));
    EXPECT_EQ(text("counterpartiesEmpty"), "Нет контрагентов");
    screenshot(window.get(), "carpet_counterparties_none");
    search->clear();
    EXPECT_EQ(tab->listView()->model()->rowCount(), 2);
}

TEST_F(EmployeesTest, TheFormChecksWhatIsSent)
{
    signInAndPull();
    openEmployees();
    EXPECT_EQ(text("employeeFormTitle"), "Новый сотрудник");
    EXPECT_EQ(text("employeePasswordLabel"), "Пароль *");
    EXPECT_EQ(find<QLineEdit>("employeePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(text("employeeSave"), "Создать");
    EXPECT_FALSE(find("employeeCancel"));
    EXPECT_EQ(employees()->role(), QString("1"));
    EXPECT_EQ(text("employeesListTitle"), "Список (4)");
    screenshot(window.get(), "carpet_employees_new");

    struct Case {
        const char *name;
        QString login;
        QString password;
        QString notice;
    };
    // Blanks alone count as no login. The password is demanded only for a new account: the later
    // save of "orlova" passes with it blank.
    const QList<Case> cases = {
        {"no login", "   ", "secret", "Укажите логин и роль"},
        {"a new account without a password", "petrov", "", "Укажите пароль для нового сотрудника"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices()->clearLog();
        fill(c.login, c.password, "Пётр");
        press(window.get(), "employeeSave");
        EXPECT_EQ(noticeTexts(), QStringList{c.notice});
        EXPECT_EQ(formTexts(), (QStringList{c.login, c.password, "Пётр"})) << "the form keeps what was typed";
        // A refused save must leave nothing in the outbox.
        EXPECT_EQ(service->outboxCount(), 0);
    }

    // Offline, to read what is queued: the login trimmed, the password as typed.
    setOnline(false);
    fill("  petrov ", " s3cret ", " Пётр Петров ");
    press(window.get(), "employeeSave");
    ASSERT_TRUE(waitUntil([&] { return pendingOfType("staff_save").size() == 1; }));
    // An empty staff_id marks a new account, while an edit sends the row's id as text. The name is
    // trimmed like the login, and the role is the one chosen by default.
    EXPECT_EQ(pendingOfType("staff_save").first().payload,
              (QJsonObject{{"staff_id", ""}, {"login", "petrov"}, {"password", " s3cret "}, {"name", "Пётр Петров"},
                           {"role_id", "1"}}));
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    EXPECT_EQ(formTexts(), (QStringList{"", "", ""})) << "a kept change empties the form, the password too";
    // Still offline, the list grows from 4 to 5, so a queued account is shown before the server
    // has it.
    EXPECT_EQ(text("employeesListTitle"), "Список (5)");

    // Changing an account with the password left blank sends it empty.
    clickEdit(rowOf("orlova"));
    EXPECT_EQ(text("employeeFormTitle"), "Редактирование");
    EXPECT_EQ(text("employeePasswordLabel"), "Новый пароль");
    EXPECT_EQ(find<QLineEdit>("employeePassword")->placeholderText(), "оставить без изменений");
    EXPECT_EQ(formTexts(), (QStringList{"orlova", "", "Наталья Орлова"}));
    EXPECT_EQ(employees()->role(), QString("3"));
    EXPECT_EQ(text("employeeSave"), "Сохранить");
    EXPECT_TRUE(find("employeeCancel"));
    screenshot(window.get(), "carpet_employees_editing");
    press(window.get(), "employeeSave");
    ASSERT_TRUE(waitUntil([&] { return pendingOfType("staff_save").size() == 2; }));
    // The first operation is still queued because the test stays offline, so the edit is the
    // second and is read with last().
    EXPECT_EQ(pendingOfType("staff_save").last().payload,
              (QJsonObject{{"staff_id", "23"}, {"login", "orlova"}, {"password", ""}, {"name", "Наталья Орлова"},
                           {"role_id", "3"}}));
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    EXPECT_EQ(text("employeeFormTitle"), "Новый сотрудник");
    // The role goes back from the edited account's "3" to the default "1" along with the texts.
    EXPECT_EQ(employees()->role(), QString("1"));

    // "Отмена" returns to a new account.
    clickEdit(rowOf("volkov"));
    EXPECT_EQ(employees()->editing(), QString("21"));
    press(window.get(), "employeeCancel");
    EXPECT_FALSE(employees()->editing());
    EXPECT_EQ(formTexts(), (QStringList{"", "", ""}));
}

TEST_F(EmployeesTest, AChangeThatWasNotKeptLeavesTheForm)
{
    signInAndPull();
    openEmployees();
    clickEdit(rowOf("belov"));
    fill("belov", "новый пароль", "Артём Белов");
    *outboxFails = true;
    press(window.get(), "employeeSave");
    ASSERT_TRUE(waitForNotice("Ошибка: No space left on device."));
    // The notice alone does not prove the save is over, so the saving flag is awaited as well
    // before the form is read.
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    *outboxFails = false;
    // The account is still being edited, so the second press below sends the same input for the
    // same account without typing it again.
    EXPECT_EQ(employees()->editing(), QString("22"));
    EXPECT_EQ(formTexts(), (QStringList{"belov", "новый пароль", "Артём Белов"}));

    // A push the platform refuses is kept all the same: the form is reset,
    // and the refusal is told in the platform's words.
    platform.injectFault("sync/push", FakePlatform::Fault::Http500);
    press(window.get(), "employeeSave");
    ASSERT_TRUE(waitForNotice("Ошибка: Internal Server Error")) << noticeTexts().join(" | ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    EXPECT_FALSE(employees()->editing());
    EXPECT_EQ(formTexts(), (QStringList{"", "", ""}));
}

TEST_F(EmployeesTest, WhileTheSectionSavesOnlyTheTextsStayUsable)
{
    signInAndPull();
    openEmployees();
    fill("smirnov", "pass", "Смирнов");
    // Holding the push for 600 ms leaves time to look at the form while the save runs; both
    // settings must be made before the button is pressed.
    platform.faultDelay = 600ms;
    platform.injectFault("sync/push", FakePlatform::Fault::Delay);
    press(window.get(), "employeeSave");
    ASSERT_TRUE(waitUntil([&] { return screen->isSaving(); }));
    EXPECT_EQ(text("employeeSave"), "Сохранение...");
    EXPECT_FALSE(find<QPushButton>("employeeSave")->isEnabled());
    EXPECT_FALSE(find<QComboBox>("employeeRole")->isEnabled());
    for (const char *n : {"employeeLogin", "employeePassword", "employeeName"})
        EXPECT_TRUE(find<QLineEdit>(n)->isEnabled()) << n;
    // "Изменить" does nothing meanwhile.
    clickEdit(0);
    EXPECT_FALSE(employees()->editing());
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    EXPECT_EQ(text("employeeSave"), "Создать");
    // The new account is the last row on the platform, which shows that the click on another row
    // did not disturb the save under way.
    EXPECT_EQ(platform.rows("crm_carpet", "staff").last()["login"], "smirnov");
}

TEST_F(EmployeesTest, WithoutRolesEverySaveAsksForOne)
{
    // The snapshot has one staff row and no roles, and the row names no role either, so neither a
    // new account nor an edited one can have a role chosen.
    storeSnapshot(QJsonObject{{"crm_carpet", QJsonObject{{"staff", QJsonArray{QJsonObject{{"id", 5}, {"login", "ivanov"}}}}}}});
    openEmployees();
    EXPECT_FALSE(employees()->role());
    fill("petrov", "secret", "");
    press(window.get(), "employeeSave");
    EXPECT_EQ(noticeTexts(), QStringList{"Укажите логин и роль"});
    clickEdit(0);
    EXPECT_FALSE(employees()->role());
    press(window.get(), "employeeSave");
    // The log is not cleared between the presses, so one notice for each refused save is expected.
    EXPECT_EQ(noticeTexts(), (QStringList{"Укажите логин и роль", "Укажите логин и роль"}));
}
