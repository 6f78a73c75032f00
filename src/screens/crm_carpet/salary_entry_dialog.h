#pragma once

#include "widgets/in_window_dialog.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace dorlemix::carpet {

class StaffSearchField;
class ValueChoice;

// The form of one salary journal entry: an accrual, a payout or a penalty
// for one staff member, new or changed. It checks the input, builds the
// payload of "salary_save_entry" and hands it to the save action of the
// journal, which closes the dialog once the change was kept.
class SalaryEntryDialog : public InWindowDialog {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<void>(QJsonObject payload)>;

    struct Setup {
        // "bonus", "expense" or "penalty"; when editing, the row's own type
        // comes first.
        QString entryType = QStringLiteral("bonus");
        QList<QJsonObject> staff;
        std::function<QString(const QJsonObject &)> staffLabel;
        bool busy = false;
        SaveAction onSave;
        // The journal row being changed; none when adding.
        std::optional<QJsonObject> edit;
        // The local date and time taken as "now" (a new entry's date).
        QDateTime now;
    };

    static constexpr int MaxWidth = 480;
    static constexpr int MaxHeight = 640;

    SalaryEntryDialog(QWidget *anyWidgetInWindow, Setup setup);

    // "Редактировать запись" when editing, else after the chosen type.
    QString title() const;
    // The section started or ended a push: the type choice and the save
    // button follow.
    void setBusy(bool busy);

    // Checks the input and hands the payload to the save action; the
    // action's failure is passed on (the dialog shows nothing of it).
    QCoro::Task<void> save();
    // The payload for the input now and the amount read from it.
    QJsonObject payload(double amount) const;
    QCoro::Task<void> pickDate();

    bool isSaving() const { return saving; }
    QDate date() const { return entryDate; }
    std::optional<QString> staffId() const { return chosenStaff; }
    QString type() const { return entryType; }
    StaffSearchField *staffField() const { return staffPicker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyState();
    void showDate();

    Setup setup;
    QDate entryDate;
    std::optional<QString> chosenStaff;
    QString entryType;
    bool saving = false;
    bool busy = false;

    QLabel *titleLabel = nullptr;
    QToolButton *closeButton = nullptr;
    QLineEdit *dateField = nullptr;
    StaffSearchField *staffPicker = nullptr;
    ValueChoice *typeChoice = nullptr;
    QLineEdit *sqmField = nullptr;
    QLineEdit *rateField = nullptr;
    QLineEdit *amountField = nullptr;
    QPlainTextEdit *commentField = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *saveButton = nullptr;
};

} // namespace dorlemix::carpet
