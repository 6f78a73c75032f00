#pragma once

#include "screens/crm_carpet/carpet_tab.h"
#include "screens/crm_carpet/carpet_widgets.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace dorlemix::carpet {

class ValueChoice;

// The employees tab's activity test: an account is active unless its
// "active" reads exactly "0" (0 or "0"); a missing value counts as active.
// The orders tab offers staff by a stricter test of its own.
bool isEmployeeActive(const QJsonObject &staff);

// What a staff card shows.
struct StaffCard {
    QString login;    // "—" when missing
    QString name;
    QString roleName;
    bool inactive = false;

    static StaffCard of(const QJsonObject &row);
};

class StaffCardsModel : public CardRowsModel {
    Q_OBJECT
public:
    using CardRowsModel::CardRowsModel;

protected:
    QString titleOf(const QJsonObject &row) const override { return StaffCard::of(row).login; }
};

// Paints one card per account and turns a click on its "Изменить" into
// editRequested (not while the section saves).
class StaffCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int CardHeight = 84;
    explicit StaffCardDelegate(const bool *busy, QObject *parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Where a card drawn in `itemRect` has its "Изменить" button.
    static QRect editButtonRect(const QRect &itemRect);

Q_SIGNALS:
    void editRequested(int row);

private:
    const bool *busy;
};

// The staff accounts of the carpet CRM: a form that creates or changes one
// account, and the list of accounts. The form's account goes to the host as
// "staff_save".
class EmployeesTab : public CarpetTab {
    Q_OBJECT
public:
    explicit EmployeesTab(CarpetHostActions actions, QWidget *parent = nullptr);
    ~EmployeesTab() override;

    void reload(const CarpetTabContext &context) override;

    void startEdit(const QJsonObject &row);
    void cancelEdit();
    // Checks the form and hands the account to the host; the form returns
    // to a new account only when the change was kept.
    QCoro::Task<void> save();

    std::optional<QString> editing() const { return editingId; }
    std::optional<QString> role() const { return roleId; }
    QListView *listView() const { return list; }
    // Where the "Изменить" button of a shown row lies, in the list's viewport.
    QRect editButtonRect(int row) const;

private:
    void render();
    QList<QJsonObject> roles() const;

    CarpetHostActions actions;
    CarpetTabContext ctx;
    bool busy = false;
    bool started = false;
    std::optional<QString> roleId;
    std::optional<QString> editingId;

    QLabel *formTitle = nullptr;
    QLineEdit *loginField = nullptr;
    QLineEdit *passwordField = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *nameField = nullptr;
    ValueChoice *roleChoice = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QLabel *listTitle = nullptr;
    QListView *list = nullptr;
    StaffCardsModel *model = nullptr;
    StaffCardDelegate *delegate = nullptr;
};

} // namespace dorlemix::carpet
