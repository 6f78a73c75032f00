/*
 * Extracts the company profile from a server reply and reads the company's id and name from it.
 * normalizeBootstrapPayload produces the profile that the two readers take; both accept a missing
 * profile and answer none.
 */
#include "core/utils/bootstrap_profile.h"

#include "core/json_values.h"

namespace dorlemix {

QJsonObject normalizeBootstrapPayload(const QJsonObject &reply)
{
    const QJsonValue inner = reply.value(QLatin1String("bootstrap"));
    if (inner.isObject())
        return inner.toObject();
    // Objects copy on write, so removing keys here leaves the caller's reply intact. A "bootstrap"
    // value that is not an object also leads here.
    QJsonObject profile = reply;
    profile.remove(QLatin1String("ok"));
    profile.remove(QLatin1String("access_token"));
    profile.remove(QLatin1String("refresh_token"));
    return profile;
}

std::optional<QString> bootstrapCompanyId(const std::optional<QJsonObject> &profile)
{
    if (!profile)
        return std::nullopt;
    const QJsonValue company = profile->value(QLatin1String("company"));
    if (!company.isObject())
        return std::nullopt;
    const QJsonValue id = company.toObject().value(QLatin1String("id"));
    // Tested before the conversion to text, so an absent or null id cannot turn into some text
    // that passes for one.
    if (id.isNull() || id.isUndefined())
        return std::nullopt;
    const QString text = textForm(id).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> bootstrapCompanyName(const std::optional<QJsonObject> &profile)
{
    if (!profile)
        return std::nullopt;
    const QJsonValue company = profile->value(QLatin1String("company"));
    // A company map whose name is missing or blank does not end the search: the flat
    // "company_name" is tried next.
    if (company.isObject()) {
        const QString name = readString(company.toObject().value(QLatin1String("name"))).trimmed();
        if (!name.isEmpty())
            return name;
    }
    const QString name = readString(profile->value(QLatin1String("company_name"))).trimmed();
    if (!name.isEmpty())
        return name;
    return std::nullopt;
}

} // namespace dorlemix
