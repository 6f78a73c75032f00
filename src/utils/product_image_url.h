#pragma once

#include <QJsonObject>
#include <QString>

namespace dorlemix {

// The picture of a product row: its cached file when the row names one,
// else its "image_url" (or "image") made absolute against the site; empty
// when the row has no picture.
QString resolveProductImageUrl(const QJsonObject &product, const QString &siteAddress);

// Whether a path names a non-empty ".jpg" file directly inside the picture
// folder (links resolved): the only kind of "image_local_path" a row may
// carry.
bool isCachedPicturePath(const QString &path, const QString &pictureFolder);

// The picture folder, "product_images" under the storage home: where the
// picture cache writes and where the merge looks for the files rows name.
QString pictureFolderIn(const QString &storageHome);

namespace detail {

// What relative picture addresses are joined to: the given site address
// without trailing "/", else scheme and host of the API script address,
// else the web site address setting.
QString siteOrigin(const QString &siteAddress);
QString siteOrigin(const QString &siteAddress, const QString &apiAddress, const QString &webSiteAddress);

} // namespace detail

} // namespace dorlemix
