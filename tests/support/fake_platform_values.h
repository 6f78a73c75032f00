#pragma once

#include "core/json_values.h"

#include <QJsonValue>
#include <QString>

#include <cmath>

namespace dorlemix::test::platform_values {

// Money as the platform keeps it: to the kopeck.
inline double money(double value)
{
    return std::round(value * 100) / 100;
}

// An amount as a row or a payload holds it: a number, or a text with a point
// or a comma (blanks ignored); 0 when it does not read.
inline double amountOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    QString text = textForm(value);
    text.remove(QLatin1Char(' '));
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : 0;
}

} // namespace dorlemix::test::platform_values
