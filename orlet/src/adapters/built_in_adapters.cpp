/*
 * Turns date-times and big integers into frame bytes and back. Both date-time forms share one
 * conversion, microseconds in memory to whole milliseconds in the file, and one range limit
 * checked in both directions, so a value that could not be read back is refused before its first
 * byte is written.
 */
#include "adapters/built_in_adapters.h"

#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "binary/limits.h"
#include "orlet/error.h"

namespace orlet {

namespace {

std::int64_t microsOf(const Value &value)
{
    if (const auto *dt = value.getIf<DateTime>())
        return dt->microsecondsSinceEpoch;
    // Any other kind makes as() throw std::bad_variant_access.
    return value.as<DateTimeWithoutTZ>().microsecondsSinceEpoch;
}

// Floored, so that 1 microsecond before the epoch is -1 millisecond.
std::int64_t millisecondsOf(std::int64_t micros)
{
    std::int64_t q = micros / 1000;
    // Division truncates toward zero: -1 / 1000 gives 0 with remainder -1, so q steps down to -1,
    // while -1000 has no remainder and stays -1.
    if (micros % 1000 < 0)
        --q;
    return q;
}

std::int64_t checkedMilliseconds(const Value &value)
{
    const std::int64_t ms = millisecondsOf(microsOf(value));
    // Further out it would not read back: refuse it before anything is written.
    if (ms > limits::maxDateTimeMilliseconds || ms < -limits::maxDateTimeMilliseconds)
        throw OrletError("Cannot write a date-time " + std::to_string(ms) +
                         " ms from the epoch: date-times must lie within 8640000000000000 ms of it.");
    return ms;
}

std::int64_t readMilliseconds(BinaryReaderImpl &reader)
{
    const std::int64_t ms = reader.readInt();
    if (ms > limits::maxDateTimeMilliseconds || ms < -limits::maxDateTimeMilliseconds)
        throw RangeError("Date-time out of range: " + std::to_string(ms) + " ms from the epoch.");
    return ms;
}

} // namespace

void DateTimeWithTimezoneAdapter::write(BinaryWriterImpl &writer, const Value &value) const
{
    const std::int64_t ms = checkedMilliseconds(value);
    const auto *dt = value.getIf<DateTime>();
    writer.writeInt(ms);
    // A DateTimeWithoutTZ carries no flag, so it is stored as not UTC.
    writer.writeBool(dt != nullptr && dt->isUtc);
}

Value DateTimeWithTimezoneAdapter::read(BinaryReaderImpl &reader) const
{
    const std::int64_t ms = readMilliseconds(reader);
    const bool utc = reader.readByte() != 0;
    // The range check keeps this product inside 64 bits: 8640000000000000 * 1000 is about 8.64e18,
    // below the limit of about 9.22e18.
    return DateTime{ms * 1000, utc};
}

void DateTimeAdapter::write(BinaryWriterImpl &writer, const Value &value) const
{
    writer.writeInt(checkedMilliseconds(value));
}

Value DateTimeAdapter::read(BinaryReaderImpl &reader) const
{
    return DateTimeWithoutTZ{readMilliseconds(reader) * 1000};
}

void BigIntAdapter::write(BinaryWriterImpl &writer, const Value &value) const
{
    const std::string &text = value.as<BigInt>().text();
    if (text.size() > limits::maxBigIntDigits)
        throw OrletError("Cannot write a big integer of " + std::to_string(text.size()) +
                         " letters: its decimal text is limited to 255 letters.");
    // The limit, which counts a minus sign too, lets the length fit this one byte.
    writer.writeByte(static_cast<std::uint8_t>(text.size()));
    writer.writeString(text, false);
}

Value BigIntAdapter::read(BinaryReaderImpl &reader) const
{
    const std::size_t n = reader.readByte();
    // A zero length gives an empty text, which parse refuses with a FormatError.
    return BigInt::parse(reader.readString(n));
}

} // namespace orlet
