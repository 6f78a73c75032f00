/*
 * Looks up, converts and deletes single entries of a QSettings store. Each call opens its own
 * QSettings object from the two kept names and drops it on return, so calls share no handle or
 * cached value. Reads answer nullopt for what they cannot convert, leaving the default to the
 * caller.
 */
#include "data/local/legacy_preferences.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

namespace dorlemix {

namespace {

std::unique_ptr<QSettings> openSettings(const QString &organization, const QString &application)
{
    // Resolved at each call, not at construction, so the application's names must be set before
    // the first use.
    const QString org = organization.isEmpty() ? QCoreApplication::organizationName() : organization;
    const QString app = application.isEmpty() ? QCoreApplication::applicationName() : application;
    return std::make_unique<QSettings>(org, app);
}

} // namespace

SettingsLegacyPreferences::SettingsLegacyPreferences(QString organization, QString application)
    : organization(std::move(organization)), application(std::move(application))
{
}

std::optional<QString> SettingsLegacyPreferences::getString(const QString &key)
{
    auto settings = openSettings(organization, application);
    const QVariant value = settings->value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return value.toString();
    // Numbers and flags come back as text too: a stored 5 gives "5".
    if (value.canConvert<QString>())
        return value.toString();
    return std::nullopt;
}

std::optional<bool> SettingsLegacyPreferences::getBool(const QString &key)
{
    auto settings = openSettings(organization, application);
    const QVariant value = settings->value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Settings files keep flags as the texts "true"/"false".
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    // "1" gives true and "0" false, while "2.5" or "yes" fails toInt and ends as nullopt.
    if (value.canConvert<int>() && !text.isEmpty()) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (ok)
            return n != 0;
    }
    return std::nullopt;
}

void SettingsLegacyPreferences::remove(const QString &key)
{
    auto settings = openSettings(organization, application);
    // QSettings also removes entries nested below the key; an empty key would remove them all.
    settings->remove(key);
    settings->sync();
}

std::unique_ptr<LegacyPreferences> makeDefaultLegacyPreferences()
{
    return std::make_unique<SettingsLegacyPreferences>();
}

} // namespace dorlemix
