/*
 * Encodes keys, values and whole frames in little-endian form, appending them to a buffer that
 * grows on demand. writeFrame drives the main path: it leaves room for the length, writes the key,
 * hands the value to writeValue, which puts out a type byte and picks the payload writer, then
 * fills in the length and adds the checksum. Nested lists and maps come back to writeValue with a
 * greater depth. The writers share buffer_ and offset_, and space must be reserved before anything
 * is stored at offset_.
 */
#include "binary/binary_writer.h"

#include "binary/crc32.h"
#include "binary/limits.h"
#include "object/orlet_list_impl.h"
#include "orlet/error.h"
#include "registry/type_registry.h"
#include "util/utf8.h"

#include <bit>
#include <cstring>

namespace orlet {

namespace {

// Stores 0x01020304 as the bytes 04 03 02 01 on either kind of host. The copy goes through memcpy
// because p can be any offset in the buffer, aligned or not.
inline void storeLe32(std::uint8_t *p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    std::memcpy(p, &v, 4);
}

// Works on the bit pattern, so negative zero and NaN bits are kept. 1.0 is 0x3FF0000000000000 and
// is stored as six zero bytes, then F0 3F.
inline void storeLe64(std::uint8_t *p, double d)
{
    std::uint64_t v = std::bit_cast<std::uint64_t>(d);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
        v = r;
    }
    std::memcpy(p, &v, 8);
}

inline void checkInteger(std::int64_t value)
{
    // 2^53 itself passes, on both sides of zero; 2^53 + 1 is the first to fail, since as a double
    // it would round to 2^53.
    if (value > limits::maxExactInteger || value < -limits::maxExactInteger)
        throw OrletError("Cannot write the integer " + std::to_string(value) +
                         ": integers beyond 9007199254740992 in magnitude do not read back exactly.");
}

inline void checkCount(std::size_t n, const char *what)
{
    // Counts are cast to 32 bits after this check. Without it, 2^32 + 1 elements would be
    // announced as 1.
    if (n > 0xFFFFFFFFull)
        throw OrletError(std::string("Cannot write ") + what + " of " + std::to_string(n) +
                         " elements: a frame holds less than 4 GiB.");
}

void checkText(std::string_view text)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(text.data());
    // firstInvalid answers the text's size when nothing is wrong, so empty text passes with 0 ==
    // 0.
    const std::size_t bad = utf8::firstInvalid(data, text.size());
    if (bad != text.size())
        throw OrletError("Cannot write text that is not valid UTF-8 (at byte " + std::to_string(bad) + ").");
}

// Shared by writeValue and writeTextFrameHead, which must mark a text with the same byte.
constexpr std::uint8_t textTypeByte = 4;

[[noreturn]] void tooDeep()
{
    throw OrletError("Cannot write lists and maps nested deeper than " + std::to_string(limits::maxNestingDepth) +
                     " levels.");
}

} // namespace

// Only a pointer to the registry is kept, so the registry must outlive the writer. The buffer
// starts uninitialised: only the bytes before offset_ have meaning.
BinaryWriterImpl::BinaryWriterImpl(const TypeRegistry &registry)
    : registry_(&registry), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(initialCapacity)),
      capacity_(initialCapacity)
{
}

void BinaryWriterImpl::reserveBytes(std::size_t n)
{
    // offset_ never passes capacity_, so the subtraction cannot wrap, whereas offset_ + n could.
    if (capacity_ - offset_ < n)
        increaseBufferSize(n);
}

void BinaryWriterImpl::increaseBufferSize(std::size_t n)
{
    // The smallest power of two that is at least twice what is needed.
    std::size_t x = 2 * (offset_ + n) - 1;
    // These shifts copy the highest set bit into every lower position, so adding 1 gives a power
    // of two. With offset_ 4090 and n 10, x starts at 8199, becomes 16383, and the new size is
    // 16384.
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    x |= x >> 32;
    const std::size_t size = x + 1;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (offset_ > 0)
        std::memcpy(grown.get(), buffer_.get(), offset_);
    // Replaced only after the allocation and the copy, so a failed allocation leaves the writer as
    // it was. Pointers taken into the old buffer are dead from here on.
    buffer_ = std::move(grown);
    capacity_ = size;
}

void BinaryWriterImpl::writeRaw(const void *data, std::size_t n)
{
    reserveBytes(n);
    // An empty view or span may carry a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0)
        std::memcpy(buffer_.get() + offset_, data, n);
    offset_ += n;
}

void BinaryWriterImpl::writeByte(std::uint8_t byte)
{
    reserveBytes(1);
    buffer_[offset_++] = byte;
}

void BinaryWriterImpl::writeUint32(std::uint32_t value)
{
    reserveBytes(4);
    storeLe32(buffer_.get() + offset_, value);
    offset_ += 4;
}

void BinaryWriterImpl::writeInt(std::int64_t value)
{
    checkInteger(value);
    writeDouble(static_cast<double>(value));
}

void BinaryWriterImpl::writeDouble(double value)
{
    reserveBytes(8);
    storeLe64(buffer_.get() + offset_, value);
    offset_ += 8;
}

void BinaryWriterImpl::writeBool(bool value)
{
    writeByte(value ? 1 : 0);
}

// The count is in bytes, not letters: "é" is announced as 2. Without the count, nothing in the
// output marks where the text ends.
void BinaryWriterImpl::writeString(std::string_view text, bool writeByteCount)
{
    checkText(text);
    if (writeByteCount) {
        checkCount(text.size(), "a text");
        writeUint32(static_cast<std::uint32_t>(text.size()));
    }
    writeRaw(text.data(), text.size());
}

void BinaryWriterImpl::writeByteList(std::span<const std::uint8_t> bytes)
{
    checkCount(bytes.size(), "a byte list");
    writeUint32(static_cast<std::uint32_t>(bytes.size()));
    writeRaw(bytes.data(), bytes.size());
}

void BinaryWriterImpl::writeIntList(const IntList &list)
{
    checkCount(list.size(), "a list");
    // A separate pass ahead of any output, so a refused integer leaves neither the count nor part
    // of the list in the buffer.
    for (std::int64_t v : list)
        checkInteger(v);
    writeUint32(static_cast<std::uint32_t>(list.size()));
    // One reservation covers the whole list. The raw pointer below stays valid only because
    // nothing in the loop can grow the buffer; offset_ catches up at the end.
    reserveBytes(8 * list.size());
    std::uint8_t *p = buffer_.get() + offset_;
    for (std::int64_t v : list) {
        storeLe64(p, static_cast<double>(v));
        p += 8;
    }
    offset_ += 8 * list.size();
}

void BinaryWriterImpl::writeDoubleList(const RealList &list)
{
    checkCount(list.size(), "a list");
    writeUint32(static_cast<std::uint32_t>(list.size()));
    reserveBytes(8 * list.size());
    std::uint8_t *p = buffer_.get() + offset_;
    for (double v : list) {
        storeLe64(p, v);
        p += 8;
    }
    offset_ += 8 * list.size();
}

void BinaryWriterImpl::writeBoolList(const BoolList &list)
{
    checkCount(list.size(), "a list");
    writeUint32(static_cast<std::uint32_t>(list.size()));
    reserveBytes(list.size());
    std::uint8_t *p = buffer_.get() + offset_;
    for (bool v : list)
        *p++ = v ? 1 : 0;
    offset_ += list.size();
}

void BinaryWriterImpl::writeStringList(const TextList &list)
{
    checkCount(list.size(), "a list");
    writeUint32(static_cast<std::uint32_t>(list.size()));
    // Each text carries its own byte count and is checked as it is reached, so a bad one throws
    // after earlier ones are already in the buffer.
    for (const auto &s : list)
        writeString(s);
}

void BinaryWriterImpl::writeList(const List &list)
{
    writeListAt(list, 0);
}

void BinaryWriterImpl::writeMap(const Map &map)
{
    writeMapAt(map, 0);
}

void BinaryWriterImpl::writeListAt(const List &list, int depth)
{
    // The outermost list has depth 0, so 256 nested levels pass and the 257th is refused. Plain
    // values inside the deepest list are still accepted, as only lists and maps make this check.
    if (depth >= limits::maxNestingDepth)
        tooDeep();
    checkCount(list.size(), "a list");
    writeUint32(static_cast<std::uint32_t>(list.size()));
    for (const auto &v : list)
        writeValue(v, depth + 1);
}

void BinaryWriterImpl::writeMapAt(const Map &map, int depth)
{
    if (depth >= limits::maxNestingDepth)
        tooDeep();
    checkCount(map.size(), "a map");
    writeUint32(static_cast<std::uint32_t>(map.size()));
    // Keys go through writeValue too, so a map key can be any value, nested ones included, unlike
    // the key of a frame.
    for (const auto &e : map) {
        writeValue(e.key, depth + 1);
        writeValue(e.value, depth + 1);
    }
}

void BinaryWriterImpl::writeOrletList(const OrletList &list)
{
    // The box name is stored one byte per letter, so only letters up to U+00FF fit.
    const std::string &name = list.boxName();
    std::string latin1;
    latin1.reserve(name.size());
    {
        const auto *d = reinterpret_cast<const std::uint8_t *>(name.data());
        // The loop below reads d[i + 1] and skips by the lead byte without bounds checks, which
        // holds only for valid UTF-8.
        if (!utf8::isValid(d, name.size()))
            throw OrletError("Cannot write a reference list whose box name is not valid UTF-8.");
        for (std::size_t i = 0; i < name.size();) {
            std::uint32_t cp;
            if (d[i] < 0x80) {
                cp = d[i];
                i += 1;
            } else if (d[i] < 0xE0) {
                // Joins five bits of the lead byte with six of the next: "é" is C3 A9, giving 0xC0
                // | 0x29 = 0xE9, one byte in latin1.
                cp = ((d[i] & 0x1Fu) << 6) | (d[i + 1] & 0x3Fu);
                i += 2;
            } else {
                cp = 0x100; // three or four bytes: beyond one byte in any case
                i += d[i] < 0xF0 ? 3 : 4;
            }
            if (cp > 0xFF)
                throw OrletError("Cannot write a reference list to box \"" + name +
                                 "\": box names hold letters up to U+00FF only.");
            latin1.push_back(static_cast<char>(cp));
        }
    }
    // Measured after conversion: 200 letters "é" take 400 bytes in UTF-8 but count as 200 here.
    // The limit lets the length fit its single byte.
    if (latin1.size() > limits::maxBoxNameLetters)
        throw OrletError("Cannot write a reference list to a box name of more than 255 letters.");

    // Resolved before the first byte goes out, because the key count leads the payload.
    const std::vector<Key> keys = OrletListImpl::resolve(list, registry_->referenceBoxes());
    checkCount(keys.size(), "a reference list");
    writeUint32(static_cast<std::uint32_t>(keys.size()));
    writeByte(static_cast<std::uint8_t>(latin1.size()));
    writeRaw(latin1.data(), latin1.size());
    for (const auto &k : keys)
        writeKey(k);
}

void BinaryWriterImpl::write(const Value &value)
{
    writeValue(value, 0);
}

void BinaryWriterImpl::writeValue(const Value &value, int depth)
{
    switch (value.kind()) {
    case ValueKind::None:
        writeByte(0);
        return;
    case ValueKind::Integer: {
        const std::int64_t v = value.as<std::int64_t>();
        // Checked ahead of the type byte, so writeDouble can be called directly without checking
        // again in writeInt.
        checkInteger(v);
        writeByte(1);
        writeDouble(static_cast<double>(v));
        return;
    }
    case ValueKind::Real:
        writeByte(2);
        writeDouble(value.as<double>());
        return;
    case ValueKind::Boolean:
        writeByte(3);
        writeBool(value.as<bool>());
        return;
    case ValueKind::Text:
        writeByte(textTypeByte);
        writeString(value.as<std::string>());
        return;
    case ValueKind::Bytes:
        writeByte(5);
        writeByteList(value.as<Bytes>());
        return;
    case ValueKind::IntList:
        writeByte(6);
        writeIntList(value.as<IntList>());
        return;
    case ValueKind::RealList:
        writeByte(7);
        writeDoubleList(value.as<RealList>());
        return;
    case ValueKind::BoolList:
        writeByte(8);
        writeBoolList(value.as<BoolList>());
        return;
    case ValueKind::TextList:
        writeByte(9);
        writeStringList(value.as<TextList>());
        return;
    case ValueKind::List:
        writeByte(10);
        writeListAt(value.as<List>(), depth);
        return;
    case ValueKind::Map:
        writeByte(11);
        writeMapAt(value.as<Map>(), depth);
        return;
    case ValueKind::OrletList:
        writeByte(12);
        writeOrletList(value.as<OrletList>());
        return;
    // These kinds have no built-in type byte; they leave the switch and depend on a registered
    // adapter.
    case ValueKind::DateTime:
    case ValueKind::DateTimeWithoutTZ:
    case ValueKind::BigInt:
        break;
    }
    const ResolvedAdapter *resolved = registry_->findAdapterForValue(value);
    if (!resolved)
        throw OrletError("Cannot write, unknown type: " + std::string(kindName(value.kind())) +
                         ". Did you forget to register an adapter?");
    // The adapter appends its payload to this same writer, right behind its type byte.
    writeByte(resolved->typeId);
    resolved->adapter->write(*this, value);
}

void BinaryWriterImpl::writeKey(const Key &key)
{
    if (const auto *i = std::get_if<std::int64_t>(&key)) {
        if (*i < 0 || *i > limits::maxIntegerKey)
            throw OrletError("Cannot write the integer key " + std::to_string(*i) +
                             ": integer keys lie between 0 and 4294967295.");
        // A zero tag and four bytes: key 300 becomes 00 2C 01 00 00.
        reserveBytes(5);
        buffer_[offset_] = 0;
        storeLe32(buffer_.get() + offset_ + 1, static_cast<std::uint32_t>(*i));
        offset_ += 5;
        return;
    }
    const std::string &text = std::get<std::string>(key);
    checkText(text);
    if (text.size() > limits::maxTextKeyBytes)
        throw OrletError("Cannot write a text key of " + std::to_string(text.size()) +
                         " bytes: text keys are limited to 255 UTF-8 bytes.");
    // A tag of 1, a one-byte length and the text: "ab" becomes 01 02 61 62.
    reserveBytes(2 + text.size());
    buffer_[offset_] = 1;
    buffer_[offset_ + 1] = static_cast<std::uint8_t>(text.size());
    offset_ += 2;
    writeRaw(text.data(), text.size());
}

std::uint32_t BinaryWriterImpl::writeFrame(const Frame &frame)
{
    // Kept as an index, not a pointer, because writing the key or value may move the buffer.
    const std::size_t start = offset_;
    try {
        reserveBytes(4);
        offset_ += 4;
        writeKey(frame.key);
        // A deletion ends after its key, while a stored None still has its type byte; that keeps
        // the two apart.
        if (!frame.deleted)
            write(frame.value);
        // The 4 is the checksum still to come. Integer key 7 with the value true gives 4 + 5 + 2 +
        // 4 = 15.
        const std::size_t length = offset_ - start + 4;
        if (length > 0xFFFFFFFFull)
            throw OrletError("Cannot write a frame of " + std::to_string(length) +
                             " bytes: a frame holds less than 4 GiB.");
        // Must precede the checksum, which covers the length field as well.
        storeLe32(buffer_.get() + start, static_cast<std::uint32_t>(length));
        const std::uint32_t crc = Crc32::compute(buffer_.get() + start, offset_ - start);
        writeUint32(crc);
        return static_cast<std::uint32_t>(length);
    } catch (...) {
        // A refused frame leaves no partial bytes behind.
        offset_ = start;
        throw;
    }
}

// For integer key 7 and a 10-byte text, the head takes 4 + 5 + 1 + 4 = 14 bytes and the stored
// length is 14 + 10 + 4 = 28. Only those 14 bytes are appended here.
std::uint32_t BinaryWriterImpl::writeTextFrameHead(const Key &key, std::uint64_t textBytes)
{
    const std::size_t start = offset_;
    try {
        reserveBytes(4);
        offset_ += 4;
        writeKey(key);
        checkCount(textBytes, "a text");
        writeByte(textTypeByte);
        writeUint32(static_cast<std::uint32_t>(textBytes));
        // Computed as writeFrame does, and refused past the same limit.
        const std::uint64_t length = offset_ - start + textBytes + 4;
        if (length > 0xFFFFFFFFull)
            throw OrletError("Cannot write a frame of " + std::to_string(length) +
                             " bytes: a frame holds less than 4 GiB.");
        storeLe32(buffer_.get() + start, static_cast<std::uint32_t>(length));
        return static_cast<std::uint32_t>(length);
    } catch (...) {
        // Drops the unfinished head but keeps earlier frames and any capacity gained.
        offset_ = start;
        throw;
    }
}

} // namespace orlet
