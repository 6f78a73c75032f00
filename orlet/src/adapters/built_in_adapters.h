#pragma once

#include "registry/type_registry.h"

namespace orlet {

// Type id 18: milliseconds since the epoch (as an integer double) and a UTC flag byte.
class DateTimeWithTimezoneAdapter : public TypeAdapter {
public:
    static constexpr std::uint8_t id = 18;
    std::uint8_t typeId() const override { return id; }
    void write(BinaryWriterImpl &writer, const Value &value) const override;
    Value read(BinaryReaderImpl &reader) const override;
};

// Type id 16: milliseconds since the epoch only; reads back as local time.
class DateTimeAdapter : public TypeAdapter {
public:
    static constexpr std::uint8_t id = 16;
    std::uint8_t typeId() const override { return id; }
    void write(BinaryWriterImpl &writer, const Value &value) const override;
    Value read(BinaryReaderImpl &reader) const override;
};

// Type id 17: one length byte and the decimal text.
class BigIntAdapter : public TypeAdapter {
public:
    static constexpr std::uint8_t id = 17;
    std::uint8_t typeId() const override { return id; }
    void write(BinaryWriterImpl &writer, const Value &value) const override;
    Value read(BinaryReaderImpl &reader) const override;
};

} // namespace orlet
