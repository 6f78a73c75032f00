#pragma once

#include <QCoroTask>
#include <QObject>

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace dorlemix {

namespace detail {

// Resumes, on the thread it lives in, the coroutines whose background job
// has finished, in the order the jobs finished. The hand-over goes through
// a mutex of our own, so every write a job made is visible to the resumed
// coroutine (and to ThreadSanitizer, which cannot see into Qt's own locks).
class LoopWaker : public QObject {
    Q_OBJECT
public:
    // The waker of the calling thread, created on first use; it lives as
    // long as the application object when that thread is the application's.
    static LoopWaker *forCurrentThread();

    // Thread-safe: queues the handle and makes sure a drain is on its way.
    void wake(std::coroutine_handle<> handle);

    Q_INVOKABLE void drain();

private:
    std::mutex mutex;
    std::deque<std::coroutine_handle<>> ready;
    bool drainPosted = false;
};

} // namespace detail

// Threads that run jobs handed to them, first in first out, off the event
// loop. A coroutine awaits a job's result with `run`; the job's own
// exception reaches it unchanged. One thread makes a strict serial chain
// (the storage thread of the local database); several make a pool for pure
// computations (`workers()`).
class JobThreads {
public:
    explicit JobThreads(int threadCount);
    // Runs what is still queued, then ends the threads. Coroutines still
    // waiting for a job are resumed by their event loop as usual.
    ~JobThreads();
    JobThreads(const JobThreads &) = delete;
    JobThreads &operator=(const JobThreads &) = delete;

    // The pool for pure computations (JSON, merges, record texts): as many
    // threads as the machine has cores, between 2 and 8.
    static JobThreads &workers();

    // Runs the job on one of the threads and resumes the awaiting coroutine
    // on its own event loop with the result or the job's exception. The job
    // is queued during the call.
    template <typename F>
    QCoro::Task<std::invoke_result_t<F>> run(F job)
    {
        // Not a coroutine itself: GCC 12 copies a callable passed by value
        // into a coroutine's frame (a copy of every map or batch it holds),
        // so the callable is moved into the shared hand-over first.
        using R = std::invoke_result_t<F>;
        auto state = std::make_shared<Handoff<R>>();
        state->job = std::move(job);
        return await(this, std::move(state));
    }
    // Runs the job with nobody waiting for it; its exceptions are dropped.
    void post(std::function<void()> job);

    // Runs body(0) ... body(count - 1), spread over the pool's threads and
    // the calling thread, and returns when all have run; the first exception
    // is raised again here. Blocks the caller, so it is for jobs already off
    // the event loop (a job of this pool may call it: the caller works
    // through the items itself and waits only for items others have begun).
    void parallelFor(std::size_t count, const std::function<void(std::size_t)> &body);

    // Blocks until every job queued so far has run. For shutdown and tests.
    void waitForIdle();

    int threadCount() const { return static_cast<int>(threads.size()); }

private:
    template <typename R>
    struct Handoff {
        std::mutex mutex;
        std::function<R()> job;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };

    template <typename R>
    struct Await {
        JobThreads *owner;
        std::shared_ptr<Handoff<R>> state;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            detail::LoopWaker *waker = detail::LoopWaker::forCurrentThread();
            owner->post([state = state, waker, handle]() mutable {
                std::shared_ptr<Handoff<R>> held = std::move(state);
                std::function<R()> job;
                {
                    std::lock_guard lock(held->mutex);
                    job = std::move(held->job);
                }
                std::exception_ptr error;
                try {
                    if constexpr (std::is_void_v<R>) {
                        job();
                        std::lock_guard lock(held->mutex);
                        held->value = true;
                    } else {
                        R value = job();
                        std::lock_guard lock(held->mutex);
                        held->value.emplace(std::move(value));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                if (error) {
                    std::lock_guard lock(held->mutex);
                    held->error = std::move(error);
                }
                // The job's captures (large maps among them) go here, on this
                // thread, not on the event loop. Nothing of the hand-over is
                // touched here once the awaiting coroutine may run.
                job = nullptr;
                held.reset();
                waker->wake(handle);
            });
        }
        void await_resume() const noexcept {}
    };

    template <typename R>
    static QCoro::Task<R> await(JobThreads *owner, std::shared_ptr<Handoff<R>> state)
    {
        Await<R> waiting{owner, state};
        co_await waiting;
        std::lock_guard lock(state->mutex);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<R>) {
            R value = std::move(*state->value);
            co_return value;
        }
    }

    void loop(std::size_t self);

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    int busy = 0;
    bool stopping = false;
    // Each thread sleeps on its own signal; a new job wakes the thread that
    // went idle last, whose caches and allocator arena are the warmest.
    struct Sleeper {
        std::condition_variable wake;
        bool signalled = false;
    };
    std::vector<std::unique_ptr<Sleeper>> sleepers;
    std::vector<std::size_t> idleThreads;
    std::vector<std::thread> threads;
};

} // namespace dorlemix
