#include "binary/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace orlet {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][i] = c;
    }
    // Table s advances a byte through s further zero bytes, so eight bytes
    // are folded in one step.
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables tables = makeTables();

inline std::uint32_t loadLe32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

} // namespace

std::uint32_t Crc32::update(std::uint32_t crc, const std::uint8_t *data, std::size_t length)
{
    std::uint32_t c = ~crc;
    const auto &t = tables;
    while (length >= 8) {
        const std::uint32_t one = loadLe32(data) ^ c;
        const std::uint32_t two = loadLe32(data + 4);
        c = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
            t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
        data += 8;
        length -= 8;
    }
    while (length-- > 0)
        c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t Crc32::compute(const std::uint8_t *data, std::size_t length)
{
    return update(0, data, length);
}

std::uint32_t Crc32::compute(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length)
{
    return update(0, bytes.subspan(offset, length).data(), length);
}

} // namespace orlet
