/*
 * Turns values and frames into bytes and back in memory, and builds expected byte sequences from
 * readable hex text. Encoding and decoding fall back to one shared registry of built-in adapters;
 * a test with adapters of its own has to pass its registry to both directions.
 */
#pragma once

#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "registry/type_registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orlet::test {

using ByteVec = std::vector<std::uint8_t>;

inline const TypeRegistryImpl &builtInRegistry()
{
    // Built on first use and kept until the program ends, so references taken through the default
    // arguments stay valid.
    static const TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    return registry;
}

// The bytes of one value: type byte and payload.
inline ByteVec encodeValue(const Value &value, const TypeRegistry &registry = builtInRegistry())
{
    BinaryWriterImpl writer(registry);
    writer.write(value);
    auto bytes = writer.toBytes();
    return ByteVec(bytes.begin(), bytes.end());
}

// Reads the first value only; bytes that follow it are not looked at here.
inline Value decodeValue(const ByteVec &bytes, const TypeRegistry &registry = builtInRegistry())
{
    BinaryReaderImpl reader(bytes, registry);
    return reader.read();
}

inline ByteVec encodeFrame(const Frame &frame, const TypeRegistry &registry = builtInRegistry())
{
    BinaryWriterImpl writer(registry);
    writer.writeFrame(frame);
    auto bytes = writer.toBytes();
    return ByteVec(bytes.begin(), bytes.end());
}

// "14 00 00 00 | 01 01 61" -> bytes; bars and blanks are ignored.
inline ByteVec hex(const std::string &text)
{
    ByteVec out;
    // Holds the high digit until its partner arrives, -1 meaning none is waiting. Separators do
    // not reset it, so "1 4" gives the byte 0x14, and an odd last digit is dropped.
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline ByteVec concat(std::initializer_list<ByteVec> parts)
{
    ByteVec out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace orlet::test
