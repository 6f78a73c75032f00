#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace dorlemix {

// Product pictures kept on disk so thumbnails show without the network:
// one file per product and picture address in "product_images" under the
// documents folder.
class ProductImageCache {
public:
    static constexpr qint64 DefaultMaxPictureBytes = 10 * 1024 * 1024;

    static ProductImageCache &instance();

    // Downloads the pictures that are missing (one request at a time) and
    // answers the products with "image_local_path" set where a file is there.
    QCoro::Task<QList<QJsonObject>> cacheProducts(QList<QJsonObject> products, QString siteAddress);
    // Answers the products with "image_local_path" set to the cached files
    // found on disk.
    QCoro::Task<QList<QJsonObject>> persistLocalPaths(QList<QJsonObject> products);
    QCoro::Task<std::optional<QString>> localPathFor(QString productId, std::optional<QString> address);
    // Deletes the folder; errors are ignored.
    QCoro::Task<void> clearAll();
    // The picture folder, created when missing. Throws when it cannot be.
    QCoro::Task<QString> cacheDir();

    // Whether a path is a non-empty picture file directly inside the picture
    // folder: the only "image_local_path" a row may carry. Synchronous, so
    // the pull merge can use it between reading and replacing the snapshot.
    bool isTrustedLocalPath(const QString &path) const;

    // The folder the picture folder lives in; the user's documents folder
    // unless set (tests, portable installs). Setting it forgets the
    // remembered picture folder.
    void setDocumentsDirectory(const QString &path);
    // Replies longer than this are not stored.
    void setMaxPictureBytes(qint64 bytes) { maxBytes = bytes; }
    void setDownloadTimeout(std::chrono::milliseconds timeout) { downloadTimeout = timeout; }

    // "<id>_<address as URL-safe Base64 without '='>.jpg"
    static QString fileName(const QString &productId, const QString &address);
    // An id that can become part of a file name: not empty, no path
    // separator, no character some file system refuses, no control character.
    static bool isSafeProductId(const QString &productId);

private:
    ProductImageCache() = default;

    QString pictureFolderPath() const;
    QString ensureFolder();
    // `names`: the folder's file names in code-unit order.
    static std::optional<QString> findCached(const QString &folder, const QStringList &names, const QString &productId,
                                             const QString &address);
    static QStringList sortedFileNames(const QString &folder);

    std::optional<QString> cacheDirectory;
    std::optional<QString> documentsOverride;
    qint64 maxBytes = DefaultMaxPictureBytes;
    std::chrono::milliseconds downloadTimeout{20000};
};

} // namespace dorlemix
