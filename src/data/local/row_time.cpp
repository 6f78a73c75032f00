#include "data/local/row_time.h"

#include "utils/json_values.h"

#include <QDateTime>
#include <QTimeZone>

namespace dorlemix {

namespace {

constexpr qint64 MicrosPerSecond = 1000000;
constexpr qint64 MicrosPerHour = 3600 * MicrosPerSecond;
constexpr qint64 MicrosPerDay = 24 * MicrosPerHour;

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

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

class Cursor {
public:
    explicit Cursor(QStringView t) : text(t) {}

    bool atEnd() const { return pos >= text.size(); }
    QChar peek() const { return atEnd() ? QChar() : text[pos]; }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    bool isDigitAt(qsizetype i) const { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; }
    qsizetype digitRun() const
    {
        qsizetype n = 0;
        while (isDigitAt(pos + n))
            ++n;
        return n;
    }
    // Reads exactly `count` digits.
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

    QStringView text;
    qsizetype pos = 0;
};

} // namespace

RowInstant RowInstant::localFromUtcMicros(qint64 micros)
{
    const qint64 ms = floorDiv(micros, 1000);
    const int offsetSeconds = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
    return RowInstant{micros, micros + offsetSeconds * MicrosPerSecond, false};
}

std::optional<RowInstant> RowTimeParser::parse(QStringView text)
{
    Cursor c(text);
    qint64 sign = 1;
    if (c.take(u'-'))
        sign = -1;
    else
        c.take(u'+');

    // Date: [+-]yyyy[yy]-mm-dd, or yyyymmdd.
    qint64 year = 0, month = 0, day = 0;
    const qsizetype run = c.digitRun();
    if (run >= 4 && run <= 6 && c.text.size() > c.pos + run && c.text[c.pos + run] == u'-') {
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

    qint64 hour = 0, minute = 0, second = 0, fraction = 0;
    bool utc = false;
    qint64 offsetMicros = 0;
    if (!c.atEnd()) {
        if (!c.take(u'T') && !c.take(u' '))
            return std::nullopt;
        if (!c.digits(2, hour))
            return std::nullopt;
        c.take(u':');
        if (c.isDigitAt(c.pos)) {
            if (!c.digits(2, minute))
                return std::nullopt;
            c.take(u':');
            if (c.isDigitAt(c.pos)) {
                if (!c.digits(2, second))
                    return std::nullopt;
                if (c.take(u'.') || c.take(u',')) {
                    const qsizetype n = c.digitRun();
                    if (n == 0)
                        return std::nullopt;
                    qint64 v = 0;
                    for (qsizetype i = 0; i < 6; ++i)
                        v = v * 10 + (i < n ? c.text[c.pos + i].unicode() - u'0' : 0);
                    c.pos += n;
                    fraction = v;
                }
            }
        }
        // Zone: optional blank, then Z or an offset.
        if (!c.atEnd()) {
            c.take(u' ');
            if (c.take(u'Z') || c.take(u'z')) {
                utc = true;
            } else {
                qint64 offSign = 0;
                if (c.take(u'+'))
                    offSign = 1;
                else if (c.take(u'-'))
                    offSign = -1;
                else
                    return std::nullopt;
                qint64 oh = 0, om = 0;
                if (!c.digits(2, oh))
                    return std::nullopt;
                c.take(u':');
                if (c.isDigitAt(c.pos) && !c.digits(2, om))
                    return std::nullopt;
                utc = true;
                offsetMicros = offSign * (oh * MicrosPerHour + om * 60 * MicrosPerSecond);
            }
        }
        if (!c.atEnd())
            return std::nullopt;
    }

    // Out-of-range fields roll over into the next unit, as the server's own
    // date arithmetic does (month 13 is January of the next year).
    const qint64 months = year * 12 + (month - 1);
    const qint64 normYear = floorDiv(months, 12);
    const auto normMonth = static_cast<unsigned>(months - normYear * 12 + 1);
    if (normYear < -1000000 || normYear > 1000000)
        return std::nullopt;
    const qint64 days = daysFromCivil(normYear, normMonth, 1) + (day - 1);
    const qint64 wall = days * MicrosPerDay + hour * MicrosPerHour + minute * 60 * MicrosPerSecond
        + second * MicrosPerSecond + fraction;

    if (utc) {
        const qint64 instant = wall - offsetMicros;
        return RowInstant{instant, instant, true};
    }
    return RowInstant{wall - localOffsetMicros(wall), wall, false};
}

qint64 RowTimeParser::localOffsetMicros(qint64 wallMicros)
{
    const qint64 hourKey = floorDiv(wallMicros, MicrosPerHour);
    const auto found = offsetByWallHour.constFind(hourKey);
    if (found != offsetByWallHour.cend())
        return *found;
    const qint64 hourStartMs = hourKey * (MicrosPerHour / 1000);
    const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(hourStartMs, QTimeZone::utc());
    const QDateTime local(asUtc.date(), asUtc.time(), Qt::LocalTime);
    const qint64 offset = local.isValid() ? (hourStartMs - local.toMSecsSinceEpoch()) * 1000 : 0;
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
    const qint64 days = floorDiv(instant.wallMicros, MicrosPerDay);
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
    char buf[40];
    int n = 0;
    const auto put = [&](qint64 v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buf[n + i] = char('0' + v % 10);
            v /= 10;
        }
        n += width;
    };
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
    const QString out = QString::fromLatin1(buf, n);
    return out;
}

} // namespace dorlemix
