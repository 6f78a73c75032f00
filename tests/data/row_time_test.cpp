#include "data/local/row_time.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace dorlemix;

namespace {

qint64 utcMicros(int y, int mo, int d, int h, int mi, int s, int us = 0)
{
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return t.toMSecsSinceEpoch() * 1000 + us;
}

qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int us = 0)
{
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return t.toMSecsSinceEpoch() * 1000 + us;
}

QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

TEST(RowTimeParser, ReadsTheFormsRowsCarry)
{
    struct Case {
        const char *text;
        qint64 expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01 10:00:00Z", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00.123456Z", utcMicros(2024, 5, 1, 10, 0, 0, 123456)},
        {"2024-05-01T10:00:00.1234567Z", utcMicros(2024, 5, 1, 10, 0, 0, 123456)},
        {"2024-05-01T10:00:00,5Z", utcMicros(2024, 5, 1, 10, 0, 0, 500000)},
        {"2024-05-01T13:00:00+03:00", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T07:30:00-0230", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"20240501T100000Z", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00Z", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10Z", utcMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00", localMicros(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01 10:00:00.250", localMicros(2024, 5, 1, 10, 0, 0, 250000)},
        {"2024-05-01", localMicros(2024, 5, 1, 0, 0, 0)},
        {"2024-01-15T23:59:59", localMicros(2024, 1, 15, 23, 59, 59)},
        {"1969-12-31T23:59:59Z", -1000000},
    };
    for (const Case &c : cases) {
        RowTimeParser parser;
        const auto got = parser.parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->micros, c.expected) << c.text;
    }
}

TEST(RowTimeParser, RefusesWhatIsNoTime)
{
    for (const char *text : {"", "yesterday", "2024-5-1", "2024-05-01T", "2024-05-01T10:00:00 GMT", "2024/05/01",
                             "2024-05-01T10:00:00.", "12345", "2024-05-01T10:00:00+3"}) {
        RowTimeParser parser;
        EXPECT_FALSE(parser.parse(QString::fromLatin1(text)).has_value()) << text;
    }
}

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
    EXPECT_EQ(p.rowMicros(obj(R"({"id":1})")), 0);
}

TEST(RowInstantText, WritesLocalAndUtcForms)
{
    RowTimeParser p;
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01T10:00:00")), QStringLiteral("2024-05-01T10:00:00.000"));
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01 10:00:00.123456")), QStringLiteral("2024-05-01T10:00:00.123456"));
    EXPECT_EQ(formatRowInstant(*p.parse(u"2024-05-01T13:00:00.5+03:00")), QStringLiteral("2024-05-01T10:00:00.500Z"));
    const qint64 now = utcMicros(2024, 5, 1, 10, 0, 0, 7000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(now / 1000, Qt::LocalTime);
    EXPECT_EQ(formatRowInstant(RowInstant::localFromUtcMicros(now)), local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
}
