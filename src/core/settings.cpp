/*
 * Supplies the application's addresses, folders and version from values fixed at build time. Each
 * macro has a fallback here for builds that don't define it, and the functions derive paths and
 * probe addresses from the results.
 */
#include "core/settings.h"

#ifndef DORLEMIX_SITE_ADDRESS
#define DORLEMIX_SITE_ADDRESS "https://dorlemix.example.com"
#endif
#ifndef DORLEMIX_API_ADDRESS
#define DORLEMIX_API_ADDRESS ""
#endif
#ifndef DORLEMIX_VERSION
#define DORLEMIX_VERSION "0.0.0"
#endif
#ifndef DORLEMIX_UPDATE_PUBLISHER
#define DORLEMIX_UPDATE_PUBLISHER ""
#endif
#ifndef DORLEMIX_STORAGE_HOME
#define DORLEMIX_STORAGE_HOME ""
#endif

#include <QDir>
#include <QStandardPaths>

namespace dorlemix::settings {

namespace {

QString withoutTrailingSlashes(QString text)
{
    // Several slashes go as well: "a//" becomes "a". Callers append paths that begin with a slash,
    // which would otherwise be doubled.
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

QString siteAddress()
{
    return withoutTrailingSlashes(QStringLiteral(DORLEMIX_SITE_ADDRESS));
}

QString apiAddress()
{
    const QString configured = QStringLiteral(DORLEMIX_API_ADDRESS).trimmed();
    // Trimmed first, so a value of blanks counts as not configured. A configured address is
    // returned without removing trailing slashes.
    if (!configured.isEmpty())
        return configured;
    return siteAddress() + QStringLiteral("/api/app/index.php");
}

QString storageHome()
{
    const QString configured = QStringLiteral(DORLEMIX_STORAGE_HOME).trimmed();
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString appDataHome()
{
    const QString configured = QStringLiteral(DORLEMIX_STORAGE_HOME).trimmed();
    // A subfolder keeps this data apart from what storageHome() places in the same configured
    // folder.
    if (!configured.isEmpty())
        return QDir(configured).filePath(QStringLiteral("app-data"));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString siteProbeAddress(const QString &site)
{
    return site + QStringLiteral("/ping.php");
}

QString apiHealthAddress(const QString &api)
{
    // Appended as the start of the query, so the API address must not carry a query of its own.
    return api + QStringLiteral("?route=health");
}

QString updateManifestAddress(const QString &site)
{
    return site + QStringLiteral("/updates/version.json");
}

QString appVersion()
{
    return QStringLiteral(DORLEMIX_VERSION);
}

QString updatePublisher()
{
    return QString::fromUtf8(DORLEMIX_UPDATE_PUBLISHER).trimmed();
}

} // namespace dorlemix::settings
