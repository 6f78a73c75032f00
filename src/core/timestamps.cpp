/*
 * Turns instants into ISO text and back, in local time or under a given offset from UTC. Reading
 * has two stages: readTimestampText checks the grammar and yields a wall-clock reading plus the
 * offset the text may name, then timestampInstantMicros subtracts an offset and checks the range.
 * The parse functions differ only in which offset they use for a text that names none. Calendar
 * arithmetic is done in whole microseconds, and nothing is kept between calls. platformOffsetFrom
 * supplies the offset that parseTimestampIn and formatTimestampIn accept.
 */
#include "core/timestamps.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <ctime>

namespace dorlemix {

namespace {

using namespace std::chrono;

// The two library calls take their arguments in opposite order and report success differently, one
// by zero and one by a non-null pointer. Both fill the caller's tm, so no static buffer is shared
// between threads.
bool localParts(std::time_t seconds, std::tm &out)
{
#if defined(_WIN32)
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

QString formatLocalTimestamp(Clock::TimePoint time)
{
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Floor division keeps times before 1970 on the right second.
    qint64 secs = micros / 1'000'000;
    qint64 frac = micros % 1'000'000;
    // One microsecond before 1970 gives a quotient of 0 and a remainder of -1; the step turns this
    // into second -1 and fraction 999999, so the fraction printed is never negative.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    if (!localParts(std::time_t(secs), tm))
        return {};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions here and below.
    const int year = tm.tm_year + 1900;
    QString yearText = QStringLiteral("%1").arg(year < 0 ? -year : year, 4, 10, QLatin1Char('0'));
    if (year < 0)
        yearText.prepend(u'-');
    QString out = yearText + u'-' + twoDigits(tm.tm_mon + 1) + u'-' + twoDigits(tm.tm_mday) + u'T'
        + twoDigits(tm.tm_hour) + u':' + twoDigits(tm.tm_min) + u':' + twoDigits(tm.tm_sec) + u'.'
        + QStringLiteral("%1").arg(frac / 1000, 3, 10, QLatin1Char('0'));
    // The second group is padded as well, so that its digits keep their place: 1005 microseconds
    // become "001" and then "005", that is ".001005".
    if (frac % 1000 != 0)
        out += QStringLiteral("%1").arg(frac % 1000, 3, 10, QLatin1Char('0'));
    return out;
}

QString localTimestampNow(const Clock &clock)
{
    return formatLocalTimestamp(clock.now());
}

namespace {

constexpr qint64 MicrosPerSecond = 1'000'000;
constexpr qint64 MicrosPerMinute = 60 * MicrosPerSecond;
constexpr qint64 MicrosPerHour = 60 * MicrosPerMinute;
constexpr qint64 MicrosPerDay = 24 * MicrosPerHour;

// Years a readable instant can fall in (with a margin for zones); the exact
// bound is checked on the instant, after arithmetic that cannot overflow
// for these years.
constexpr qint64 EarliestYear = 1600;
constexpr qint64 LatestYear = 2300;

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399 and fits an unsigned.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Gives the days before the month, counted from March: 0 for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

bool isLeapYear(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; readTimestampText tests the month before
// it calls this.
unsigned daysInMonth(qint64 y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// A reading position over text it does not own, so the viewed string must outlive it. take and
// digits move the position only when they succeed, which lets the reader try one alternative after
// another.
class Cursor {
public:
    explicit Cursor(QStringView t) : text(t) {}

    bool atEnd() const { return pos >= text.size(); }
    bool take(char16_t c)
    {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }
    // Accepts ASCII digits only, and an index past the end is simply no digit, so callers can look
    // ahead without a bounds check.
    bool isDigitAt(qsizetype i) const { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; }
    qsizetype digitRun() const
    {
        qsizetype n = 0;
        while (isDigitAt(pos + n))
            ++n;
        return n;
    }
    // Reads exactly `count` digits (count is small: no overflow).
    bool digits(qsizetype count, qint64 &out)
    {
        qint64 v = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (!isDigitAt(pos + i))
                return false;
            v = v * 10 + (text[pos + i].unicode() - u'0');
        }
        pos += count;
        out = v;
        return true;
    }
    // An optional colon and then exactly two digits; false when neither is
    // there, and a failure when a colon is not followed by two digits.
    enum class Part { Absent, Read, Bad };
    Part colonThenTwoDigits(qint64 &out)
    {
        const qsizetype start = pos;
        const bool colon = take(u':');
        // Without a digit the position goes back, so that the caller can still find a zone or the
        // end there. A lone digit is Bad even without a colon: "T12:3" and "T123" both fail.
        if (!isDigitAt(pos)) {
            pos = start;
            return colon ? Part::Bad : Part::Absent;
        }
        return digits(2, out) ? Part::Read : Part::Bad;
    }

    QStringView text;
    qsizetype pos = 0;
};

} // namespace

std::optional<TimestampText> readTimestampText(QStringView input)
{
    Cursor c(input.trimmed());
    qint64 sign = 1;
    if (c.take(u'-'))
        sign = -1;
    else
        c.take(u'+');

    qint64 year = 0, month = 0, day = 0;
    const qsizetype run = c.digitRun();
    // The dash after the run tells a dashed date from a compact one; a run of 8 digits is taken as
    // YYYYMMDD, and any other length is refused. The digits were counted already, so reading the
    // year cannot fail.
    if (run >= 4 && run <= 6 && c.pos + run < c.text.size() && c.text[c.pos + run] == u'-') {
        c.digits(run, year);
        c.take(u'-');
        if (!c.digits(2, month) || !c.take(u'-') || !c.digits(2, day))
            return std::nullopt;
    } else if (run == 8) {
        c.digits(4, year);
        c.digits(2, month);
        c.digits(2, day);
    } else {
        return std::nullopt;
    }
    year *= sign;
    // The month is checked before daysInMonth, which would otherwise read outside its table. The
    // year bound keeps the later products within 64 bits.
    if (year < EarliestYear || year > LatestYear || month < 1 || month > 12 || day < 1
        || day > daysInMonth(year, unsigned(month)))
        return std::nullopt;

    // A date alone keeps these zeros and no offset, so it means midnight in the zone the caller
    // assumes.
    qint64 hour = 0, minute = 0, second = 0, fraction = 0;
    std::optional<qint64> offset;
    if (!c.atEnd()) {
        if (!c.take(u'T') && !c.take(u't') && !c.take(u' '))
            return std::nullopt;
        if (!c.digits(2, hour))
            return std::nullopt;
        // Each part may be left out only together with those after it: "T09" is 09:00:00, and
        // "T0930" reads the same as "T09:30". A fraction is looked for only after seconds.
        Cursor::Part part = c.colonThenTwoDigits(minute);
        if (part == Cursor::Part::Bad)
            return std::nullopt;
        if (part == Cursor::Part::Read) {
            part = c.colonThenTwoDigits(second);
            if (part == Cursor::Part::Bad)
                return std::nullopt;
            if (part == Cursor::Part::Read && (c.take(u'.') || c.take(u','))) {
                const qsizetype n = c.digitRun();
                if (n == 0)
                    return std::nullopt;
                // Scales the fraction to microseconds: "5" is filled up to 500000, and "1234567"
                // is cut to 123456. The position then skips the whole run, the cut digits
                // included.
                for (qsizetype i = 0; i < 6; ++i)
                    fraction = fraction * 10 + (i < n ? c.text[c.pos + i].unicode() - u'0' : 0);
                c.pos += n;
            }
        }
        // A leap second written as 60 is refused too.
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;

        // Whatever is left must be a zone, and one that reaches the end of the text; anything
        // behind it makes the whole text unreadable.
        if (!c.atEnd()) {
            c.take(u' ');
            if (c.take(u'Z') || c.take(u'z')) {
                offset = 0;
            } else {
                qint64 offsetSign = 0;
                if (c.take(u'+'))
                    offsetSign = 1;
                else if (c.take(u'-'))
                    offsetSign = -1;
                else
                    return std::nullopt;
                qint64 offsetHours = 0, offsetMinutes = 0;
                if (!c.digits(2, offsetHours) || c.colonThenTwoDigits(offsetMinutes) == Cursor::Part::Bad)
                    return std::nullopt;
                if (offsetHours > 23 || offsetMinutes > 59)
                    return std::nullopt;
                // "+05:30" gives 19,800,000,000 microseconds and "-03" gives -10,800,000,000; the
                // sign covers the minutes as well.
                offset = offsetSign * (offsetHours * MicrosPerHour + offsetMinutes * MicrosPerMinute);
            }
            if (!c.atEnd())
                return std::nullopt;
        }
    }

    // The wall reading leaves the offset out, so the same fields can be resolved under whichever
    // offset the caller chooses.
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    const qint64 wall =
        days * MicrosPerDay + hour * MicrosPerHour + minute * MicrosPerMinute + second * MicrosPerSecond + fraction;
    return TimestampText{wall, offset};
}

qint64 localUtcOffsetMicros(qint64 wallMicros)
{
    // The offset at the start of the reading's hour: zones change on whole
    // hours or half hours, and one answer per hour lets callers keep it.
    qint64 hourStart = wallMicros / MicrosPerHour;
    // Division rounds toward zero, so a reading of -1 must be moved from hour 0 to hour -1.
    if (wallMicros % MicrosPerHour < 0)
        --hourStart;
    const qint64 hourStartMs = hourStart * (MicrosPerHour / 1000);
    // The reading is first taken as UTC just to obtain its date and time, which are then read
    // again as local time. The distance between the two instants is the offset: for 12:00 on a
    // device at UTC+3 the local instant is 09:00 UTC, which gives three hours.
    const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(hourStartMs, QTimeZone::utc());
    const QDateTime local(asUtc.date(), asUtc.time(), Qt::LocalTime);
    if (local.isValid())
        return (hourStartMs - local.toMSecsSinceEpoch()) * 1000;
    // A reading the clocks skipped (the hour lost when summer time begins):
    // the offset in force at that moment of UTC is as near as any.
    return qint64(QDateTime::fromMSecsSinceEpoch(hourStartMs, Qt::LocalTime).offsetFromUtc()) * MicrosPerSecond;
}

std::optional<qint64> timestampInstantMicros(const TimestampText &fields, qint64 offsetMicros)
{
    // The offset is subtracted because zones ahead of UTC show a later clock: 12:00 at +3 hours is
    // 09:00 UTC. Checking the bounds here keeps the callers' conversion to the clock's own
    // duration from overflowing.
    const qint64 instant = fields.wallMicros - offsetMicros;
    if (instant < EarliestTimestampMicros || instant > LatestTimestampMicros)
        return std::nullopt;
    return instant;
}

std::optional<Clock::TimePoint> parseTimestamp(const QString &text)
{
    const std::optional<TimestampText> fields = readTimestampText(text);
    if (!fields)
        return std::nullopt;
    // An offset named in the text wins over the device's zone, so such a text means the same
    // instant on every device.
    const qint64 offset = fields->offsetMicros ? *fields->offsetMicros : localUtcOffsetMicros(fields->wallMicros);
    const std::optional<qint64> instant = timestampInstantMicros(*fields, offset);
    if (!instant)
        return std::nullopt;
    return Clock::TimePoint(duration_cast<Clock::TimePoint::duration>(microseconds(*instant)));
}

std::optional<Clock::TimePoint> parseTimestampIn(const QString &text, std::optional<qint64> zonelessOffsetMicros)
{
    // Without a known platform offset the device's zone decides, as in parseTimestamp. With one,
    // it applies only to texts that name no zone themselves.
    if (!zonelessOffsetMicros)
        return parseTimestamp(text);
    const std::optional<TimestampText> fields = readTimestampText(text);
    if (!fields)
        return std::nullopt;
    const std::optional<qint64> instant =
        timestampInstantMicros(*fields, fields->offsetMicros ? *fields->offsetMicros : *zonelessOffsetMicros);
    if (!instant)
        return std::nullopt;
    return Clock::TimePoint(duration_cast<Clock::TimePoint::duration>(microseconds(*instant)));
}

QString formatTimestampIn(Clock::TimePoint time, std::optional<qint64> offsetMicros)
{
    if (!offsetMicros)
        return formatLocalTimestamp(time);
    // Adding the offset first lets the calendar types below, which know no zone, produce the wall
    // reading. The text does not show the offset, so parseTimestampIn must get the same one to
    // return the same instant.
    const qint64 wall = duration_cast<microseconds>(time.time_since_epoch()).count() + *offsetMicros;
    const sys_time<microseconds> at{microseconds(wall)};
    // floor rather than a cast, so that times before 1970 fall on the right day and the time of
    // day is not negative.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> clock{at - day};
    const int y = int(date.year());
    QString yearText = QStringLiteral("%1").arg(y < 0 ? -y : y, 4, 10, QLatin1Char('0'));
    if (y < 0)
        yearText.prepend(u'-');
    const qint64 frac = clock.subseconds().count();
    QString out = yearText + u'-' + twoDigits(int(unsigned(date.month()))) + u'-' + twoDigits(int(unsigned(date.day())))
        + u'T' + twoDigits(int(clock.hours().count())) + u':' + twoDigits(int(clock.minutes().count())) + u':'
        + twoDigits(int(clock.seconds().count())) + u'.' + QStringLiteral("%1").arg(frac / 1000, 3, 10, QLatin1Char('0'));
    if (frac % 1000 != 0)
        out += QStringLiteral("%1").arg(frac % 1000, 3, 10, QLatin1Char('0'));
    return out;
}

std::optional<qint64> platformOffsetFrom(const QString &serverTime, Clock::TimePoint receivedAt)
{
    const std::optional<TimestampText> fields = readTimestampText(serverTime);
    if (!fields)
        return std::nullopt;
    // A named offset is returned as it stands, without the rounding and the fourteen-hour limit
    // below.
    if (fields->offsetMicros)
        return fields->offsetMicros;
    // The wall reading less the true instant is the platform's offset, off by
    // the reply's travel time and the two clocks' drift: zones are whole
    // quarter hours.
    constexpr qint64 Quarter = 15LL * 60 * 1'000'000;
    const qint64 received = duration_cast<microseconds>(receivedAt.time_since_epoch()).count();
    const qint64 raw = fields->wallMicros - received;
    // Rounds to the nearest quarter, with the negative side mirrored because division cuts toward
    // zero. A platform clock at 12:00:00 received at 08:59:58 UTC differs by 10802 seconds; (10802
    // + 450) / 900 is 12 quarters, so three hours.
    const qint64 quarters = raw >= 0 ? (raw + Quarter / 2) / Quarter : -((-raw + Quarter / 2) / Quarter);
    const qint64 offset = quarters * Quarter;
    // No zone lies further than fourteen hours from UTC: a clock that far off is no zone.
    if (offset > 14LL * 3600 * 1'000'000 || offset < -14LL * 3600 * 1'000'000)
        return std::nullopt;
    return offset;
}

} // namespace dorlemix
