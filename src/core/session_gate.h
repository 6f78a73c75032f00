#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>

namespace dorlemix {

namespace detail {
struct SessionGateState;
}

// Keeps the writes of a signed-out session away from the device. Work that
// waits for the server takes a ticket first; when the reply is in, it asks
// for a write lease with that ticket, which is refused once the session has
// ended. Ending a session (sign-out, a sign-in that purges) refuses every
// older ticket from then on and waits for the writes already under way, so
// the purge that follows is never overtaken by a late reply.
class SessionGate {
public:
    using Ticket = unsigned long long;

    // Held for the whole of a write; the session cannot end meanwhile.
    class Lease {
    public:
        Lease(Lease &&other) noexcept : gate(std::move(other.gate)) {}
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

    private:
        friend class SessionGate;
        explicit Lease(std::shared_ptr<detail::SessionGateState> s) : gate(std::move(s)) {}
        std::shared_ptr<detail::SessionGateState> gate;
    };

    SessionGate();
    SessionGate(const SessionGate &) = delete;
    SessionGate &operator=(const SessionGate &) = delete;

    Ticket ticket() const;
    bool isCurrent(Ticket ticket) const;

    // A lease for writing on behalf of the ticket's session; none when that
    // session has ended.
    std::optional<Lease> beginWrite(Ticket ticket);

    // Refuses every ticket taken so far and completes once no lease is held
    // any more.
    QCoro::Task<void> endSession();

    int activeWrites() const;

private:
    std::shared_ptr<detail::SessionGateState> state;
};

} // namespace dorlemix
