/*
 * Turns received or typed values into numbers and numbers into Russian display text. Readers swap
 * the decimal comma for a point before parsing, and amount formatters share roundHalfAwayFromZero,
 * so halves round alike everywhere here.
 */
#include "utils/display_format.h"

#include "core/json_values.h"

#include <QLocale>

#include <cmath>

namespace dorlemix {

namespace {

// The text as a C-locale number; none unless it reads as a finite one.
std::optional<double> finiteNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Beyond 2^53 a double holds no fraction and no longer fits every integer.
constexpr double MaxExactInteger = 9007199254740992.0;

// Built once, on first use, and shared by later calls.
const QLocale &russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

} // namespace

double roundHalfAwayFromZero(double x, int decimals)
{
    if (!std::isfinite(x))
        return 0;
    if (decimals <= 0)
        return std::round(x);
    const double scale = std::pow(10.0, decimals);
    const double scaled = x * scale;
    // Scaling can overflow: 1e307 to two places becomes infinite, so x is returned unrounded.
    if (!std::isfinite(scaled))
        return x;
    return std::round(scaled) / scale;
}

double readLenientNumber(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? value.toDouble() : 0;
    // Booleans, arrays, objects, null and missing values all give 0; only strings are parsed.
    if (!value.isString())
        return 0;
    QString text = value.toString();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return readDouble(QJsonValue(text), 0);
}

std::optional<double> readTypedAmount(const QString &text)
{
    QString cleaned = text;
    // isSpace covers the no-break space too, so grouped text such as "1 500" pasted from the
    // screen reads as 1500.
    cleaned.removeIf([](QChar c) { return c.isSpace(); });
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    return finiteNumber(cleaned);
}

std::optional<double> readTypedNumber(const QString &text)
{
    QString cleaned = text.trimmed();
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    return finiteNumber(cleaned);
}

QString kopeckAmountText(double amount)
{
    const double kopecks = roundHalfAwayFromZero(amount, 2);
    // The test looks at the rounded value: 536.999 becomes 537 and prints "537", while 536.5
    // prints "536.50". The limit keeps the integer cast in range.
    if (kopecks == std::trunc(kopecks) && std::fabs(kopecks) <= MaxExactInteger)
        return QString::number(static_cast<qint64>(kopecks));
    return QString::number(kopecks, 'f', 2);
}

QString russianCount(qint64 count, const QString &one, const QString &few, const QString &many)
{
    const qint64 n = count < 0 ? -count : count;
    // The last two digits are tested first: 112 ends in 12 and takes `many` although its last
    // digit is 2, while 122 takes `few`.
    const qint64 lastTwo = n % 100;
    const qint64 last = n % 10;
    const QString &noun = (lastTwo >= 11 && lastTwo <= 14) ? many
                          : last == 1                      ? one
                          : (last >= 2 && last <= 4)       ? few
                                                           : many;
    return QString::number(count) + QLatin1Char(' ') + noun;
}

QString operationsCount(qint64 count)
{
    return russianCount(count, QStringLiteral("операция"), QStringLiteral("операции"), QStringLiteral("операций"));
}

QString formatGroupedWhole(double amount)
{
    const double whole = roundHalfAwayFromZero(amount);
    if (std::fabs(whole) <= MaxExactInteger) {
        // -0.4 rounds to -0: no minus sign for nothing.
        return russian().toString(static_cast<qint64>(whole));
    }
    // Larger values may not fit a qint64, so the double itself is printed without decimals.
    return russian().toString(whole, 'f', 0);
}

QString formatGroupedRoubles(double amount)
{
    return formatGroupedWhole(amount) + QStringLiteral(" ₽");
}

QString formatAsReceived(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QString();
    return textForm(value);
}

} // namespace dorlemix
