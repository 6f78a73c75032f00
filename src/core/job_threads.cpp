#include "core/job_threads.h"

#include <QMetaObject>

#include <algorithm>

namespace dorlemix {

namespace detail {

LoopWaker *LoopWaker::forCurrentThread()
{
    // Wakers are never destroyed: a job may finish while its thread's event
    // loop is shutting down, and must still find one to post to. Kept in a
    // list so leak checkers see them as reachable.
    thread_local LoopWaker *waker = nullptr;
    if (!waker) {
        static std::mutex registryMutex;
        static std::vector<LoopWaker *> registry;
        waker = new LoopWaker;
        std::lock_guard lock(registryMutex);
        registry.push_back(waker);
    }
    return waker;
}

void LoopWaker::wake(std::coroutine_handle<> handle)
{
    bool post = false;
    {
        std::lock_guard lock(mutex);
        ready.push_back(handle);
        if (!drainPosted) {
            drainPosted = true;
            post = true;
        }
    }
    // By name: nothing of ours travels inside Qt's event, only the wake-up.
    if (post)
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void LoopWaker::drain()
{
    for (;;) {
        std::coroutine_handle<> handle;
        {
            std::lock_guard lock(mutex);
            if (ready.empty()) {
                drainPosted = false;
                return;
            }
            handle = ready.front();
            ready.pop_front();
        }
        handle.resume();
    }
}

} // namespace detail

JobThreads::JobThreads(int threadCount)
{
    const int n = std::max(1, threadCount);
    threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        sleepers.push_back(std::make_unique<Sleeper>());
    for (int i = 0; i < n; ++i)
        threads.emplace_back([this, i] { loop(static_cast<std::size_t>(i)); });
}

JobThreads::~JobThreads()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto &sleeper : sleepers) {
            sleeper->signalled = true;
            sleeper->wake.notify_one();
        }
    }
    for (std::thread &t : threads)
        t.join();
}

JobThreads &JobThreads::workers()
{
    static JobThreads pool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8));
    return pool;
}

void JobThreads::post(std::function<void()> job)
{
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    if (!idleThreads.empty()) {
        Sleeper &sleeper = *sleepers[idleThreads.back()];
        idleThreads.pop_back();
        sleeper.signalled = true;
        sleeper.wake.notify_one();
    }
}

void JobThreads::parallelFor(std::size_t count, const std::function<void(std::size_t)> &body)
{
    if (count == 0)
        return;
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0;
        std::size_t done = 0;
        std::size_t count = 0;
        std::exception_ptr error;
        const std::function<void(std::size_t)> *body = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->body = &body;
    // Takes items until none is left. A helper that starts after the caller
    // has finished finds nothing to take and never touches `body`.
    const auto work = [](Shared &s) {
        for (;;) {
            std::size_t item;
            {
                std::lock_guard lock(s.mutex);
                if (s.next >= s.count)
                    return;
                item = s.next++;
            }
            std::exception_ptr error;
            try {
                (*s.body)(item);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(s.mutex);
            if (error && !s.error)
                s.error = error;
            if (++s.done == s.count)
                s.finished.notify_all();
        }
    };
    const std::size_t helpers = std::min(count - 1, threads.size());
    for (std::size_t i = 0; i < helpers; ++i)
        post([shared, work] { work(*shared); });
    work(*shared);
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == shared->count; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

void JobThreads::waitForIdle()
{
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && busy == 0; });
}

void JobThreads::loop(std::size_t self)
{
    Sleeper &sleeper = *sleepers[self];
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            while (queue.empty() && !stopping) {
                idleThreads.push_back(self);
                sleeper.signalled = false;
                sleeper.wake.wait(lock, [&sleeper] { return sleeper.signalled; });
                // Woken by a job (already off the idle list) or by the end;
                // a job another thread took first leaves the queue empty.
            }
            if (queue.empty())
                return; // stopping, and nothing left to run
            job = std::move(queue.front());
            queue.pop_front();
            ++busy;
        }
        try {
            job();
        } catch (...) {
            // A posted job has nobody to tell.
        }
        job = nullptr;
        {
            std::lock_guard lock(mutex);
            --busy;
            if (queue.empty() && busy == 0)
                idle.notify_all();
        }
    }
}

} // namespace dorlemix
