#pragma once

#include "core/clock.h"

#include <QString>

#include <optional>

namespace dorlemix {

// Local time in ISO-8601 without a zone designator:
// "2026-01-01T03:00:00.250" and, only when the microseconds are not zero,
// "2026-01-01T03:00:00.250017". Written on std::chrono because QDateTime
// keeps only milliseconds.
QString formatLocalTimestamp(Clock::TimePoint time);

// The local timestamp of the clock's now (rows changed locally).
QString localTimestampNow(const Clock &clock);

// Reads "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fraction]]" (a blank may stand
// for the "T"), with an optional "Z" or "+HH:MM"/"-HH:MM"/"+HHMM" zone.
// Without a zone the time is local. Fractions keep six digits (further
// digits are cut). nullopt for anything else, including impossible dates.
std::optional<Clock::TimePoint> parseTimestamp(const QString &text);

} // namespace dorlemix
