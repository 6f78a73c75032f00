/*
 * Checks the text form of time points in local time and its parsing, in a zone pinned three hours
 * ahead of UTC so the expected strings do not depend on the machine. Formatting, parsing and the
 * clock-based shortcut are compared against one fixed instant, the UTC start of 2026.
 */
#include "core/timestamps.h"

#include "support/fake_clock.h"

#include "support/pinned_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace dorlemix;
using namespace std::chrono;

namespace {

class LocalZone : public test::PinnedMoscowZone {};

const Clock::TimePoint newYearUtc = Clock::TimePoint(seconds(1'767'225'600)); // 2026-01-01T00:00:00Z

} // namespace

TEST_F(LocalZone, FormatsLocalTimeWithMicrosecondsOnlyWhenNotZero)
{
    EXPECT_EQ(formatLocalTimestamp(newYearUtc), QStringLiteral("2026-01-01T03:00:00.000"));
    EXPECT_EQ(formatLocalTimestamp(newYearUtc + milliseconds(250)), QStringLiteral("2026-01-01T03:00:00.250"));
    // 250'017 microseconds need six digits; 250 whole milliseconds need three.
    EXPECT_EQ(formatLocalTimestamp(newYearUtc + microseconds(250'017)), QStringLiteral("2026-01-01T03:00:00.250017"));
    EXPECT_EQ(formatLocalTimestamp(newYearUtc + microseconds(7)), QStringLiteral("2026-01-01T03:00:00.000007"));
    // 21 hours after UTC midnight is local midnight of the next day, so the date turns as well.
    test::FakeClock clock(newYearUtc + hours(21) + microseconds(1));
    EXPECT_EQ(localTimestampNow(clock), QStringLiteral("2026-01-02T00:00:00.000001"));
}

TEST_F(LocalZone, ParsesWhatItWritesAndZonedTexts)
{
    for (auto t : {newYearUtc, newYearUtc + microseconds(250'017), newYearUtc + milliseconds(999)}) {
        const auto back = parseTimestamp(formatLocalTimestamp(t));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, t);
    }
    EXPECT_EQ(parseTimestamp(QStringLiteral("2026-01-01T00:00:00Z")), newYearUtc);
    EXPECT_EQ(parseTimestamp(QStringLiteral("2026-01-01 05:00:00+05:00")), newYearUtc);
    EXPECT_EQ(parseTimestamp(QStringLiteral("2026-01-01T03:00")), newYearUtc);
    // The seventh digit is dropped, not rounded: .1234567 gives 123456 microseconds, not 123457.
    EXPECT_EQ(parseTimestamp(QStringLiteral("2026-01-01T00:00:00.1234567Z")), newYearUtc + microseconds(123'456));
    // A bare date means local midnight, which is 21:00 UTC of the day before.
    EXPECT_EQ(parseTimestamp(QStringLiteral("2026-01-01")), newYearUtc - hours(3));
}

TEST_F(LocalZone, RejectsMalformedTexts)
{
    for (const char *bad : {"", "2026", "2026-13-01", "2026-02-30", "2026-01-01T25:00", "2026-01-01T03:00:00.",
                            "2026-01-01T03:00:00 junk", "01.01.2026"})
        EXPECT_FALSE(parseTimestamp(QString::fromUtf8(bad)).has_value()) << bad;
}
