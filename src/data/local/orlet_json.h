#pragma once

// Conversion between the engine's stored values and the JSON values the
// rest of the application works with. Only the local database uses it.

#include <orlet/value.h>

#include <QJsonValue>
#include <QString>

#include <string>

namespace dorlemix::detail {

orlet::Value toStoredValue(const QJsonValue &value);

// An absent entry and a stored none both read as an undefined value; kinds
// without a JSON form (byte lists, references) read as undefined too.
QJsonValue fromStoredValue(const orlet::Value &value);

inline orlet::Key storedKey(const QString &key) { return orlet::Key(key.toStdString()); }
QString keyText(const orlet::Key &key);

} // namespace dorlemix::detail
