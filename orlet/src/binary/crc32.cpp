#include "binary/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace orlet {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr Tables makeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][i] = c;
    }
    // Table s advances a byte through s further zero bytes, so sixteen bytes
    // are folded in one step.
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 16; ++s)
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
    while (length >= 16) {
        const std::uint32_t a = loadLe32(data) ^ c;
        const std::uint32_t b = loadLe32(data + 4);
        const std::uint32_t d = loadLe32(data + 8);
        const std::uint32_t e = loadLe32(data + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
        data += 16;
        length -= 16;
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
