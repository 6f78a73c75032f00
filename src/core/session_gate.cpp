#include "core/session_gate.h"

#include <QTimer>

#include <coroutine>
#include <vector>

namespace dorlemix {

namespace detail {

struct SessionGateState {
    SessionGate::Ticket epoch = 1;
    int writers = 0;
    std::vector<std::coroutine_handle<>> drainWaiters;

    void release()
    {
        if (--writers > 0)
            return;
        auto waiters = std::move(drainWaiters);
        drainWaiters.clear();
        // Resumed from the event loop, never from inside the destructor of
        // the lease (which may run while a coroutine unwinds).
        for (auto h : waiters)
            QTimer::singleShot(0, [h] { h.resume(); });
    }
};

} // namespace detail

namespace {

struct Drained {
    detail::SessionGateState *s;
    bool await_ready() const noexcept { return s->writers == 0; }
    void await_suspend(std::coroutine_handle<> h) { s->drainWaiters.push_back(h); }
    void await_resume() const noexcept {}
};

} // namespace

SessionGate::Lease::~Lease()
{
    if (gate)
        gate->release();
}

SessionGate::SessionGate()
    : state(std::make_shared<detail::SessionGateState>())
{
}

SessionGate::Ticket SessionGate::ticket() const { return state->epoch; }

bool SessionGate::isCurrent(Ticket ticket) const { return ticket == state->epoch; }

std::optional<SessionGate::Lease> SessionGate::beginWrite(Ticket ticket)
{
    if (ticket != state->epoch)
        return std::nullopt;
    ++state->writers;
    return Lease(state);
}

QCoro::Task<void> SessionGate::endSession()
{
    std::shared_ptr<detail::SessionGateState> s = state;
    ++s->epoch;
    // Writes of the new session may start while older ones drain; waiting
    // for all of them is simpler and only ever a short local write.
    while (s->writers > 0)
        co_await Drained{s.get()};
}

int SessionGate::activeWrites() const { return state->writers; }

} // namespace dorlemix
