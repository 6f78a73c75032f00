#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QCoroTask>
#include <QWidget>

#include <exception>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace dorlemix {

// The points of sale a cashier may open a shift on, and the choice of one in
// the opening dialogs of the cash-shift screen and the sales desk.

// The entries whose "can_access" is not false (a missing value counts as
// accessible), in stored order.
QList<QJsonObject> accessiblePoints(const QList<QJsonObject> &points);

// A point's "id" as text; the empty text when it has none.
QString pointIdText(const QJsonObject &point);

// The id when it names one of the points; none otherwise (also for an empty
// id). A preselection from the profile or the shift entry counts only then,
// so the dialog never sends a point it does not show.
std::optional<QString> pointAmong(const QList<QJsonObject> &points, const std::optional<QString> &id);

// The point an opening starts with when nothing else names one: `selected`
// when it is one of the points, else the only point, else none.
std::optional<QString> preselectedPoint(const QList<QJsonObject> &points, const std::optional<QString> &selected);

// The question after the server refused an opening because another shift is
// open (`conflict` is its message): 1 when the cashier chose to close that
// shift and open theirs.
QCoro::Task<std::optional<int>> askCloseOtherShift(QWidget *parent, QString conflict);

// The point line of an opening dialog: with one point its name after
// "Точка: ", with two or more the drop-down "Точка продаж" of their names
// ("—" for a point without one). The chosen id is the empty text while
// nothing is chosen.
class PointChoice : public QWidget {
    Q_OBJECT
public:
    // `bold`: the desk writes the single point's line in bold.
    PointChoice(const QList<QJsonObject> &points, const QString &chosenId, const QString &objectPrefix, bool bold,
                QWidget *parent = nullptr);

    const QString &chosenId() const { return chosen; }
    // The drop-down; null with a single point.
    QComboBox *comboBox() const { return combo; }

Q_SIGNALS:
    void chosenChanged(const QString &id);

private:
    QString chosen;
    QComboBox *combo = nullptr;
};

class AuthService;
class MessageDialog;

// What the cashier confirmed in an opening dialog.
struct ShiftOpeningChoice {
    QString pointId;
    double openingCash = 0;
};

// Shows an opening dialog whose confirm button (button 1) stays enabled only
// while a point is chosen, and waits for it. None when it was cancelled or
// destroyed; the dialog is disposed of either way.
QCoro::Task<std::optional<ShiftOpeningChoice>> askShiftOpening(MessageDialog *dialog, PointChoice *points,
                                                               QLineEdit *amount);

// How an opening sent to the server ended.
struct ShiftOpeningOutcome {
    enum class Result {
        Opened,   // opened at the first request
        Reopened, // the cashier closed another shift and opened theirs
        Declined, // another shift is open and stays so (or `parent` went away)
        Failed,   // `failure` holds the error
    };
    Result result = Result::Declined;
    std::exception_ptr failure;
};

// Sends an opening; when another shift is open, asks the cashier over
// `parent` whether to close it and open theirs, and does so on a yes.
QCoro::Task<ShiftOpeningOutcome> openShiftAskingOnConflict(QWidget *parent, AuthService *auth, QString action,
                                                          QString pointId, double openingCash);

} // namespace dorlemix
