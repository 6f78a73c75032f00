/*
 * Decodes typed values and whole frames from a byte span by moving one cursor, offset_, forward
 * under an upper bound, limit_. Reading a frame checks its length and CRC, narrows the limit to
 * the key and value, and then decodes them through the same reads that serve nested data. A type
 * byte selects the decoder, and lists and maps recurse with a depth one greater. Reads compare
 * their size with the bytes left before touching the span, so offset_ stays at or below limit_ and
 * their difference cannot wrap.
 */
#include "binary/binary_reader.h"

#include "binary/crc32.h"
#include "binary/limits.h"
#include "orlet/error.h"
#include "registry/type_registry.h"
#include "util/utf8.h"
#include "util/byte_order.h"

#include <bit>
#include <cstring>
#include <unordered_map>

namespace orlet {

namespace {

// memcpy is used because p need not be aligned for a 64-bit load. The bytes 00 00 00 00 00 00 F0
// 3F give 1.0 on either byte order.
inline double loadLe64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
        v = r;
    }
    return std::bit_cast<double>(v);
}

// Truncates toward zero. NaN, the infinities and anything outside the 64-bit
// range would make the conversion undefined, so they are refused.
inline std::int64_t toInteger(double d)
{
    // The negated form catches NaN, for which both comparisons are false. The lower bound, -2^63,
    // is itself a valid result, while 2^63 is one past the largest and is excluded.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw RangeError("Stored integer is not a finite number within the 64-bit range.");
    return static_cast<std::int64_t>(d);
}

[[noreturn]] void tooDeep()
{
    throw OrletError("Lists and maps nested deeper than " + std::to_string(limits::maxNestingDepth) +
                     " levels. Frame might be corrupted.");
}

} // namespace

BinaryReaderImpl::BinaryReaderImpl(std::span<const std::uint8_t> bytes, const TypeRegistry &registry)
    : bytes_(bytes), registry_(&registry), offset_(0), limit_(bytes.size())
{
}

void BinaryReaderImpl::require(std::size_t n) const
{
    // Compared by subtraction, since offset_ + n could wrap for a huge n and pass.
    if (n > limit_ - offset_)
        throw RangeError();
}

// The product is taken in 64 bits: 0x20000000 elements of 8 bytes would wrap to 0 in 32 bits and
// pass.
void BinaryReaderImpl::requireCount(std::uint32_t count, std::size_t elementSize) const
{
    // Checked against the bytes left before anything is reserved for the elements.
    if (static_cast<std::uint64_t>(count) * elementSize > limit_ - offset_)
        throw RangeError();
}

void BinaryReaderImpl::limitAvailableBytes(std::size_t n)
{
    // Checking against the current limit means this can only narrow it; resetLimit is what widens
    // it again.
    require(n);
    limit_ = offset_ + n;
}

void BinaryReaderImpl::skip(std::size_t n)
{
    require(n);
    offset_ += n;
}

std::uint8_t BinaryReaderImpl::readByte()
{
    require(1);
    return bytes_[offset_++];
}

std::uint32_t BinaryReaderImpl::readUint32()
{
    require(4);
    const std::uint32_t v = loadLe32(bytes_.data() + offset_);
    offset_ += 4;
    return v;
}

double BinaryReaderImpl::readDouble()
{
    require(8);
    const double d = loadLe64(bytes_.data() + offset_);
    offset_ += 8;
    return d;
}

std::int64_t BinaryReaderImpl::readInt()
{
    // Integers are stored as doubles, so beyond 2^53 in magnitude only values a double can
    // represent come back.
    return toInteger(readDouble());
}

bool BinaryReaderImpl::readBool()
{
    return readByte() != 0;
}

std::span<const std::uint8_t> BinaryReaderImpl::viewBytes(std::size_t n)
{
    require(n);
    // The view shares the reader's memory and is valid only as long as the underlying buffer.
    auto view = bytes_.subspan(offset_, n);
    offset_ += n;
    return view;
}

std::string BinaryReaderImpl::readString()
{
    return readString(readUint32());
}

std::string BinaryReaderImpl::readString(std::size_t byteCount)
{
    require(byteCount);
    const std::uint8_t *p = bytes_.data() + offset_;
    const std::size_t bad = utf8::firstInvalid(p, byteCount);
    // A result equal to byteCount means that no invalid byte was found. The cursor moves only
    // after this check.
    if (bad != byteCount)
        throw FormatError("Invalid UTF-8 in text (at byte " + std::to_string(bad) + " of " +
                          std::to_string(byteCount) + ").");
    offset_ += byteCount;
    return std::string(reinterpret_cast<const char *>(p), byteCount);
}

Bytes BinaryReaderImpl::readByteList()
{
    const std::uint32_t n = readUint32();
    auto view = viewBytes(n);
    return Bytes(view.begin(), view.end());
}

IntList BinaryReaderImpl::readIntList()
{
    const std::uint32_t n = readUint32();
    // This one check covers the whole loop, which then reads without checks of its own: 3 elements
    // need 24 bytes.
    requireCount(n, 8);
    IntList list(n);
    const std::uint8_t *p = bytes_.data() + offset_;
    for (std::uint32_t i = 0; i < n; ++i, p += 8)
        list[i] = toInteger(loadLe64(p));
    offset_ += 8 * static_cast<std::size_t>(n);
    return list;
}

RealList BinaryReaderImpl::readDoubleList()
{
    const std::uint32_t n = readUint32();
    requireCount(n, 8);
    RealList list(n);
    const std::uint8_t *p = bytes_.data() + offset_;
    for (std::uint32_t i = 0; i < n; ++i, p += 8)
        list[i] = loadLe64(p);
    offset_ += 8 * static_cast<std::size_t>(n);
    return list;
}

BoolList BinaryReaderImpl::readBoolList()
{
    const std::uint32_t n = readUint32();
    requireCount(n, 1);
    BoolList list(n);
    const std::uint8_t *p = bytes_.data() + offset_;
    for (std::uint32_t i = 0; i < n; ++i)
        list[i] = p[i] != 0;
    offset_ += n;
    return list;
}

TextList BinaryReaderImpl::readStringList()
{
    const std::uint32_t n = readUint32();
    // Even an empty string takes its 4-byte length, so this bounds the reservation; readString
    // checks the text itself.
    requireCount(n, 4);
    TextList list;
    list.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        list.push_back(readString());
    return list;
}

List BinaryReaderImpl::readList()
{
    return readListAt(0);
}

Map BinaryReaderImpl::readMap()
{
    return readMapAt(0);
}

List BinaryReaderImpl::readListAt(int depth)
{
    // The outermost container has depth 0, so exactly maxNestingDepth levels are accepted. This
    // bounds the recursion, whatever the input claims.
    if (depth >= limits::maxNestingDepth)
        tooDeep();
    const std::uint32_t n = readUint32();
    requireCount(n, 1);
    List list;
    list.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        list.push_back(readValue(depth + 1));
    return list;
}

Map BinaryReaderImpl::readMapAt(int depth)
{
    if (depth >= limits::maxNestingDepth)
        tooDeep();
    const std::uint32_t n = readUint32();
    // A key and a value take at least a type byte each.
    requireCount(n, 2);
    Map map;
    map.reserve(n);
    auto &entries = map.entries();
    // A repeated key keeps its first position and takes the later value. Small
    // maps search their few entries; larger ones index the keys by hash.
    constexpr std::uint32_t linearLimit = 16;
    // Maps a key's hash to its position in entries. It is a multimap because different keys can
    // share a hash.
    std::unordered_multimap<std::size_t, std::size_t> index;
    for (std::uint32_t i = 0; i < n; ++i) {
        Value key = readValue(depth + 1);
        Value value = readValue(depth + 1);
        // Decided by the stored count, not by the entries so far, so one map uses one method
        // throughout: 16 pairs are searched, 17 are indexed.
        if (n <= linearLimit) {
            MapEntry *found = nullptr;
            for (auto &e : entries)
                if (e.key == key) {
                    found = &e;
                    break;
                }
            // The pairs a=1, b=2, a=3 end as a=3, b=2.
            if (found)
                found->value = std::move(value);
            else
                entries.push_back(MapEntry{std::move(key), std::move(value)});
            continue;
        }
        const std::size_t h = hashValue(key);
        bool replaced = false;
        auto [first, last] = index.equal_range(h);
        for (auto it = first; it != last; ++it)
            if (entries[it->second].key == key) {
                entries[it->second].value = std::move(value);
                replaced = true;
                break;
            }
        if (!replaced) {
            // Must come before the push_back, while size() is still the new entry's position.
            index.emplace(h, entries.size());
            entries.push_back(MapEntry{std::move(key), std::move(value)});
        }
    }
    return map;
}

Key BinaryReaderImpl::readKey()
{
    const std::uint8_t type = readByte();
    // Integer keys are unsigned 32-bit values widened to 64 bits, so they are never negative here.
    if (type == 0)
        return static_cast<std::int64_t>(readUint32());
    if (type == 1) {
        // A single length byte limits text keys to 255 bytes.
        const std::size_t n = readByte();
        return readString(n);
    }
    throw OrletError("Unsupported key type. Frame might be corrupted.");
}

OrletList BinaryReaderImpl::readOrletList()
{
    const std::uint32_t n = readUint32();
    const std::size_t nameLength = readByte();
    auto nameBytes = viewBytes(nameLength);
    // One byte per letter: letters U+0000 to U+00FF, held here as UTF-8.
    std::string name;
    name.reserve(2 * nameLength);
    for (std::uint8_t b : nameBytes) {
        if (b < 0x80) {
            name.push_back(static_cast<char>(b));
        } else {
            // 0xE9 becomes the two bytes C3 A9.
            name.push_back(static_cast<char>(0xC0 | (b >> 6)));
            name.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    requireCount(n, 2); // the shortest key field is two bytes
    std::vector<Key> keys;
    keys.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        keys.push_back(readKey());
    return OrletList(std::move(name), std::move(keys));
}

Value BinaryReaderImpl::read()
{
    return readValue(0);
}

Value BinaryReaderImpl::readValue(int depth)
{
    const std::uint8_t typeId = readByte();
    switch (typeId) {
    case 0: return Value();
    case 1: return Value(readInt());
    case 2: return Value(readDouble());
    case 3: return Value(readBool());
    case 4: return Value(readString());
    case 5: return Value(readByteList());
    case 6: return Value(readIntList());
    case 7: return Value(readDoubleList());
    case 8: return Value(readBoolList());
    case 9: return Value(readStringList());
    // The depth passes unchanged, because readListAt and readMapAt add one for their elements.
    case 10: return Value(readListAt(depth));
    case 11: return Value(readMapAt(depth));
    case 12: return Value(readOrletList());
    default: break;
    }
    const ResolvedAdapter *resolved = registry_->findAdapterForTypeId(typeId);
    if (!resolved)
        throw OrletError("Cannot read, unknown typeId: " + std::to_string(typeId) +
                         ". Did you forget to register an adapter?");
    // The adapter reads from this same reader, so it shares the cursor and the limit.
    return resolved->adapter->read(*this);
}

std::optional<Frame> BinaryReaderImpl::readFrame(std::int64_t frameOffset)
{
    const std::size_t start = offset_;
    if (limit_ - offset_ < 4)
        return std::nullopt;
    const std::uint32_t length = loadLe32(bytes_.data() + start);
    // The length counts its own 4 bytes and the 4 of the CRC. Exactly 8 passes here, but leaves no
    // byte for a key, so readKey throws.
    if (length < 8)
        return std::nullopt;
    // Both sides leave out the length field; the two checks above keep either subtraction from
    // wrapping.
    if (limit_ - start - 4 < static_cast<std::size_t>(length) - 4)
        return std::nullopt;
    const std::uint32_t storedCrc = loadLe32(bytes_.data() + start + length - 4);
    // The CRC covers the length field too. Up to here offset_ is untouched, so a refused frame
    // leaves the cursor at its start.
    if (Crc32::compute(bytes_.data() + start, length - 4) != storedCrc)
        return std::nullopt;
    offset_ = start + 4;

    // With a length of 20 the key and value share 12 bytes, and the CRC starts at byte 16 of the
    // frame.
    limitAvailableBytes(length - 8);
    Frame frame;
    frame.key = readKey();
    // Nothing after the key marks a deletion. A stored null differs, as it still has its type
    // byte.
    if (offset_ == limit_)
        frame.deleted = true;
    else
        frame.value = read();
    frame.length = length;
    // The caller's offset is recorded as given; it is not derived from the cursor.
    frame.offset = frameOffset;

    // Jumps over body bytes the value left unread. This must precede resetLimit, which overwrites
    // the frame's end; the last step passes the CRC, leaving the cursor at start + length.
    offset_ = limit_;
    resetLimit();
    offset_ += 4;
    return frame;
}

} // namespace orlet
