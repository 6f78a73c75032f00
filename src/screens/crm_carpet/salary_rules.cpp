/*
 * Turns the JSON rows of the salary journal into display text, totals, filtered lists and copy
 * payloads, and keeps no state between calls. The formatters for row values answer a missing value
 * with a dash. fmtDate writes the text that filterByPeriod compares with and that copyPayload
 * falls back on, so a change to its form touches both. staffLabel likewise serves display and
 * search: resolveStaffFilterId matches typed text against the whole label, including its role and
 * inactive marks.
 */
#include "screens/crm_carpet/salary_rules.h"

#include "core/json_values.h"
#include "screens/crm_carpet/staff_rules.h"

#include <QLocale>

#include <cmath>

namespace dorlemix::carpet {

namespace {

// QJsonObject::value gives undefined for a missing key, so this covers both a key that is not
// there and one stored as null.
bool absent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString groupedDigits(const QString &digits)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Groups are counted from the right end, so the first may be short: for "1200" (n = 4) the
        // blank comes at i = 1, where 3 digits remain, giving "1 200". The test on i keeps "120"
        // from starting with a blank.
        if (i > 0 && (n - i) % 3 == 0)
            out.append(QLatin1Char(' '));
        out.append(digits.at(i));
    }
    return out;
}

} // namespace

QString fmtDate(const QDate &date)
{
    return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-')
        + twoDigits(date.day());
}

QString fmtDisplayDate(const QJsonValue &value)
{
    const QString text = textValue(value);
    if (text.isEmpty())
        return QStringLiteral("—");
    const QStringList pieces = text.split(QLatin1Char('-'));
    if (pieces.size() != 3)
        return text;
    return pieces.at(2) + QLatin1Char('.') + pieces.at(1) + QLatin1Char('.') + pieces.at(0);
}

QString fmtNum(const QJsonValue &value, int decimals)
{
    const std::optional<double> read = tryReadDouble(value);
    if (absent(value) || !read)
        return QStringLiteral("—");
    // With two decimals 0.125 becomes 12.5, rounds to 13 and comes back as 0.13. A huge value can
    // overflow in the multiplication, which the finiteness test below turns into a dash.
    const double scale = std::pow(10.0, decimals);
    // std::round takes halves away from zero, as whole roubles are shown.
    double rounded = std::round(*read * scale) / scale;
    if (!std::isfinite(rounded))
        return QStringLiteral("—");
    // -0.001 rounds to minus zero, which equals 0, so the assignment drops its sign and the text
    // is "0.00".
    if (rounded == 0)
        rounded = 0; // no "-0"
    // The sign is set apart because groupedDigits counts characters: "-100" would come back as "-
    // 100".
    const bool negative = rounded < 0;
    const QString plain = QString::number(std::fabs(rounded), 'f', decimals);
    const qsizetype point = plain.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? plain : plain.left(point);
    QString out = (negative ? QStringLiteral("-") : QString()) + groupedDigits(whole);
    if (point >= 0)
        out += plain.mid(point);
    return out;
}

QString fmtButtonDate(const QDate &date)
{
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.')
        + QString::number(date.year());
}

QString staffLabel(const QJsonObject &staff)
{
    QString label = textValue(staff.value(QStringLiteral("name"))).trimmed();
    if (label.isEmpty())
        label = textValue(staff.value(QStringLiteral("login"))).trimmed();
    const QString role = textValue(staff.value(QStringLiteral("role_name"))).trimmed();
    if (!role.isEmpty())
        label += QStringLiteral(" (") + role + QLatin1Char(')');
    const QJsonValue active = staff.value(QStringLiteral("active"));
    if (!absent(active) && textForm(active) == QLatin1String("0"))
        label += QStringLiteral(" (неактивен)");
    // The dash is left for an account with no name, login, role or inactive mark.
    return label.isEmpty() ? QStringLiteral("—") : label;
}

SalaryTotals salaryTotals(const QList<QJsonObject> &entries)
{
    SalaryTotals totals;
    for (const QJsonObject &row : entries) {
        if (textValue(row.value(QStringLiteral("status"))) != QLatin1String("approved"))
            continue;
        // An amount of -300 adds 300 to expenses, so neither sum drops below zero.
        const double amount = readDouble(row.value(QStringLiteral("amount")), 0.0);
        if (amount >= 0)
            totals.accrued += amount;
        else
            totals.expenses += -amount;
    }
    return totals;
}

QList<QJsonObject> filterByPeriod(const QList<QJsonObject> &rows, const QDate &from, const QDate &to,
                                  const std::optional<QString> &staffFilterId)
{
    // Texts are compared instead of dates: year-month-day with padded parts sorts in calendar
    // order, so "2025-03-09" comes before "2025-03-10". This holds only while the rows use the
    // same padded form and four-digit years.
    const QString first = fmtDate(from);
    const QString last = fmtDate(to);
    const bool byStaff = staffFilterId && !staffFilterId->isEmpty();
    QList<QJsonObject> out;
    for (const QJsonObject &row : rows) {
        const QString date = textValue(row.value(QStringLiteral("date")));
        if (date.isEmpty() || date < first || date > last)
            continue;
        if (byStaff && textValue(row.value(QStringLiteral("staff_id"))) != *staffFilterId)
            continue;
        out.append(row);
    }
    return out;
}

QString resolveStaffFilterId(const std::optional<QString> &staffFilterId, const QString &typedText,
                             const QList<QJsonObject> &staff)
{
    if (staffFilterId && !staffFilterId->isEmpty())
        return *staffFilterId;
    const QString wanted = typedText.trimmed().toLower();
    if (wanted.isEmpty())
        return QString();
    // The exact pass covers the whole list before the partial one starts, so typing "anna" finds
    // the label "Anna" even when "Anna Smith" stands earlier. A match without an id gives empty
    // text, which filterByPeriod reads as no staff filter.
    for (const QJsonObject &member : staff)
        if (staffLabel(member).toLower() == wanted)
            return textValue(member.value(QStringLiteral("id")));
    for (const QJsonObject &member : staff)
        if (staffLabel(member).toLower().contains(wanted))
            return textValue(member.value(QStringLiteral("id")));
    return QString();
}

QJsonObject copyPayload(const QJsonObject &row, const QDate &today)
{
    // A stored null is replaced by the fallback too, so a null entry type becomes "bonus" and a
    // null date becomes today's.
    const auto valueOr = [&row](const char *key, const QJsonValue &fallback) {
        const QJsonValue v = row.value(QLatin1String(key));
        return absent(v) ? fallback : v;
    };
    QJsonObject payload;
    payload.insert(QStringLiteral("staff_id"), valueOr("staff_id", QJsonValue::Null));
    payload.insert(QStringLiteral("entry_type"), valueOr("entry_type", QStringLiteral("bonus")));
    payload.insert(QStringLiteral("amount"), std::fabs(readDouble(row.value(QStringLiteral("amount")), 0.0)));
    // The measures have no fallback: a key that is missing or null in the row is left out of the
    // payload.
    for (const char *key : {"sqm", "rate_per_sqm"})
        if (!absent(row.value(QLatin1String(key))))
            payload.insert(QLatin1String(key), row.value(QLatin1String(key)));
    payload.insert(QStringLiteral("comment"), valueOr("comment", QString()));
    payload.insert(QStringLiteral("date"), valueOr("date", fmtDate(today)));
    return payload;
}

QString amountEditText(const QJsonValue &amount)
{
    const double value = std::fabs(readDouble(amount, 0.0));
    // The 'f' format keeps large amounts free of an exponent. 300 comes out as "300" and gets its
    // ".0" below.
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace dorlemix::carpet
