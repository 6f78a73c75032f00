#pragma once

#include "binary/frame.h"
#include "orlet/value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace orlet {

class TypeRegistry;

// Encodes the frames of one batch back to back into one growing buffer.
// Every value is checked before its bytes are written; a value the format
// cannot hold faithfully raises OrletError, and the caller then drops the
// encoder with everything in it.
class BinaryWriterImpl {
public:
    static constexpr std::size_t initialCapacity = 4096;

    explicit BinaryWriterImpl(const TypeRegistry &registry);
    BinaryWriterImpl(BinaryWriterImpl &&) noexcept = default;
    BinaryWriterImpl &operator=(BinaryWriterImpl &&) noexcept = default;

    void writeByte(std::uint8_t byte);
    void writeUint32(std::uint32_t value);
    // Refuses integers beyond +-2^53, which would read back as another number.
    void writeInt(std::int64_t value);
    void writeDouble(double value);
    void writeBool(bool value);
    // Refuses text that is not valid UTF-8.
    void writeString(std::string_view text, bool writeByteCount = true);

    void writeByteList(std::span<const std::uint8_t> bytes);
    void writeIntList(const IntList &list);
    void writeDoubleList(const RealList &list);
    void writeBoolList(const BoolList &list);
    void writeStringList(const TextList &list);
    void writeList(const List &list);
    void writeMap(const Map &map);
    void writeOrletList(const OrletList &list);

    // One value: its type byte and payload.
    void write(const Value &value);
    // The frame key field; refuses keys the field cannot hold.
    void writeKey(const Key &key);
    // Appends one complete frame and answers its length.
    std::uint32_t writeFrame(const Frame &frame);
    // Appends the bytes a text value's frame has before its text (length
    // field, key, type byte, byte count) and answers the frame's length; the
    // text and the CRC-32 of every byte of the frame before it follow. The
    // text is not seen here: the caller checks that it is UTF-8. Refuses what
    // writeFrame refuses for such a frame.
    std::uint32_t writeTextFrameHead(const Key &key, std::uint64_t textBytes);

    // The bytes written so far, without a copy.
    std::span<const std::uint8_t> toBytes() const { return {buffer_.get(), offset_}; }
    std::size_t offset() const { return offset_; }
    std::size_t capacity() const { return capacity_; }

    // Makes room for n more bytes.
    void reserveBytes(std::size_t n);

private:
    void increaseBufferSize(std::size_t n);
    void writeValue(const Value &value, int depth);
    void writeListAt(const List &list, int depth);
    void writeMapAt(const Map &map, int depth);
    void writeRaw(const void *data, std::size_t n);

    const TypeRegistry *registry_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t offset_ = 0;
};

} // namespace orlet
