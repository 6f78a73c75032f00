#include "core/job_threads.h"

#include "support/sync_wait.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace dorlemix;
using dorlemix::test::syncWait;

namespace {

QCoro::Task<void> awaitAll(std::vector<QCoro::Task<int>> tasks, std::vector<int> *results)
{
    for (auto &task : tasks)
        results->push_back(co_await task);
}

// A free coroutine: its parameters live in its own frame.
QCoro::Task<int> runAndCheckThread(JobThreads &chain, std::vector<int> *ran, int i, QThread *caller)
{
    auto task = chain.run([ran, i] {
        ran->push_back(i);
        return i;
    });
    const int value = co_await task;
    EXPECT_EQ(QThread::currentThread(), caller);
    co_return value;
}

class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

TEST(JobThreads, OneThreadRunsJobsInTheOrderTheyCameAndResumesOnTheCallersLoop)
{
    JobThreads chain(1);
    std::vector<int> ran; // touched only by the chain's thread until the end
    std::vector<QCoro::Task<int>> tasks;
    QThread *const caller = QThread::currentThread();
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(runAndCheckThread(chain, &ran, i, caller));
        EXPECT_FALSE(tasks.back().isReady()); // never finished before the loop turns
    }
    std::vector<int> results;
    syncWait(awaitAll(std::move(tasks), &results));
    chain.waitForIdle();
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ran[size_t(i)], i);
        EXPECT_EQ(results[size_t(i)], i);
    }
}

TEST(JobThreads, AJobsOwnExceptionReachesTheCallerUnchanged)
{
    JobThreads pool(3);
    auto failing = pool.run([]() -> int { throw JobFailure("no disk"); });
    try {
        syncWait(std::move(failing));
        FAIL() << "no exception";
    } catch (const JobFailure &e) {
        EXPECT_STREQ(e.what(), "no disk");
    }
    // The pool goes on after a failure; a void job works too.
    std::atomic<int> count = 0;
    auto counting = pool.run([&count] { ++count; });
    syncWait(std::move(counting));
    EXPECT_EQ(count.load(), 1);
}

TEST(JobThreads, PostedJobsRunAndQueuedOnesFinishBeforeTheThreadsEnd)
{
    std::atomic<int> count = 0;
    {
        JobThreads pool(2);
        for (int i = 0; i < 100; ++i)
            pool.post([&count] {
                if (count.fetch_add(1) == 3)
                    throw JobFailure("a posted job's failure stays with it");
            });
    }
    EXPECT_EQ(count.load(), 100);
}

TEST(JobThreads, AParallelLoopRunsEveryItemOnceAlsoFromInsideAJobOfThePool)
{
    JobThreads pool(3);
    // From a job of the pool itself, with more items than threads: the
    // caller works too, so it never waits for a thread that is busy waiting.
    auto outer = pool.run([&pool] {
        std::vector<std::atomic<int>> seen(1000);
        pool.parallelFor(seen.size(), [&seen](std::size_t i) { seen[i].fetch_add(1); });
        for (const auto &count : seen)
            if (count.load() != 1)
                return false;
        return true;
    });
    EXPECT_TRUE(syncWait(std::move(outer)));
    // The first failure comes back to the caller once every item has run.
    std::atomic<int> ran = 0;
    EXPECT_THROW(pool.parallelFor(50,
                                  [&ran](std::size_t i) {
                                      ++ran;
                                      if (i % 10 == 3)
                                          throw JobFailure("bad item");
                                  }),
                 JobFailure);
    EXPECT_EQ(ran.load(), 50);
    pool.parallelFor(0, [](std::size_t) { FAIL(); });
}
