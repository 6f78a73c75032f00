#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QNetworkReply;

namespace dorlemix {

// The largest reply body the client takes in: 512 MiB. A synchronisation of
// a large company (50,000 rows per collection) answers with some 60 MB per
// reply; a body far beyond that comes from a broken or hostile server, and
// holding it would exhaust the memory of the device. (ARCHITECTURE.md)
inline constexpr qint64 MaxReplyBytes = qint64(512) * 1024 * 1024;

// "Ответ сервера слишком большой (больше N МБ), он не принят."
QString replyTooLargeText(qint64 limit = MaxReplyBytes);

// Stops the reply as soon as its announced length or the bytes received
// pass `limit`: the reply is aborted and the flag answered is set, so the
// caller raises replyTooLargeText instead of a transport failure.
std::shared_ptr<bool> limitReplySize(QNetworkReply *reply, qint64 limit = MaxReplyBytes);

} // namespace dorlemix
