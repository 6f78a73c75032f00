/*
 * Checks that syncWait turns a coroutine into a blocking call: it returns the value, rethrows the
 * exception or gives up after a time limit. The helper tasks suspend on a timer, so they can
 * finish only while the wait keeps the event loop running; one finishes at once to cover a task
 * that never suspends.
 */
#include "support/sync_wait.h"

#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using dorlemix::test::syncWait;
using dorlemix::test::SyncWaitTimeout;

namespace {

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return value;
}

QCoro::Task<void> failAfter(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    throw std::runtime_error("boom");
}

QCoro::Task<int> immediate() { co_return 7; }

} // namespace

TEST(SyncWait, ReturnsTheValueOfASuspendedAndOfAnImmediateTask)
{
    EXPECT_EQ(syncWait(valueAfter(10ms, 42)), 42);
    EXPECT_EQ(syncWait(immediate()), 7);
}

TEST(SyncWait, RethrowsTheTaskException)
{
    // The inner catch checks the message, then rethrows so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                syncWait(failAfter(5ms));
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
}

TEST(SyncWait, TimesOutAndTheAbandonedTaskFinishesHarmlessly)
{
    // The task needs 300 ms and the wait allows 20.
    EXPECT_THROW(syncWait(valueAfter(300ms, 1), 20ms), SyncWaitTimeout);
    // Let the abandoned task resume: it must not touch the finished wait.
    dorlemix::test::spinFor(400ms);
}
