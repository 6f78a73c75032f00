#pragma once

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace dorlemix::carpet {

// How the salary journal writes dates, numbers and staff members, and the
// rules it applies to its rows. Plain functions, so the tab and its dialog
// share them and tests reach them without a window.

// 2025-03-07: the year as it is, month and day with two digits. The form
// sent to the server and compared with the rows' "date" texts.
QString fmtDate(const QDate &date);

// A row's date for the table: "—" when missing or empty; year-month-day
// turned round to day.month.year without re-padding the pieces; any other
// text unchanged.
QString fmtDisplayDate(const QJsonValue &value);

// A number with `decimals` digits after a point, the integer digits grouped
// by threes with a blank between groups ("1 200.50", "-1 000 000"); halves
// are rounded away from zero. "—" for a missing value or one that holds no
// number.
QString fmtNum(const QJsonValue &value, int decimals = 2);

// The period button's date: 07.03.2025.
QString fmtButtonDate(const QDate &date);

// The trimmed name, else the trimmed login; then " (role)" and
// " (неактивен)" for an account whose "active" reads "0"; "—" when empty.
QString staffLabel(const QJsonObject &staff);

// The sums of the approved entries: amounts of zero or more accrue,
// negative ones count by their absolute value as expenses.
struct SalaryTotals {
    double accrued = 0;
    double expenses = 0;
};
SalaryTotals salaryTotals(const QList<QJsonObject> &entries);

// The cached rows of the period (both ends included, a row without a date
// never), and of one staff member when an id is given, in their order.
QList<QJsonObject> filterByPeriod(const QList<QJsonObject> &rows, const QDate &from, const QDate &to,
                                  const std::optional<QString> &staffFilterId);

// The staff id asked of the server: the picked one; else the first staff
// member whose label is exactly the typed text (case ignored), else the
// first whose label contains it; empty for no filter.
QString resolveStaffFilterId(const std::optional<QString> &staffFilterId, const QString &typedText,
                             const QList<QJsonObject> &staff);

// The payload of a copy of a row: a new entry (no "id") with the same staff
// member, type, amount (by its absolute value), measures, comment and date
// (`today` when the row has none).
QJsonObject copyPayload(const QJsonObject &row, const QDate &today);

// An amount as the entry dialog shows it for editing: the absolute value in
// its shortest exact form with at least one decimal (300.0, 1500.5).
QString amountEditText(const QJsonValue &amount);


} // namespace dorlemix::carpet
