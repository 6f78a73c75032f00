#include "utils/product_image_url.h"

#include "utils/json_values.h"

#include <QUrl>

namespace dorlemix {

namespace {

QString textOf(const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QString();
    return textForm(v);
}

QString configuredWebSite()
{
    return QStringLiteral(DORLEMIX_SITE_ADDRESS);
}

QString configuredApiAddress()
{
    const QString configured = QStringLiteral(DORLEMIX_API_ADDRESS);
    if (!configured.isEmpty())
        return configured;
    return configuredWebSite() + QStringLiteral("/api/app/index.php");
}

} // namespace

namespace detail {

QString siteOrigin(const QString &siteAddress, const QString &apiAddress, const QString &webSiteAddress)
{
    QString site = siteAddress.trimmed();
    if (!site.isEmpty()) {
        while (site.endsWith(u'/'))
            site.chop(1);
        return site;
    }
    const QUrl api(apiAddress);
    if (api.isValid() && !api.host().isEmpty())
        return api.scheme() + QStringLiteral("://") + api.host();
    return webSiteAddress;
}

QString siteOrigin(const QString &siteAddress)
{
    return siteOrigin(siteAddress, configuredApiAddress(), configuredWebSite());
}

} // namespace detail

QString resolveProductImageUrl(const QJsonObject &product, const QString &siteAddress)
{
    const QString local = textOf(product.value(QStringLiteral("image_local_path")));
    if (!local.isEmpty())
        return local;
    QString address = textOf(product.value(QStringLiteral("image_url"))).trimmed();
    if (address.isEmpty())
        address = textOf(product.value(QStringLiteral("image"))).trimmed();
    if (address.isEmpty())
        return QString();
    if (address.startsWith(QStringLiteral("http://")) || address.startsWith(QStringLiteral("https://")))
        return address;
    const QString origin = detail::siteOrigin(siteAddress);
    if (origin.isEmpty())
        return address;
    if (address.startsWith(u'/'))
        return origin + address;
    return origin + u'/' + address;
}

} // namespace dorlemix
