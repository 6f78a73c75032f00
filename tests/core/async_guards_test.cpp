/*
 * Checks two coroutine guards under overlapping calls: AsyncMutex queues jobs and runs them one by
 * one, while SingleFlight lets callers that arrive during a run share its outcome. The tests
 * create all overlapping tasks first and wait for them afterwards, since waiting inside the loop
 * would remove the overlap. Jobs that throw are included, because an error must reach its caller
 * and still leave the guard usable.
 */
#include "core/async_mutex.h"
#include "core/single_flight.h"

#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <stdexcept>
#include <string>
#include <vector>

using namespace dorlemix;
using namespace std::chrono_literals;
using dorlemix::test::syncWait;

namespace {

// Takes the vector by value, so the coroutine owns the tasks while it is suspended. Errors are
// swallowed so that one failed job does not end the wait for the rest.
QCoro::Task<void> waitAll(std::vector<QCoro::Task<void>> tasks)
{
    for (auto &t : tasks) {
        try {
            co_await t;
        } catch (...) {
        }
    }
}

} // namespace

TEST(AsyncMutex, RunsJobsOneAtATimeInEntryOrderAndAFailureBlocksNothing)
{
    AsyncMutex mutex;
    std::vector<std::string> log;
    auto step = [&](std::string name, std::chrono::milliseconds work, bool fail) {
        // The captures live in the lambda object, not in the coroutine frame, so the mutex has to
        // keep the job alive until it has finished.
        return [&log, name, work, fail]() -> QCoro::Task<void> {
            log.push_back("start " + name);
            co_await QCoro::sleepFor(work);
            log.push_back("end " + name);
            if (fail)
                throw std::runtime_error(name + " failed");
        };
    };
    // The first job sleeps longest: a chain that did not wait would finish it last.
    auto first = mutex.run<void>(step("a", 40ms, false));
    auto second = mutex.run<void>(step("b", 5ms, true));
    auto third = mutex.run<void>(step("c", 1ms, false));
    EXPECT_TRUE(mutex.isLocked());
    // Job a holds the lock while b and c queue, which gives 2.
    EXPECT_EQ(mutex.waiting(), 2u);

    // Waiting for b first also carries a through, as b cannot start earlier. The error of b
    // reaches only its own caller, and c still runs.
    EXPECT_THROW(syncWait(std::move(second)), std::runtime_error);
    syncWait(std::move(third));
    syncWait(std::move(first));
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
    EXPECT_FALSE(mutex.isLocked());

    // A free chain starts the job at once.
    bool ran = false;
    auto later = mutex.run<int>([&ran]() -> QCoro::Task<int> {
        ran = true;
        co_return 7;
    });
    // Read before anything waits on the task, so the job must have started inside run() itself.
    EXPECT_TRUE(ran);
    EXPECT_EQ(syncWait(std::move(later)), 7);
}

TEST(AsyncMutex, ManyOverlappingJobsNeverInterleave)
{
    AsyncMutex mutex;
    // Goes above 1 only if a second job enters while another is asleep; maxInside keeps the
    // highest value seen.
    int inside = 0;
    int maxInside = 0;
    std::vector<int> order;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 20; ++i) {
        // The index is captured by value, because a queued job runs after the loop has moved on.
        tasks.push_back(mutex.run<void>([&, i]() -> QCoro::Task<void> {
            ++inside;
            maxInside = std::max(maxInside, inside);
            // Sleeps of 0, 1 and 2 ms in turn would let later jobs overtake earlier ones if the
            // lock did not hold them.
            co_await QCoro::sleepFor(std::chrono::milliseconds(i % 3));
            order.push_back(i);
            --inside;
            // Jobs 0, 4, 8, 12 and 16 throw after recording themselves, so order still reaches 20
            // entries.
            if (i % 4 == 0)
                throw std::runtime_error("step failed");
        }));
    }
    syncWait(waitAll(std::move(tasks)));
    EXPECT_EQ(maxInside, 1);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsResult)
{
    SingleFlight<QString> flight;
    int started = 0;
    auto operation = [&started]() -> QCoro::Task<QString> {
        ++started;
        co_await QCoro::sleepFor(20ms);
        // The run number is part of the result: five callers with "token-1" shared one run, and
        // "token-2" proves a new one.
        co_return QStringLiteral("token-%1").arg(started);
    };
    std::vector<QCoro::Task<QString>> callers;
    for (int i = 0; i < 5; ++i)
        callers.push_back(flight.run(operation));
    EXPECT_TRUE(flight.isRunning());
    for (auto &c : callers)
        EXPECT_EQ(syncWait(std::move(c)), QStringLiteral("token-1"));
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(flight.isRunning());

    // Once it has finished, the next call starts a new run.
    EXPECT_EQ(syncWait(flight.run(operation)), QStringLiteral("token-2"));
}

TEST(SingleFlight, ConcurrentCallersShareTheSameError)
{
    SingleFlight<int> flight;
    int started = 0;
    auto operation = [&started]() -> QCoro::Task<int> {
        ++started;
        co_await QCoro::sleepFor(10ms);
        throw std::runtime_error("refresh refused");
    };
    std::vector<QCoro::Task<int>> callers;
    for (int i = 0; i < 5; ++i)
        callers.push_back(flight.run(operation));
    for (auto &c : callers) {
        // The shared error has to be raised for each of the five callers, not just for the one
        // that started the run.
        try {
            syncWait(std::move(c));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "refresh refused");
        }
    }
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(flight.isRunning());
}
