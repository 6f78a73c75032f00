/*
 * Caps the size of a reply by watching both its announced length and the bytes that really arrive,
 * since a length may be absent.
 */
#include "core/network/reply_limit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace dorlemix {

QString replyTooLargeText(qint64 limit)
{
    // Whole mebibytes, rounded down but at least 1: a limit of 500,000 bytes reads as 1, not 0.
    const qint64 mebibytes = std::max<qint64>(1, limit / (1024 * 1024));
    return QStringLiteral("Ответ сервера слишком большой (больше %1 МБ), он не принят.").arg(mebibytes);
}

std::shared_ptr<bool> limitReplySize(QNetworkReply *reply, qint64 limit)
{
    auto tooLarge = std::make_shared<bool>(false);
    const auto refuse = [reply, tooLarge] {
        if (*tooLarge)
            return;
        *tooLarge = true;
        reply->abort();
    };
    // Both connections live no longer than the reply.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [limit, refuse](qint64 received, qint64) {
        if (received > limit)
            refuse();
    });
    return tooLarge;
}

} // namespace dorlemix
