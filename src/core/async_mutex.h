#pragma once

#include <QCoroTask>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

namespace dorlemix {

namespace detail {

// Resumes a suspended coroutine from the event loop, never from inside the
// code that released it (that may be a destructor during unwinding).
inline void resumeLater(std::coroutine_handle<> handle)
{
    QTimer::singleShot(0, [handle] { handle.resume(); });
}

} // namespace detail

// An exclusive first-in-first-out chain for coroutines: a job starts only
// after every job that entered before it has finished, and holds the chain
// for its whole run. A failed job releases the chain like a successful one;
// its error goes to its own caller only.
class AsyncMutex {
public:
    AsyncMutex() : state(std::make_shared<State>()) {}
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // Runs job() once the chain is free. The callable is kept by value in
    // this coroutine's frame for as long as the job runs.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        std::shared_ptr<State> s = state;
        co_await Acquire{s.get()};
        Release release{s};
        auto task = job();
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T result = co_await task;
            co_return result;
        }
    }

    // True while a job holds the chain.
    bool isLocked() const { return state->locked; }
    // Jobs waiting for the chain (the running one not counted).
    std::size_t waiting() const { return state->waiters.size(); }

private:
    struct State {
        bool locked = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

    struct Acquire {
        State *s;
        bool await_ready() const noexcept
        {
            if (s->locked)
                return false;
            s->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    // Hands the chain to the next waiter, which keeps it locked.
    struct Release {
        std::shared_ptr<State> s;
        explicit Release(std::shared_ptr<State> st) : s(std::move(st)) {}
        Release(const Release &) = delete;
        Release &operator=(const Release &) = delete;
        ~Release()
        {
            if (s->waiters.empty()) {
                s->locked = false;
                return;
            }
            auto next = s->waiters.front();
            s->waiters.pop_front();
            detail::resumeLater(next);
        }
    };

    std::shared_ptr<State> state;
};

} // namespace dorlemix
