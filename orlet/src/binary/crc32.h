#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orlet {

// CRC-32 as zlib and PNG compute it: reflected polynomial 0xEDB88320,
// preset and final xor 0xFFFFFFFF. Table driven, sixteen bytes per step.
class Crc32 {
public:
    static std::uint32_t compute(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);
    static std::uint32_t compute(const std::uint8_t *data, std::size_t length);
    // Continues a CRC over more bytes: update(update(0, a), b) == compute(a + b).
    static std::uint32_t update(std::uint32_t crc, const std::uint8_t *data, std::size_t length);
};

} // namespace orlet
