#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace dorlemix {

// A moment as the rows carry it. `micros` orders moments (microseconds since
// 1970-01-01 00:00 UTC); `wallMicros` is the same moment on the wall clock it
// was written in (local time, or UTC when `utc`), so it can be written back
// as text without a zone conversion.
struct RowInstant {
    qint64 micros = 0;
    qint64 wallMicros = 0;
    bool utc = false;

    static RowInstant epoch() { return RowInstant{0, 0, true}; }
    static RowInstant fromUtcMicros(qint64 micros) { return RowInstant{micros, micros, true}; }
    // The current moment as local wall-clock time.
    static RowInstant localFromUtcMicros(qint64 micros);
};

// Reads row times in the program's one timestamp grammar (core/timestamps.h):
// "2024-05-01", "2024-05-01T10:00", "2024-05-01 10:00:00.123456",
// "20240501T100000Z", "2024-05-01T10:00:00+03:00". A text without a zone is
// local time. One parser serves one merge: it remembers the local offset of
// each hour it has converted, so a pull of many rows converts few times.
class RowTimeParser {
public:
    std::optional<RowInstant> parse(QStringView text);

    // The row time the merge orders rows by: the first of "updated_at" and
    // "created_at" that is present and not null, parsed; the epoch when
    // neither is there or the text does not parse. "created_at" is not
    // consulted when "updated_at" is present but unreadable.
    qint64 rowMicros(const QJsonObject &row);

private:
    qint64 localOffsetMicros(qint64 wallMicros);

    QHash<qint64, qint64> offsetByWallHour;
};

// "2024-05-01T10:00:00.000" (local) or "2024-05-01T10:00:00.000Z" (UTC);
// three more digits when the microseconds are not zero.
QString formatRowInstant(const RowInstant &instant);
// The same written into `buf` (room for RowInstantTextCapacity characters);
// answers the length.
inline constexpr int RowInstantTextCapacity = 40;
int formatRowInstant(const RowInstant &instant, char *buf);

} // namespace dorlemix
