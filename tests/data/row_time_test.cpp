/*
 * Checks how timestamp text becomes an instant in microseconds, how a row's time is chosen from
 * its fields, and how an instant is written back as text. The first table runs each text through
 * both RowTimeParser and parseTimestamp and holds them to one expected value. Texts without an
 * offset mean local time, so those tests run in a pinned time zone. Later tests cover the order of
 * updated_at and created_at and the two written forms.
 */
#include "data/local/row_time.h"

#include "core/timestamps.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>
#include "support/pinned_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace dorlemix;

namespace {

// QDateTime counts in milliseconds, so microseconds are added after the conversion. They may
// exceed 999: 7000 adds seven milliseconds.
qint64 utcMicros(int y, int mo, int d, int h, int mi, int s, int us = 0)
{
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return t.toMSecsSinceEpoch() * 1000 + us;
}

QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

// Pins the local zone at three hours ahead of UTC. The table depends on it: 13:00 without an
// offset has to equal 10:00Z on every machine.
class OneTimestampGrammar : public test::PinnedMoscowZone {};

// The outbox, the collection index and the pull merge read timestamps
// through two entry points; both must read every text alike, or the same
// rows are ordered differently in different places.
TEST_F(OneTimestampGrammar, BothReadersAgreeOnEveryText)
{
    // One hour in microseconds. A bare date means local midnight, so 2024-05-01 is 21:00 UTC of
    // the day before, 13 hours before t10.
    constexpr qint64 H = 3600LL * 1000000;
    const qint64 t10 = utcMicros(2024, 5, 1, 10, 0, 0);
    struct Case {
        const char *text;
        std::optional<qint64> expected; // UTC micros; none: unreadable
    };
    // Accepted forms come first. An offset is taken off to reach UTC, so 07:30 at -0230 is 10:00.
    // Digits past the sixth of a fraction are cut, not rounded: .1234567 gives 123456. The rest
    // must be refused outright: impossible dates such as 30 February, hour 24, second 60,
    // unfinished parts, and text after the zone.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", t10},
        {"2024-05-01 10:00:00Z", t10},
        {"2024-05-01t10:00:00z", t10},
        {"  2024-05-01T10:00:00Z\n", t10},
        {"2024-05-01T10:00:00.123456Z", t10 + 123456},
        {"2024-05-01T10:00:00.1234567Z", t10 + 123456},
        {"2024-05-01T10:00:00,5Z", t10 + 500000},
        {"2024-05-01T13:00:00+03:00", t10},
        {"2024-05-01T13:00:00 +03:00", t10},
        {"2024-05-01T07:30:00-0230", t10},
        {"2024-05-01T10:00:00+00", t10},
        {"20240501T100000Z", t10},
        {"+002024-05-01T10:00:00Z", t10},
        {"2024-05-01T10:00Z", t10},
        {"2024-05-01T10Z", t10},
        {"2024-05-01T13:00:00", t10},
        {"2024-05-01T13", t10},
        {"2024-05-01T1300", t10},
        {"2024-05-01 13:00:00.250", t10 + 250000},
        {"2024-05-01", t10 - 13 * H},
        {"2024-02-29T00:00:00Z", utcMicros(2024, 2, 29, 0, 0, 0)},
        {"1969-12-31T23:59:59Z", -1000000},
        // The instants a Clock::TimePoint holds end in 1677 and in 2262.
        {"1677-09-22T00:00:00Z", utcMicros(1677, 9, 22, 0, 0, 0)},
        {"2262-04-11T23:47:16Z", utcMicros(2262, 4, 11, 23, 47, 16)},
        {"1677-09-21T00:00:00Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"+999999-01-01T00:00:00Z", std::nullopt},
        {"-999999-01-01T00:00:00Z", std::nullopt},
        {"1600-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-05-00", std::nullopt},
        {"2024-05-01T24:00", std::nullopt},
        {"2024-05-01T10:60", std::nullopt},
        {"2024-05-01T10:00:60", std::nullopt},
        {"2024-05-01T10:", std::nullopt},
        {"2024-05-01T10:00:00+02:", std::nullopt},
        {"2024-05-01T10:00:00+24:00", std::nullopt},
        {"2024-05-01T10:00:00+3", std::nullopt},
        {"2024-05-01T10:00:00.", std::nullopt},
        {"2024-05-01T10:00:00 GMT", std::nullopt},
        {"2024-05-01T10:00:00Z junk", std::nullopt},
        {"2024-05-01T", std::nullopt},
        {"2024-05-01Z", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"2024/05/01", std::nullopt},
        {"01.01.2026", std::nullopt},
        {"12345", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        // A new parser for each text, so no result can depend on the texts read before it.
        RowTimeParser parser;
        const std::optional<RowInstant> row = parser.parse(text);
        const std::optional<Clock::TimePoint> stamp = parseTimestamp(text);
        // Both readers must agree on whether the text is readable before either value is used.
        // These checks end the whole test on a mismatch, so the values below are not read from an
        // empty result.
        ASSERT_EQ(row.has_value(), c.expected.has_value());
        ASSERT_EQ(stamp.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(row->micros, *c.expected);
            // The two readers return different types, so the time point is brought to microseconds
            // before it is compared.
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(stamp->time_since_epoch()).count(),
                      *c.expected);
        }
    }
}

// A time out of range counts as unreadable, and the row gets 0. In the first row created_at is
// fine, yet it is not used, because updated_at is present.
TEST_F(OneTimestampGrammar, ARowTimeBeyondTheRangeCountsAsNoTime)
{
    RowTimeParser p;
    EXPECT_EQ(p.rowMicros(obj(R"({"updated_at":"+999999-01-01T00:00:00Z","created_at":"2024-05-01T09:00:00Z"})")), 0);
    EXPECT_EQ(p.rowMicros(obj(R"({"created_at":"-999999-12-31T23:59:59-23:59"})")), 0);
}

// A null updated_at counts as absent and lets created_at decide, giving t9. A text that cannot be
// read is present all the same and gives 0.
TEST(RowTimeParser, RowTimePrefersUpdatedAtAndFallsBackToTheEpoch)
{
    RowTimeParser p;
    const qint64 t10 = utcMicros(2024, 5, 1, 10, 0, 0);
    const qint64 t9 = utcMicros(2024, 5, 1, 9, 0, 0);
    EXPECT_EQ(p.rowMicros(obj(R"({"updated_at":"2024-05-01T10:00:00Z","created_at":"2024-05-01T09:00:00Z"})")), t10);
    EXPECT_EQ(p.rowMicros(obj(R"({"updated_at":null,"created_at":"2024-05-01T09:00:00Z"})")), t9);
    EXPECT_EQ(p.rowMicros(obj(R"({"created_at":"2024-05-01T09:00:00Z"})")), t9);
    // An unreadable "updated_at" does not fall back to "created_at".
    EXPECT_EQ(p.rowMicros(obj(R"({"updated_at":"soon","created_at":"2024-05-01T09:00:00Z"})")), 0);
    // A row with neither field also gets 0, so it sorts as if dated at the start of 1970.
    EXPECT_EQ(p.rowMicros(obj(R"({"id":1})")), 0);
}

// Text without an offset stays local and is written without a suffix, while text with one is
// turned to UTC and ends in Z: 13:00:00.5 at +03:00 becomes 10:00:00.500Z. The fraction has three
// digits, or six when there are microseconds below the millisecond.
TEST(RowInstantText, WritesLocalAndUtcForms)
{
    RowTimeParser p;
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01T10:00:00")), QStringLiteral("2024-05-01T10:00:00.000"));
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01 10:00:00.123456")), QStringLiteral("2024-05-01T10:00:00.123456"));
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01T13:00:00.5+03:00")), QStringLiteral("2024-05-01T10:00:00.500Z"));
    // The extra 7000 microseconds make a fraction of .007, which shows that leading zeros are
    // kept.
    const qint64 now = utcMicros(2024, 5, 1, 10, 0, 0, 7000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(now / 1000, Qt::LocalTime);
    // The zone is not pinned in this test, so the expected text is worked out with Qt's local time
    // and holds wherever it runs.
    EXPECT_EQ(formatRowInstant(RowInstant::localFromUtcMicros(now)), local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
}
