/*
 * Turns row timestamps into microsecond counts and back into text. Parsing goes through the shared
 * timestamp grammar and then needs an offset to find the moment: the one in the text, or a local
 * one cached by wall-clock hour. Formatting takes the wall-clock microseconds apart with integer
 * arithmetic and asks for no zone. Both directions use floor division, so times before 1970 land
 * in the right hour and day.
 */
#include "data/local/row_time.h"

#include "core/json_values.h"
#include "core/timestamps.h"

#include <QDateTime>

namespace dorlemix {

namespace {

constexpr qint64 MicrosPerSecond = 1000000;
constexpr qint64 MicrosPerHour = 3600 * MicrosPerSecond;
constexpr qint64 MicrosPerDay = 24 * MicrosPerHour;

// Rounds towards minus infinity, where C++ division rounds towards zero: floorDiv(-1, 1000) is -1,
// not 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Counts in 400-year eras of 146097 days, with years that start on 1 March so that the leap day
// comes last. Day 0 becomes 719468: era 4, year 369 of it, day 306 of that year, which is 1
// January. The last step moves January and February into the next year, so 1969 becomes 1970.
void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

} // namespace

RowInstant RowInstant::localFromUtcMicros(qint64 micros)
{
    const qint64 ms = floorDiv(micros, 1000);
    const int offsetSeconds = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
    return RowInstant{micros, micros + offsetSeconds * MicrosPerSecond, false};
}

std::optional<RowInstant> RowTimeParser::parse(QStringView text)
{
    const std::optional<TimestampText> fields = readTimestampText(text);
    if (!fields)
        return std::nullopt;
    const bool utc = fields->offsetMicros.has_value();
    const qint64 offset = utc ? *fields->offsetMicros : localOffsetMicros(fields->wallMicros);
    const std::optional<qint64> instant = timestampInstantMicros(*fields, offset);
    if (!instant)
        return std::nullopt;
    // A text with an explicit offset gives up its own wall clock and is kept as UTC, so
    // "10:00+03:00" is written back as 07:00 with a Z.
    if (utc)
        return RowInstant{*instant, *instant, true};
    return RowInstant{*instant, fields->wallMicros, false};
}

qint64 RowTimeParser::localOffsetMicros(qint64 wallMicros)
{
    // Times within one wall-clock hour share the offset found for the first of them.
    const qint64 hourKey = floorDiv(wallMicros, MicrosPerHour);
    const auto found = offsetByWallHour.constFind(hourKey);
    if (found != offsetByWallHour.cend())
        return *found;
    const qint64 offset = localUtcOffsetMicros(wallMicros);
    offsetByWallHour.insert(hourKey, offset);
    return offset;
}

qint64 RowTimeParser::rowMicros(const QJsonObject &row)
{
    static const QString UpdatedAt = QStringLiteral("updated_at");
    static const QString CreatedAt = QStringLiteral("created_at");
    QJsonValue v = row.value(UpdatedAt);
    if (v.isNull() || v.isUndefined())
        v = row.value(CreatedAt);
    if (v.isNull() || v.isUndefined())
        return 0;
    if (v.isString())
        return parse(v.toString()).value_or(RowInstant::epoch()).micros;
    return parse(textForm(v)).value_or(RowInstant::epoch()).micros;
}

QString formatRowInstant(const RowInstant &instant)
{
    char buf[RowInstantTextCapacity];
    const int n = formatRowInstant(instant, buf);
    return QString::fromLatin1(buf, n);
}

int formatRowInstant(const RowInstant &instant, char *buf)
{
    const qint64 days = floorDiv(instant.wallMicros, MicrosPerDay);
    // Floor division keeps the rest between 0 and one day: -1 gives day -1 and 86399999999, which
    // prints as 1969-12-31T23:59:59.999999.
    qint64 rest = instant.wallMicros - days * MicrosPerDay;
    qint64 y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    const qint64 hour = rest / MicrosPerHour;
    rest -= hour * MicrosPerHour;
    const qint64 minute = rest / (60 * MicrosPerSecond);
    rest -= minute * 60 * MicrosPerSecond;
    const qint64 second = rest / MicrosPerSecond;
    rest -= second * MicrosPerSecond;
    const qint64 ms = rest / 1000;
    const qint64 us = rest % 1000;

    // Written by hand: this runs once or twice per row of every pull.
    int n = 0;
    const auto put = [&](qint64 v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buf[n + i] = char('0' + v % 10);
            v /= 10;
        }
        n += width;
    };
    // Years that do not fit four digits get a sign and six digits, so -5 becomes "-000005".
    if (y < 0 || y > 9999) {
        buf[n++] = y < 0 ? '-' : '+';
        put(y < 0 ? -y : y, 6);
    } else {
        put(y, 4);
    }
    buf[n++] = '-';
    put(m, 2);
    buf[n++] = '-';
    put(d, 2);
    buf[n++] = 'T';
    put(hour, 2);
    buf[n++] = ':';
    put(minute, 2);
    buf[n++] = ':';
    put(second, 2);
    buf[n++] = '.';
    put(ms, 3);
    if (us != 0)
        put(us, 3);
    if (instant.utc)
        buf[n++] = 'Z';
    return n;
}

} // namespace dorlemix
