#pragma once

#include <chrono>

namespace dorlemix {

// Every "now" of the application comes from a Clock handed to it, so tests
// can pin time (operation ids, local timestamps, token expiry) exactly.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The process-wide wall clock.
    static const Clock &system();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

} // namespace dorlemix
