#include "core/network/reply_wait.h"

#include <QNetworkReply>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace dorlemix {

namespace {

// Shared by the two callbacks; it outlives the waiting frame, so a callback
// that comes second reads only this.
struct ReplyWaitState {
    std::coroutine_handle<> waiter;
    bool resumed = false;
    bool finished = false;

    void settle(bool inTime)
    {
        if (resumed)
            return;
        resumed = true;
        finished = inTime;
        // Resumed from the event loop, never from inside the reply's own
        // signal or the timer's slot.
        const std::coroutine_handle<> h = waiter;
        QTimer::singleShot(0, [h] { h.resume(); });
    }
};

struct ReplyWait {
    QNetworkReply *reply;
    std::chrono::milliseconds deadline;
    std::shared_ptr<ReplyWaitState> state = std::make_shared<ReplyWaitState>();

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h)
    {
        state->waiter = h;
        // Both callbacks live no longer than the reply: deleting it drops them.
        QObject::connect(reply, &QNetworkReply::finished, reply, [s = state] { s->settle(true); });
        QTimer::singleShot(deadline, reply, [s = state] { s->settle(false); });
    }

    bool await_resume() const noexcept { return state->finished; }
};

} // namespace

QCoro::Task<bool> waitForReply(QNetworkReply *reply, std::chrono::milliseconds deadline)
{
    if (reply->isFinished())
        co_return true;
    ReplyWait wait{reply, deadline};
    const bool finished = co_await wait;
    co_return finished;
}

bool replyIsCut(const QNetworkReply &reply, qint64 received)
{
    // Qt drops the header when it unpacks a compressed body, so a length
    // that is still there counts the bytes as they were read.
    if (!reply.hasRawHeader(QByteArrayLiteral("Content-Length")))
        return false;
    bool ok = false;
    const qint64 announced = reply.rawHeader(QByteArrayLiteral("Content-Length")).trimmed().toLongLong(&ok);
    return ok && received < announced;
}

} // namespace dorlemix
