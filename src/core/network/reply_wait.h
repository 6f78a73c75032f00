#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include <chrono>

class QNetworkReply;

namespace dorlemix {

// Waits until the reply has finished or the deadline has passed: true when
// it finished in time. The caller aborts a late reply itself.
//
// Stands in for QCoro's waitForFinished(timeout), which resumes a freed
// coroutine when "finished" is emitted and the deadline expires in the same
// pass of the event loop: its queued slot call is not cancelled by the
// disconnect and runs after the waiting frame is gone. Here the first of the
// two events resumes the waiter, from the event loop, and the other one only
// finds it already resumed.
QCoro::Task<bool> waitForReply(QNetworkReply *reply, std::chrono::milliseconds deadline);

// True when fewer body bytes arrived than the reply's Content-Length
// announced. Qt now and then finishes a reply whose connection closed in the
// middle of the body as a complete one, without an error.
bool replyIsCut(const QNetworkReply &reply, qint64 received);

} // namespace dorlemix
