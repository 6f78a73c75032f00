/*
 * Keeps product pictures as files in one folder, whose path is worked out and created on first
 * need and then remembered in cacheDirectory. cacheProducts checks the disk on a worker, downloads
 * what is missing from the coroutine and writes each picture whole; persistLocalPaths and
 * localPathFor look up what is already there through findCached. A file name carries both product
 * id and address, so no index is kept: the address can be decoded from the name again. clearAll
 * deletes the folder and forgets its path, after which ensureFolder creates it anew.
 */
#include "data/local/product_image_cache.h"

#include "core/job_threads.h"
#include "core/json_values.h"
#include "core/network/reply_wait.h"
#include "core/settings.h"
#include "utils/product_image_url.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace dorlemix {

namespace {

const QString ImagePathKey = QStringLiteral("image_local_path");
const QString Suffix = QStringLiteral(".jpg");

bool isBase64UrlText(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// The picture address a cached file name carries, when the name is one this
// cache writes: canonical Base64 of valid UTF-8 text of an http(s) address.
std::optional<QString> addressInName(QStringView encoded)
{
    // Tested before decoding, because QByteArray::fromBase64 by default skips characters outside
    // the alphabet instead of failing.
    if (!isBase64UrlText(encoded))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Encoding the bytes again must give the same text. "QQ" and "QR" both decode to "A", but only
    // "QQ" is what fileName writes, so "QR" is refused.
    if (bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) != encoded.toLatin1())
        return std::nullopt;
    // Stateless makes a UTF-8 sequence cut off at the end count as an error at once, instead of
    // waiting for more input.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString address = decoder(bytes);
    if (decoder.hasError() || !address.startsWith(QStringLiteral("http")))
        return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return address;
}

// An empty file counts as no picture, so cacheProducts downloads it again.
bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace

ProductImageCache &ProductImageCache::instance()
{
    static ProductImageCache cache;
    return cache;
}

void ProductImageCache::setDocumentsDirectory(const QString &path)
{
    documentsOverride = path;
    cacheDirectory.reset();
}

QString ProductImageCache::pictureFolderPath() const
{
    // An override that is unset or empty falls back to settings::storageHome(). When that is empty
    // too, the empty result makes ensureFolder throw and clearAll do nothing.
    QString documents = documentsOverride.value_or(QString());
    if (documents.isEmpty())
        documents = settings::storageHome();
    if (documents.isEmpty())
        return QString();
    return pictureFolderIn(documents);
}

QString ProductImageCache::ensureFolder()
{
    // A remembered path is returned without touching the disk; setDocumentsDirectory and clearAll
    // are what forget it.
    if (cacheDirectory)
        return *cacheDirectory;
    const QString folder = pictureFolderPath();
    if (folder.isEmpty())
        throw std::runtime_error("product pictures: the documents folder cannot be found");
    // mkpath creates missing parents as well and succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("product pictures: cannot create " + folder).toStdString());
    cacheDirectory = folder;
    return folder;
}

QCoro::Task<QString> ProductImageCache::cacheDir()
{
    const QString folder = ensureFolder();
    co_return folder;
}

QString ProductImageCache::fileName(const QString &productId, const QString &address)
{
    // The URL-safe alphabet has '-' and '_' where plain Base64 has '+' and '/', and a '/' would
    // split the name into a path. The id stands first and unencoded, so a sorted listing keeps the
    // files of one product together.
    const QByteArray encoded = address.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return productId + u'_' + QString::fromLatin1(encoded) + Suffix;
}

bool ProductImageCache::isSafeProductId(const QString &productId)
{
    if (productId.isEmpty())
        return false;
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (QChar c : productId) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
            return false;
    }
    return true;
}

bool ProductImageCache::isTrustedLocalPath(const QString &path) const
{
    // Before the first ensureFolder nothing is remembered; the path is then worked out without
    // creating the folder, which lets this method stay const.
    return isCachedPicturePath(path, cacheDirectory.value_or(pictureFolderPath()));
}

QStringList ProductImageCache::sortedFileNames(const QString &folder)
{
    const QDir dir(folder);
    // A missing folder is an error here, not an empty listing, so callers run ensureFolder first.
    if (!dir.exists())
        throw std::runtime_error(("product pictures: cannot list " + folder).toStdString());
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    // findCached searches this list with std::lower_bound, which needs the very order of QString's
    // operator<. The sorting options of QDir may follow other rules, hence NoSort above.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<QString> ProductImageCache::findCached(const QString &folder, const QStringList &names,
                                                     const QString &productId, const QString &address)
{
    const QDir dir(folder);
    if (!address.isEmpty()) {
        // Looked up on disk rather than in `names`, so a picture written after the listing was
        // taken is found too.
        const QString exact = dir.filePath(fileName(productId, address));
        if (isNonEmptyFile(exact))
            return exact;
    }
    // No file for this exact address (a relative address, or a picture the
    // server has moved): take a file of this product, preferring one whose
    // address ends with the one asked for. Names are checked to be this
    // product's own: the text after "<id>_" must decode to an address, so a
    // product "1" never picks up the files of product "1_2".
    const QString prefix = productId + u'_';
    std::optional<QString> first;
    // In sorted order all names with this prefix form one run, so the search jumps to its start
    // and stops at the first name outside it.
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix); it != names.end() && it->startsWith(prefix); ++it) {
        const QString &name = *it;
        // At least one character must stand between prefix and suffix: for the id "7", the name
        // "7_.jpg" is passed over.
        if (!name.endsWith(Suffix) || name.size() <= prefix.size() + Suffix.size())
            continue;
        const QStringView encoded = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - Suffix.size());
        const auto decoded = addressInName(encoded);
        if (!decoded)
            continue;
        const QString path = dir.filePath(name);
        if (!isNonEmptyFile(path))
            continue;
        // Asked for "/img/5.png", a file whose decoded address ends that way is returned at once.
        // Otherwise the first usable file in name order is the answer, kept in `first` while the
        // search goes on.
        if (!address.isEmpty() && decoded->endsWith(address))
            return path;
        if (!first)
            first = path;
    }
    return first;
}

// An empty or unusable id gives nullopt, as does a picture that is not there; a folder that cannot
// be created or listed throws.
QCoro::Task<std::optional<QString>> ProductImageCache::localPathFor(QString productId, std::optional<QString> address)
{
    if (productId.isEmpty())
        co_return std::nullopt;
    const QString folder = ensureFolder();
    if (!isSafeProductId(productId))
        co_return std::nullopt;
    const auto found = findCached(folder, sortedFileNames(folder), productId, address.value_or(QString()));
    co_return found;
}

QCoro::Task<QList<QJsonObject>> ProductImageCache::persistLocalPaths(QList<QJsonObject> products)
{
    // One listing for the whole run: looking each product up in a fresh
    // listing would cost a folder read per product at every start. The
    // listing and the file checks (one per product) run on a worker.
    const bool anyId = std::any_of(products.cbegin(), products.cend(), [](const QJsonObject &product) {
        return !textOf(product.value(QStringLiteral("id"))).isEmpty();
    });
    if (!anyId)
        co_return products;
    const QString folder = ensureFolder();
    // The job works on captured copies and static functions only, so it shares no state of the
    // cache object with the worker. The lambda is mutable because it changes the list moved into
    // it and then moves it out.
    auto finding = JobThreads::workers().run([folder, products = std::move(products)]() mutable {
        const QStringList names = sortedFileNames(folder);
        for (QJsonObject &product : products) {
            const QString id = textOf(product.value(QStringLiteral("id")));
            if (id.isEmpty() || !isSafeProductId(id))
                continue;
            const QJsonValue url = product.value(QStringLiteral("image_url"));
            // Without an address findCached skips the exact and the ending match and takes the
            // product's first usable file.
            const QString address = (url.isUndefined() || url.isNull()) ? QString() : textForm(url);
            if (const auto path = findCached(folder, names, id, address))
                product.insert(ImagePathKey, *path);
        }
        return std::move(products);
    });
    QList<QJsonObject> found = co_await finding;
    co_return found;
}

namespace {

// One GET with a client of its own; the body when it is a usable picture.
QCoro::Task<std::optional<QByteArray>> downloadPicture(QUrl url, qint64 maxBytes, std::chrono::milliseconds timeout)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Declared after the manager and so destroyed before it. The reply is also the manager's
    // child, and the other order would delete it twice.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QNetworkReply *raw = reply.get();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge, maxBytes](qint64 received, qint64 total) {
        // `total` is -1 when the server announces no length; then the bytes received so far are
        // what stops the transfer. An announced length over the limit ends it without waiting for
        // the body.
        if (received > maxBytes || total > maxBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    auto waiting = waitForReply(raw, timeout);
    const bool finished = co_await waiting;
    if (!finished) {
        raw->abort();
        co_return std::nullopt;
    }
    if (*tooLarge || raw->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    // Qt reports no error for other successful codes either, such as 204 without a body or 206
    // with a part of one.
    if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    const QByteArray body = raw->readAll();
    if (body.isEmpty() || body.size() > maxBytes || replyIsCut(*raw, body.size()))
        co_return std::nullopt;
    co_return body;
}

// The whole picture or nothing: a crash or a full disk mid-write leaves the
// earlier file (or none), never a torn one under the picture's name.
bool writeAtomically(const QString &path, const QByteArray &body)
{
    // QSaveFile collects the bytes in a temporary file, which commit renames over `path`; leaving
    // without a commit discards it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(body) != body.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QCoro::Task<QList<QJsonObject>> ProductImageCache::cacheProducts(QList<QJsonObject> products, QString siteAddress)
{
    const QString folder = ensureFolder();
    // Which pictures are on disk already is read on a worker (a file check
    // per product); only the missing ones are fetched, one at a time.
    struct Missing {
        // An index rather than a pointer, because the list is moved from the worker to the
        // coroutine. It stays valid since the list is neither reordered nor resized.
        qsizetype index;
        QString path;
        QString address;
    };
    struct Checked {
        QList<QJsonObject> products;
        QList<Missing> missing;
    };
    auto checking = JobThreads::workers().run([folder, siteAddress, products = std::move(products)]() mutable {
        Checked out;
        const QDir dir(folder);
        for (qsizetype i = 0; i < products.size(); ++i) {
            QJsonObject &product = products[i];
            const QString id = textOf(product.value(QStringLiteral("id")));
            const QString address = resolveProductImageUrl(product, siteAddress);
            // A product skipped here stays in the list unchanged, so the answer has the length and
            // order of the input.
            if (id.isEmpty() || address.isEmpty() || !address.startsWith(QStringLiteral("http")))
                continue;
            if (!isSafeProductId(id))
                continue;
            const QString path = dir.filePath(fileName(id, address));
            if (isNonEmptyFile(path))
                product.insert(ImagePathKey, path);
            else
                out.missing.append(Missing{i, path, address});
        }
        out.products = std::move(products);
        return out;
    });
    Checked checked = co_await checking;
    for (const Missing &missing : checked.missing) {
        const QUrl url(missing.address);
        if (!url.isValid())
            continue;
        // Read anew for each picture, so a limit set while a download is awaited applies from the
        // next picture on.
        const qint64 limit = maxBytes;
        const std::chrono::milliseconds wait = downloadTimeout;
        try {
            auto download = downloadPicture(url, limit, wait);
            const std::optional<QByteArray> body = co_await download;
            // The path is set after the file is complete under its name, so a failed download or
            // write adds no path to the row.
            if (body && writeAtomically(missing.path, *body))
                checked.products[missing.index].insert(ImagePathKey, missing.path);
        } catch (...) {
            // One picture that cannot be had never stops the others.
        }
    }
    QList<QJsonObject> out = std::move(checked.products);
    co_return out;
}

QCoro::Task<void> ProductImageCache::clearAll()
{
    // ensureFolder is not used here, as it would create the folder just to delete it. The
    // remembered path is dropped before the deletion, so a later call creates the folder again.
    const QString folder = cacheDirectory.value_or(pictureFolderPath());
    cacheDirectory.reset();
    if (!folder.isEmpty()) {
        QDir dir(folder);
        if (dir.exists())
            dir.removeRecursively();
    }
    co_return;
}

} // namespace dorlemix
