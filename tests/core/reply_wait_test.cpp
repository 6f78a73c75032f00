/*
 * Checks what a timed wait for a network reply answers and that it resumes its waiter once, then
 * how a received byte count compares with the announced length. A reply finished by hand takes the
 * place of the network. A small coroutine waits on it and writes the resume into a shared outcome,
 * while the tests run the event loop through syncWait and spinFor and read that outcome.
 */
#include "core/network/reply_wait.h"

#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QTimer>

#include <memory>
#include <optional>
#include <thread>

using namespace dorlemix;
using namespace std::chrono_literals;
using dorlemix::test::spinFor;
using dorlemix::test::syncWait;

namespace {

// A reply the test finishes by hand.
class ScriptedReply final : public QNetworkReply {
public:
    ScriptedReply() { open(QIODevice::ReadOnly); }
    void abort() override {}
    using QNetworkReply::setRawHeader;
    void finishNow()
    {
        // The flag goes first, so a slot run by the signal already sees isFinished() as true.
        setFinished(true);
        Q_EMIT finished();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Shared by the test and the coroutine, so the test can still read it once the frame is gone. An
// empty finished means the wait has not returned, which differs from false.
struct Outcome {
    int resumes = 0;
    std::optional<bool> finished;
};

// The reply is a bare pointer and must outlive the wait; out is copied into the coroutine's frame.
QCoro::Task<void> observe(QNetworkReply *reply, std::chrono::milliseconds deadline, std::shared_ptr<Outcome> out)
{
    auto wait = waitForReply(reply, deadline);
    const bool finished = co_await wait;
    ++out->resumes;
    out->finished = finished;
}

} // namespace

TEST(WaitForReply, AnswersWhetherTheReplyFinishedBeforeTheDeadline)
{
    {
        ScriptedReply reply;
        // Finished before the wait begins, so no signal will come and the answer has to be taken
        // from the reply's state.
        reply.finishNow();
        auto out = std::make_shared<Outcome>();
        syncWait(observe(&reply, 1s, out));
        EXPECT_EQ(out->finished, true) << "already finished";
    }
    {
        ScriptedReply reply;
        QTimer::singleShot(5ms, &reply, [&reply] { reply.finishNow(); });
        auto out = std::make_shared<Outcome>();
        syncWait(observe(&reply, 5s, out));
        EXPECT_EQ(out->finished, true) << "finished in time";
    }
    {
        ScriptedReply reply;
        auto out = std::make_shared<Outcome>();
        syncWait(observe(&reply, 5ms, out));
        EXPECT_EQ(out->finished, false) << "late";
        // The late "finished" finds the waiter long resumed.
        reply.finishNow();
        spinFor(10ms);
        EXPECT_EQ(out->resumes, 1);
    }
}

// The reply finishes and the deadline expires in the same pass of the event
// loop, in either order. The waiter resumes once; no callback reaches its
// frame afterwards (QCoro's own timed wait resumed a freed frame here).
TEST(WaitForReply, AFinishAndADeadlineInTheSamePassResumeTheWaiterOnce)
{
    for (const bool finishFirst : {true, false}) {
        SCOPED_TRACE(finishFirst ? "finished, then the deadline" : "the deadline, then finished");
        auto reply = std::make_unique<ScriptedReply>();
        ScriptedReply *raw = reply.get();
        auto out = std::make_shared<Outcome>();
        std::optional<QCoro::Task<void>> task;
        if (finishFirst) {
            QTimer::singleShot(0ms, raw, [raw] { raw->finishNow(); });
            task.emplace(observe(raw, 1ms, out));
        } else {
            task.emplace(observe(raw, 1ms, out));
            QTimer::singleShot(1ms, raw, [raw] { raw->finishNow(); });
        }
        // Both timers are due before the loop runs again.
        std::this_thread::sleep_for(20ms);
        syncWait(std::move(*task));
        spinFor(20ms);
        EXPECT_EQ(out->resumes, 1);
        ASSERT_TRUE(out->finished.has_value());
        // In the other order the answer is left open: one resume with some value is enough.
        if (finishFirst) {
            EXPECT_TRUE(*out->finished);
        }
        // The reply goes after the waiter is done, and the loop runs once more in case a callback
        // is still queued.
        reply.reset();
        spinFor(5ms);
    }
}

TEST(ReplyIsCut, ComparesTheBodyWithTheAnnouncedLength)
{
    struct Case {
        const char *name;
        QByteArray contentLength; // none when null
        qint64 received;
        bool cut;
    };
    // Cut means fewer bytes than a readable announced length: 5 of 4096 is cut, 5 of 3 is not.
    const Case cases[] = {
        {"no length announced", QByteArray(), 5, false},
        {"all of it", "4096", 4096, false},
        {"less than announced", "4096", 5, true},
        {"nothing of it", "10", 0, true},
        {"more than announced", "3", 5, false},
        {"a length that is no number", "many", 5, false},
    };
    for (const Case &c : cases) {
        ScriptedReply reply;
        if (!c.contentLength.isNull())
            reply.setRawHeader("Content-Length", c.contentLength);
        EXPECT_EQ(replyIsCut(reply, c.received), c.cut) << c.name;
    }
}
