/*
 * Turns loosely typed JSON values into plain C++ and Qt values, branching on the type each value
 * holds. Numeric reads meet in tryReadDouble: tryReadInt falls back on it, and the readers with a
 * default replace an empty optional with it. Number and flag formatting goes through textForm,
 * which textOf and both readString overloads share, so a number reads the same by either route. No
 * state is kept between calls, so they can come in any order.
 */
#include "core/json_values.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace dorlemix {

namespace {

constexpr double MaxExactInteger = 9007199254740992.0; // 2^53

QString numberText(double d)
{
    // Integral values go through qint64 because the 'g' format may switch to an exponent: 1000000
    // would come out as "1e+06". The bound is checked before the cast, which is undefined for a
    // double outside the qint64 range; 1e20 therefore takes the format below.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= MaxExactInteger)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

bool isAbsent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: return numberText(value.toDouble());
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("null");
}

QString textOf(const QJsonValue &value)
{
    if (isAbsent(value))
        return QString();
    return textForm(value);
}

std::optional<double> tryReadDouble(const QJsonValue &value)
{
    double d = 0;
    if (value.isDouble()) {
        d = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        // Text such as "inf" or "nan" can convert with ok set, so the finite check below applies
        // to texts as well as numbers.
        d = QLocale::c().toDouble(value.toString().trimmed(), &ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

double readDouble(const QJsonValue &value, double fallback)
{
    // The fallback replaces only a failed read; a value that reads as 0 stays 0.
    return tryReadDouble(value).value_or(fallback);
}

std::optional<qint64> tryReadInt(const QJsonValue &value)
{
    // Integer text is parsed directly, since a double would round beyond 2^53: "9007199254740993"
    // would lose its last digit. Text that fails here, such as "12.7", goes on through the double
    // and gives 12.
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    const auto d = tryReadDouble(value);
    if (!d)
        return std::nullopt;
    const double t = std::trunc(*d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return std::nullopt;
    // The range test must come first, as casting a double that does not fit is undefined. Its
    // lower bound is inclusive because -2^63 is itself a valid qint64.
    return static_cast<qint64>(t);
}

qint64 readInt(const QJsonValue &value, qint64 fallback)
{
    return tryReadInt(value).value_or(fallback);
}

bool readBool(const QJsonValue &value, bool fallback)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    // Text is matched by word, not by numeric value: the number 2 is true, but the text "2" gives
    // the fallback.
    if (value.isString()) {
        const QString t = value.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
    }
    return fallback;
}

QString readString(const QJsonValue &value, const QString &fallback)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool: return textForm(value);
    default: return fallback;
    }
}

QString readString(const QJsonObject &record, QLatin1StringView key, const QString &fallback)
{
    const auto it = record.constFind(key);
    if (it == record.constEnd())
        return fallback;
    const QJsonValueConstRef value = it.value();
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double:
    // Only numbers and flags build a QJsonValue, which textForm takes; text is returned straight
    // from the reference.
    case QJsonValue::Bool: return textForm(QJsonValue(value));
    default: return fallback;
    }
}

// Lookups can be chained without checks: a missing key gives an undefined value, which reads here
// as an empty object, where the next lookup is again undefined.
QJsonObject readObject(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

QJsonArray readArray(const QJsonValue &value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

} // namespace dorlemix
