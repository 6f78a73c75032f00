#pragma once

#include "core/async_mutex.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace dorlemix {

// Concurrent callers share one running operation: the first call starts it,
// every call made while it runs waits for it and receives a copy of the same
// result or the same error. A call after it finished starts a new one.
template <typename T>
class SingleFlight {
public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        std::shared_ptr<Flight> flight = current;
        if (flight) {
            co_await Join{flight.get()};
        } else {
            flight = std::make_shared<Flight>();
            current = flight;
            // The first caller drives the operation; the callable lives in this frame.
            try {
                auto task = operation();
                if constexpr (std::is_void_v<T>) {
                    co_await task;
                    flight->value = true;
                } else {
                    T value = co_await task;
                    flight->value.emplace(std::move(value));
                }
            } catch (...) {
                flight->error = std::current_exception();
            }
            flight->done = true;
            if (current == flight)
                current.reset();
            for (auto h : flight->waiters)
                detail::resumeLater(h);
            flight->waiters.clear();
        }
        if (flight->error)
            std::rethrow_exception(flight->error);
        if constexpr (!std::is_void_v<T>) {
            T copy = *flight->value;
            co_return copy;
        }
    }

    bool isRunning() const { return current != nullptr; }

private:
    struct Flight {
        bool done = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Join {
        Flight *f;
        bool await_ready() const noexcept { return f->done; }
        void await_suspend(std::coroutine_handle<> h) { f->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<Flight> current;
};

} // namespace dorlemix
