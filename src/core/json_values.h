#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace dorlemix {

// Lenient readers for record fields. Servers and older clients send numbers
// as JSON numbers or as text, flags as booleans, numbers or text; a value
// that cannot be read gives the caller's default instead of failing the
// whole record.

// Null or missing: what the server means by "no value".
bool isAbsent(const QJsonValue &value);

// The text form of a value: text as it is; an integral number without a
// fraction ("5", not "5.0"); other numbers in their shortest exact form;
// true/false; "null" for null or a missing value; lists and maps as
// compact JSON.
QString textForm(const QJsonValue &value);

// As textForm, but nothing (not "null") for null or a missing value.
QString textOf(const QJsonValue &value);

// A number, or a text that holds one (trimmed, C locale: "12.5", "-3",
// "1e3"); nullopt for anything else, including NaN and infinities.
std::optional<double> tryReadDouble(const QJsonValue &value);
double readDouble(const QJsonValue &value, double fallback = 0.0);

// As tryReadDouble, truncated toward zero; nullopt outside the 64-bit range.
std::optional<qint64> tryReadInt(const QJsonValue &value);
qint64 readInt(const QJsonValue &value, qint64 fallback = 0);

// true/false; a number (non-zero is true); the texts "true"/"false",
// "1"/"0" (trimmed, any case). Anything else gives the fallback.
bool readBool(const QJsonValue &value, bool fallback = false);

// Text as it is; numbers and flags by their text form; null, missing,
// lists and maps give the fallback.
QString readString(const QJsonValue &value, const QString &fallback = QString());
// The same of the value a record holds under `key`, read in place: lists of
// tens of thousands of rows are read field by field this way, and the value
// is not copied out into a QJsonValue first.
QString readString(const QJsonObject &record, QLatin1StringView key, const QString &fallback = QString());

// A map or list stored under a key; anything else reads as empty.
QJsonObject readObject(const QJsonValue &value);
QJsonArray readArray(const QJsonValue &value);

} // namespace dorlemix
