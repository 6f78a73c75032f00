#include "core/timestamps.h"

#include <chrono>
#include <ctime>

namespace dorlemix {

namespace {

using namespace std::chrono;

bool localParts(std::time_t seconds, std::tm &out)
{
#if defined(_WIN32)
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

// Seconds since the epoch of a local wall-clock time; -1 in tm_year marks failure.
std::optional<std::time_t> fromLocalParts(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1) && !(y == 1969 || y == 1970))
        return std::nullopt;
    return t;
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

QString formatLocalTimestamp(Clock::TimePoint time)
{
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Floor division keeps times before 1970 on the right second.
    qint64 secs = micros / 1'000'000;
    qint64 frac = micros % 1'000'000;
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    if (!localParts(std::time_t(secs), tm))
        return {};
    const int year = tm.tm_year + 1900;
    QString yearText = QStringLiteral("%1").arg(year < 0 ? -year : year, 4, 10, QLatin1Char('0'));
    if (year < 0)
        yearText.prepend(u'-');
    QString out = yearText + u'-' + twoDigits(tm.tm_mon + 1) + u'-' + twoDigits(tm.tm_mday) + u'T'
        + twoDigits(tm.tm_hour) + u':' + twoDigits(tm.tm_min) + u':' + twoDigits(tm.tm_sec) + u'.'
        + QStringLiteral("%1").arg(frac / 1000, 3, 10, QLatin1Char('0'));
    if (frac % 1000 != 0)
        out += QStringLiteral("%1").arg(frac % 1000, 3, 10, QLatin1Char('0'));
    return out;
}

QString localTimestampNow(const Clock &clock)
{
    return formatLocalTimestamp(clock.now());
}

std::optional<Clock::TimePoint> parseTimestamp(const QString &input)
{
    const QString text = input.trimmed();
    qsizetype pos = 0;
    auto digits = [&](int count, int &out) {
        if (pos + count > text.size())
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text[pos + i];
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c.unicode() - u'0');
        }
        out = v;
        pos += count;
        return true;
    };
    auto accept = [&](QChar c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    long micro = 0;
    if (!digits(4, y) || !accept(u'-') || !digits(2, mo) || !accept(u'-') || !digits(2, d))
        return std::nullopt;
    if (pos < text.size()) {
        if (!accept(u'T') && !accept(u't') && !accept(u' '))
            return std::nullopt;
        if (!digits(2, h) || !accept(u':') || !digits(2, mi))
            return std::nullopt;
        if (accept(u':')) {
            if (!digits(2, s))
                return std::nullopt;
            if (accept(u'.') || accept(u',')) {
                int n = 0;
                long scale = 100'000;
                while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
                    if (n < 6) {
                        micro += long(text[pos].unicode() - u'0') * scale;
                        scale /= 10;
                    }
                    ++n;
                    ++pos;
                }
                if (n == 0)
                    return std::nullopt;
            }
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok())
        return std::nullopt;

    std::optional<qint64> utcOffsetMinutes;
    if (pos < text.size()) {
        if (accept(u'Z') || accept(u'z')) {
            utcOffsetMinutes = 0;
        } else {
            const QChar sign = text[pos];
            if (sign != u'+' && sign != u'-')
                return std::nullopt;
            ++pos;
            int oh = 0, om = 0;
            if (!digits(2, oh))
                return std::nullopt;
            if (pos < text.size()) {
                accept(u':');
                if (!digits(2, om))
                    return std::nullopt;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            utcOffsetMinutes = (sign == u'-' ? -1 : 1) * (oh * 60 + om);
        }
        if (pos != text.size())
            return std::nullopt;
    }

    qint64 epochSeconds = 0;
    if (utcOffsetMinutes) {
        const auto days = sys_days(ymd).time_since_epoch().count();
        epochSeconds = qint64(days) * 86'400 + h * 3600 + mi * 60 + s - *utcOffsetMinutes * 60;
    } else {
        const auto local = fromLocalParts(y, mo, d, h, mi, s);
        if (!local)
            return std::nullopt;
        epochSeconds = qint64(*local);
    }
    return Clock::TimePoint(duration_cast<Clock::TimePoint::duration>(seconds(epochSeconds) + microseconds(micro)));
}

} // namespace dorlemix
