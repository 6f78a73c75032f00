#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace dorlemix {

// The company profile carried by a sign-in or "bootstrap" reply: its
// "bootstrap" map when there is one, else the reply itself without "ok" and
// the tokens (tokens live only in the token store).
QJsonObject normalizeBootstrapPayload(const QJsonObject &reply);

// The profile's company id ("company" -> "id", trimmed text), none when absent
// or blank.
std::optional<QString> bootstrapCompanyId(const std::optional<QJsonObject> &profile);
// "company" -> "name", else "company_name", trimmed; none when both are blank.
std::optional<QString> bootstrapCompanyName(const std::optional<QJsonObject> &profile);

} // namespace dorlemix
