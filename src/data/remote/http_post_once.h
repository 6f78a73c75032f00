#pragma once

#include "core/network/reply_limit.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace dorlemix::http {

// One POST that reaches the server at most once. Qt's network access
// resends a POST by itself when the connection closes before the first
// byte of the reply, even on a fresh connection and with "Connection:
// close", and there is no switch for it; a server may then book a cash
// movement twice or see a refresh token it has already rotated away. This
// goes through libcurl instead, on a connection of its own that is never
// reused, so nothing below the caller ever sends it a second time.
struct PostRequest {
    QByteArray url; // fully encoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The whole exchange, connection to the last byte of the reply.
    std::chrono::milliseconds deadline{30'000};
    // A reply body beyond this many bytes stops the transfer (TooLarge).
    qint64 maxReplyBytes = MaxReplyBytes;
    // Set when the owner goes away: the transfer stops within about a second.
    std::shared_ptr<std::atomic_bool> abandoned;
};

struct PostResult {
    enum class Outcome {
        Answered, // an HTTP status and body arrived whole
        TimedOut, // the deadline passed first
        TooLarge, // the reply body passed maxReplyBytes; the transfer was stopped
        Failed,   // no (whole) answer: refused, unknown host, TLS, cut, aborted
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    QByteArray body;
    // For Failed: the failure in the words the rest of the program uses for
    // transport failures (see NetworkException).
    QString failure;
    // False only when the request certainly never left: the connection or
    // its TLS handshake was never made. After anything else the server may
    // have received it, and may have acted on it.
    bool mayHaveArrived = true;
};

// Blocks until the exchange ends: call it on a worker thread, never on the
// event loop. Thread-safe; never throws.
PostResult postOnce(const PostRequest &request) noexcept;

} // namespace dorlemix::http
