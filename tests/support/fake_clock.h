#pragma once

#include "core/clock.h"

namespace dorlemix::test {

// A clock that stands still until a test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1'767'225'600))) // 2026-01-01T00:00:00Z
        : current(start) {}

    TimePoint now() const override { return current; }
    void set(TimePoint t) { current = t; }
    template <typename Rep, typename Period>
    void advance(std::chrono::duration<Rep, Period> d) { current += std::chrono::duration_cast<TimePoint::duration>(d); }

private:
    TimePoint current;
};

// Another party's clock that keeps a fixed distance from a given one: the
// platform's clock while the device's runs ahead of it or behind it.
class SkewedClock final : public Clock {
public:
    explicit SkewedClock(const Clock &base) : base(base) {}

    TimePoint now() const override { return base.now() + skew; }
    // Positive: this clock is ahead of the base.
    TimePoint::duration skew{0};

private:
    const Clock &base;
};

} // namespace dorlemix::test
