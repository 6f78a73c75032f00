#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orlet {

// A little-endian 32-bit word at any alignment, as box files store them.
inline std::uint32_t loadLe32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

} // namespace orlet
