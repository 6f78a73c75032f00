/*
 * Gives the tests of the people tabs a shared base that builds journal rows, opens the salary
 * journal and reaches the widgets in its cells. openJournal connects the counter of finished
 * loads, and show and waitForLoads rely on it, so the journal must be opened first. The counter
 * only grows: a test notes it before an action and waits for one more.
 */
#pragma once

#include "crm_carpet/carpet_fixture.h"

#include "screens/crm_carpet/carpet_widgets.h"
#include "screens/crm_carpet/counterparties_tab.h"
#include "screens/crm_carpet/employees_tab.h"
#include "screens/crm_carpet/salaries_tab.h"
#include "screens/crm_carpet/salary_entry_dialog.h"
#include "screens/crm_carpet/salary_rules.h"
#include "screens/crm_carpet/staff_search_field.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

namespace dorlemix::test {

// The carpet section of the demo company with the salary journal, the
// counterparties and the employees in reach.
class PeopleTest : public CarpetScreenTest {
protected:
    // Positions in the tab bar. They hold when the section has six tabs, which openJournal checks
    // before it selects the journal.
    static constexpr int CounterpartiesIndex = 3;
    static constexpr int SalariesIndex = 4;
    static constexpr int EmployeesIndex = 5;

    static QString today() { return carpet::fmtDate(QDate::currentDate()); }

    // A journal row as the server keeps it.
    static QJsonObject entry(int id, int staffId, const char *name, double amount, const char *status,
                             const QString &date = today())
    {
        // The status is wrapped in a QByteArray to compare its text; comparing two char pointers
        // would compare addresses.
        const bool approved = QByteArray(status) == "approved";
        // The type follows the sign and the amount keeps it: -500 gives an "expense" of -500, and
        // 0 counts as a bonus.
        const char *type = amount >= 0 ? "bonus" : "expense";
        return QJsonObject{{"id", id},
                           {"date", date},
                           {"staff_id", staffId},
                           {"emp_name", QString::fromUtf8(name)},
                           {"entry_type", type},
                           {"entry_type_label", amount >= 0 ? "Бонус" : "Расход"},
                           {"amount", amount},
                           {"status", status},
                           {"status_label", approved ? "проведено" : "новый"},
                           {"comment", ""}};
    }

    // Shows the section and opens the salary journal; waits for its first
    // load from the server.
    carpet::SalariesTab *openJournal()
    {
        showScreen();
        if (screen->tabCount() != 6) {
            // An ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded and null returned for the caller to check.
            ADD_FAILURE() << "no salary journal";
            return nullptr;
        }
        carpet::SalariesTab *tab = journal();
        // Connected before the tab is selected, so the first load cannot finish uncounted. A
        // second call would connect again and count each load twice.
        QObject::connect(tab, &carpet::SalariesTab::loadFinished, tab, [this] { ++loads; });
        selectTab(SalariesIndex);
        EXPECT_TRUE(waitForLoads(1));
        return tab;
    }

    carpet::SalariesTab *journal() const { return screen->findChild<carpet::SalariesTab *>(); }

    bool waitForLoads(int count)
    {
        // Reaching the count is not enough: another load may already be running, and the rows
        // could change under the test.
        return waitUntil([&] { return loads >= count && !journal()->isLoading(); }, std::chrono::seconds(20));
    }

    // Presses "Показать" and waits for that load.
    void show()
    {
        const int before = loads;
        press(window.get(), "salaryShow");
        ASSERT_TRUE(waitForLoads(before + 1));
    }

    QStringList shownIds() const
    {
        QStringList ids;
        for (const QJsonObject &row : journal()->shownEntries())
            ids.append(textForm(row.value("id")));
        return ids;
    }

    // Null when the cell holds no widget; the helpers below pass that on instead of failing.
    QWidget *rowWidget(int row, int column) const
    {
        carpet::SalariesTab *tab = journal();
        return tab->table()->indexWidget(tab->tableModel()->index(row, column));
    }
    QComboBox *statusBox(int row) const
    {
        QWidget *cell = rowWidget(row, carpet::SalaryEntriesModel::Status);
        return cell ? cell->findChild<QComboBox *>("salaryStatus") : nullptr;
    }
    QToolButton *rowButton(int row, const char *name) const
    {
        QWidget *cell = rowWidget(row, carpet::SalaryEntriesModel::Actions);
        return cell ? cell->findChild<QToolButton *>(name) : nullptr;
    }
    // Chooses a status in a row's drop-down as the user does.
    void chooseStatus(int row, const QString &status)
    {
        QComboBox *box = statusBox(row);
        ASSERT_NE(box, nullptr);
        // Looks for the stored value, not the shown text; an unknown one gives -1 and stops here.
        const int index = box->findData(status);
        ASSERT_GE(index, 0);
        box->setCurrentIndex(index);
        // Setting the index from code does not emit activated, which Qt keeps for a user's choice,
        // so it is emitted by hand.
        Q_EMIT box->activated(index);
    }

    carpet::SalaryEntryDialog *entryDialog() const
    {
        return qobject_cast<carpet::SalaryEntryDialog *>(dialog("salaryEntryDialog"));
    }

    // Keeps the order in which the database returns the operations, so first() and last() mean
    // something to the tests.
    QList<SyncOperation> pendingOfType(const QString &type) const
    {
        QList<SyncOperation> out;
        for (const SyncOperation &op : db->getPendingSyncOps())
            if (op.type == type)
                out.append(op);
        return out;
    }

    int loads = 0;
};

} // namespace dorlemix::test
