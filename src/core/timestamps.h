#pragma once

#include "core/clock.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace dorlemix {

// Local time in ISO-8601 without a zone designator:
// "2026-01-01T03:00:00.250" and, only when the microseconds are not zero,
// "2026-01-01T03:00:00.250017". Written on std::chrono because QDateTime
// keeps only milliseconds.
QString formatLocalTimestamp(Clock::TimePoint time);

// The local timestamp of the clock's now (rows changed locally).
QString localTimestampNow(const Clock &clock);

// The one grammar of timestamps the program reads, from the server, the
// disk or its own writing; every reader goes through it, so the outbox, the
// collection index and the pull merge agree on what a text means:
//
//   [blanks] date [("T" | "t" | " ") time [[" "] zone]] [blanks]
//   date = [+|-]YYYY[YY]-MM-DD | YYYYMMDD
//   time = hh[[":"]mm[[":"]ss[("." | ",") digits]]]
//   zone = "Z" | "z" | ("+" | "-") hh[[":"]mm]
//
// Fields must name a real date and time (no "2024-02-30", no hour 24);
// fractions keep six digits (further ones are cut). Without a zone the time
// is local. Only instants that `Clock::TimePoint` can hold are readable.
struct TimestampText {
    // The wall-clock reading as microseconds since 1970-01-01 00:00 of that
    // same clock.
    qint64 wallMicros = 0;
    // The offset from UTC the text names; none for local time.
    std::optional<qint64> offsetMicros;
};

// The instants the program can hold, in microseconds since 1970-01-01 00:00 UTC.
inline constexpr qint64 EarliestTimestampMicros =
    std::chrono::duration_cast<std::chrono::microseconds>(Clock::TimePoint::duration::min()).count();
inline constexpr qint64 LatestTimestampMicros =
    std::chrono::duration_cast<std::chrono::microseconds>(Clock::TimePoint::duration::max()).count();

// The text's fields when it follows the grammar; none otherwise.
std::optional<TimestampText> readTimestampText(QStringView text);

// The offset from UTC that local time has at the given wall-clock reading
// (taken at the start of its hour).
qint64 localUtcOffsetMicros(qint64 wallMicros);

// The instant of the fields under the given offset from UTC; none when it
// lies outside the instants the program can hold.
std::optional<qint64> timestampInstantMicros(const TimestampText &fields, qint64 offsetMicros);

// Reads a timestamp of the grammar above; nullopt for anything else.
std::optional<Clock::TimePoint> parseTimestamp(const QString &text);

// --- the platform's zone
// The platform writes times without a zone in its own zone, which need not
// be the device's. These read and write such texts under a known offset
// from UTC; with none they fall back to local time, as above.

// A text without a zone stands in the zone of `zonelessOffsetMicros`.
std::optional<Clock::TimePoint> parseTimestampIn(const QString &text, std::optional<qint64> zonelessOffsetMicros);
// The instant as a text without a zone, in the zone of the offset (local time
// when none), to microseconds as formatLocalTimestamp writes it.
QString formatTimestampIn(Clock::TimePoint time, std::optional<qint64> offsetMicros);
// The platform's offset from UTC as its clock text shows it: the zone the
// text names, or, for a text without one, its distance from the device's own
// instant of receipt rounded to a quarter hour. None when the text does not read.
std::optional<qint64> platformOffsetFrom(const QString &serverTime, Clock::TimePoint receivedAt);

} // namespace dorlemix
