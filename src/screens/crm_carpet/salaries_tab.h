#pragma once

#include "screens/crm_carpet/carpet_tab.h"

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QWidget;

namespace dorlemix {

class Card;

namespace carpet {

class SalaryEntryDialog;
class StaffSearchField;

// The rows of the salary journal as table cells: date, staff member,
// category, square metres, rate, amount, then the status and action
// columns, whose controls stand in the cells as widgets.
class SalaryEntriesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Date, Staff, Category, Sqm, Rate, Amount, Status, Comment, Actions, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(QList<QJsonObject> rows);
    // One row changed in place (a status chosen): its cells are painted again.
    void replaceRow(int index, const QJsonObject &row);
    QJsonObject row(int index) const { return rows.value(index); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of a cell as the table shows it.
    static QString cellText(const QJsonObject &row, int column);

private:
    QList<QJsonObject> rows;
};

// The salary journal of the carpet section: the entries of a period (and
// of one staff member, when one is picked), read from the server while
// online and from the cached journal offline, with the sums of the approved
// entries. Saving, copying and deleting go through the host; a status
// change sends its own operation.
class SalariesTab : public CarpetTab {
    Q_OBJECT
public:
    static constexpr int RowHeight = 52;
    static constexpr int HeaderHeight = 44;
    static constexpr int TableWidth = 1000;
    static constexpr int MinTableHeight = 120;
    static constexpr int MaxTableHeight = 520;
    static constexpr std::array<int, SalaryEntriesModel::ColumnCount> ColumnWidths{88, 150, 80, 72, 72, 80, 110, 180, 130};

    explicit SalariesTab(CarpetHostActions actions, QWidget *parent = nullptr);
    ~SalariesTab() override;

    void reload(const CarpetTabContext &context) override;

    // Reads the journal of the period: from the server while online (the
    // newest load wins), from the cache offline.
    QCoro::Task<void> loadSalaries();
    // Shows the new status at once and sends it; a failure that is not a
    // network failure puts the row back.
    QCoro::Task<void> changeStatus(QString entryId, QString status);
    QCoro::Task<void> copyEntry(QJsonObject row);
    QCoro::Task<void> deleteEntry(QJsonObject row);
    // Completes when the dialog has closed.
    QCoro::Task<void> openEntryDialog(QString entryType, std::optional<QJsonObject> edit = std::nullopt);
    QCoro::Task<void> resetFilters();
    QCoro::Task<void> pickDate(bool start);

    // The staff id the server is asked for now.
    QString staffFilterForServer() const;

    const QList<QJsonObject> &shownEntries() const { return entries; }
    bool isLoading() const { return loading; }
    std::optional<QString> noticeText() const { return notice; }
    QDate periodStart() const { return from; }
    QDate periodEnd() const { return to; }
    void setPeriod(const QDate &start, const QDate &end);
    std::optional<QString> staffFilter() const { return staffFilterId; }
    StaffSearchField *staffField() const { return staffPicker; }
    QTableView *table() const { return tableView; }
    SalaryEntriesModel *tableModel() const { return model; }
    // The entry dialog while it is open.
    SalaryEntryDialog *entryDialog() const;

Q_SIGNALS:
    // A load ended (whatever its outcome); tests wait for it.
    void loadFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void setEntries(QList<QJsonObject> rows);
    void replaceEntry(int index, const QJsonObject &row);
    void makeRowWidgets();
    void syncRowWidgets();
    void startFirstLoad();
    QList<QJsonObject> cachedOfPeriod() const;
    QList<QJsonObject> allStaff() const;
    QDate today() const;
    // No other row action and no push of the host is under way.
    bool rowActionMayRun() const;

    // Marks a row action as running for its whole run; the row buttons wait.
    class RowActionHold {
    public:
        explicit RowActionHold(SalariesTab *tab);
        ~RowActionHold();
        RowActionHold(const RowActionHold &) = delete;
        RowActionHold &operator=(const RowActionHold &) = delete;

    private:
        QPointer<SalariesTab> tab;
    };

    CarpetHostActions actions;
    CarpetTabContext ctx;
    bool busy = false;
    bool rowActionRunning = false;
    bool started = false;
    bool firstLoadPosted = false;

    std::optional<QString> staffFilterId;
    QDate from;
    QDate to;
    bool loading = false;
    std::optional<QString> notice;
    QList<QJsonObject> entries;
    // Each load takes the next number; only the newest one's answer counts.
    int loadGeneration = 0;
    // Changes whenever a load or a reset replaces the entries: a status
    // change puts its row back only into the list it changed.
    int entriesVersion = 0;

    QPushButton *fromButton = nullptr;
    QPushButton *toButton = nullptr;
    StaffSearchField *staffPicker = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *resetButton = nullptr;
    QWidget *noticeBox = nullptr;
    QLabel *noticeLabel = nullptr;
    QLabel *accruedLabel = nullptr;
    QLabel *expensesLabel = nullptr;
    QPushButton *addBonusButton = nullptr;
    QPushButton *addExpenseButton = nullptr;
    QLabel *journalTitle = nullptr;
    QStackedWidget *journalArea = nullptr;
    QWidget *loadingState = nullptr;
    QLabel *emptyLabel = nullptr;
    QTableView *tableView = nullptr;
    SalaryEntriesModel *model = nullptr;
    QPointer<SalaryEntryDialog> openDialog;
};

} // namespace carpet
} // namespace dorlemix
