#pragma once

// Helpers shared by the parts of LocalDatabase (local_database*.cpp).

#include "utils/json_values.h"

#include <QJsonValue>
#include <QString>

namespace dorlemix::local_detail {

// A value "as text": absent and null give an empty text.
inline QString textOf(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QString();
    return textForm(value);
}

} // namespace dorlemix::local_detail
