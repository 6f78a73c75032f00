#pragma once

#include "binary/frame.h"
#include "orlet/value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orlet {

class TypeRegistry;

// Decodes frames from a whole box file held in memory. Every read first checks
// its bytes against the limit (RangeError "Not enough bytes available."), and
// every count is checked against the bytes left before anything is reserved.
class BinaryReaderImpl {
public:
    BinaryReaderImpl(std::span<const std::uint8_t> bytes, const TypeRegistry &registry);

    std::uint8_t readByte();
    std::uint32_t readUint32();
    // A double truncated toward zero; NaN, infinity and values outside the
    // 64-bit range are a RangeError.
    std::int64_t readInt();
    double readDouble();
    bool readBool();
    // Reads a uint32 byte count first, then that many bytes as UTF-8.
    std::string readString();
    std::string readString(std::size_t byteCount);
    std::span<const std::uint8_t> viewBytes(std::size_t n);
    void skip(std::size_t n);

    Bytes readByteList();
    IntList readIntList();
    RealList readDoubleList();
    BoolList readBoolList();
    TextList readStringList();
    List readList();
    Map readMap();
    OrletList readOrletList();

    // One type byte and its payload.
    Value read();
    Key readKey();
    // One frame starting at the current position, or none when the bytes there
    // are not a sound frame (too short, length under 8 or past the end, CRC
    // mismatch). Errors inside a sound frame are raised.
    std::optional<Frame> readFrame(std::int64_t frameOffset);

    std::size_t offset() const { return offset_; }
    std::size_t availableBytes() const { return limit_ - offset_; }
    std::size_t limit() const { return limit_; }
    // Sets the limit to offset + n; a RangeError when that passes the current limit.
    void limitAvailableBytes(std::size_t n);
    void resetLimit() { limit_ = bytes_.size(); }

private:
    Value readValue(int depth);
    List readListAt(int depth);
    Map readMapAt(int depth);
    void require(std::size_t n) const;
    // Checks that count elements of at least elementSize bytes each can still follow.
    void requireCount(std::uint32_t count, std::size_t elementSize) const;

    std::span<const std::uint8_t> bytes_;
    const TypeRegistry *registry_;
    std::size_t offset_ = 0;
    std::size_t limit_ = 0;
};

} // namespace orlet
