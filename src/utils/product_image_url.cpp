/*
 * Finds the picture address of a product row and checks whether a path is a usable file of the
 * picture folder. An address goes through three stages: a local path wins, an absolute web address
 * is kept, and anything else is joined to the origin from siteOrigin.
 */
#include "utils/product_image_url.h"

#include "core/json_values.h"
#include "core/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace dorlemix {

namespace detail {

QString siteOrigin(const QString &siteAddress, const QString &apiAddress, const QString &webSiteAddress)
{
    QString site = siteAddress.trimmed();
    if (!site.isEmpty()) {
        // The "/" between origin and path is supplied by resolveProductImageUrl, so none may
        // remain here.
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
    return siteOrigin(siteAddress, settings::apiAddress(), settings::siteAddress());
}

} // namespace detail

QString pictureFolderIn(const QString &storageHome)
{
    return QDir(storageHome).filePath(QStringLiteral("product_images"));
}

bool isCachedPicturePath(const QString &path, const QString &pictureFolder)
{
    if (path.isEmpty() || pictureFolder.isEmpty() || !path.endsWith(QStringLiteral(".jpg")))
        return false;
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.isFile() || file.size() <= 0)
        return false;
    // Both sides are resolved, so a folder that is itself reached through a link still matches.
    // The result is empty for something that does not exist, hence the check below.
    const QString canonicalFolder = QFileInfo(pictureFolder).canonicalFilePath();
    const QString canonicalFile = file.canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFile.isEmpty())
        return false;
    return QFileInfo(canonicalFile).absolutePath() == canonicalFolder;
}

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
    // "/img/1.jpg" and "img/1.jpg" both end up as the origin followed by "/img/1.jpg".
    if (address.startsWith(u'/'))
        return origin + address;
    return origin + u'/' + address;
}

} // namespace dorlemix
