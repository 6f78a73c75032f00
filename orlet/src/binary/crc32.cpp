#include "binary/crc32.h"
#include "util/byte_order.h"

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

} // namespace

namespace {

// Folds 16 bytes into the register (no pre- or post-inversion here).
inline std::uint32_t fold16(std::uint32_t c, const std::uint8_t *data)
{
    const auto &t = tables;
    const std::uint32_t a = loadLe32(data) ^ c;
    const std::uint32_t b = loadLe32(data + 4);
    const std::uint32_t d = loadLe32(data + 8);
    const std::uint32_t e = loadLe32(data + 12);
    return t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
           t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
           t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
           t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
}

inline std::uint32_t foldBytes(std::uint32_t c, const std::uint8_t *data, std::size_t length)
{
    while (length >= 16) {
        c = fold16(c, data);
        data += 16;
        length -= 16;
    }
    while (length-- > 0)
        c = tables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return c;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected bit
// order of the register (bit 31 is x^0).
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// x^(8n) modulo the CRC polynomial: what feeding n zero bytes multiplies the
// register by.
std::uint32_t shiftByBytes(std::uint64_t n)
{
    std::uint32_t result = 1u << 31; // x^0
    std::uint32_t power = 1u << 23;  // x^8
    while (n != 0) {
        if (n & 1)
            result = multiplyModP(power, result);
        power = multiplyModP(power, power);
        n >>= 1;
    }
    return result;
}

} // namespace

std::uint32_t Crc32::update(std::uint32_t crc, const std::uint8_t *data, std::size_t length)
{
    std::uint32_t c = ~crc;
    // Long runs go in three lanes folded side by side, each its own chain of
    // table loads, and are joined afterwards: the register after A then B is
    // the register after A moved past |B| zero bytes, xor B's own register.
    constexpr std::size_t laneThreshold = 3 * 4096;
    if (length >= laneThreshold) {
        const std::size_t lane = length / 3 / 16 * 16;
        const std::uint8_t *p0 = data, *p1 = data + lane, *p2 = data + 2 * lane;
        std::uint32_t c0 = c, c1 = 0, c2 = 0;
        for (std::size_t i = 0; i < lane; i += 16) {
            c0 = fold16(c0, p0 + i);
            c1 = fold16(c1, p1 + i);
            c2 = fold16(c2, p2 + i);
        }
        const std::uint32_t shift = shiftByBytes(lane);
        c = multiplyModP(shift, multiplyModP(shift, c0) ^ c1) ^ c2;
        data += 3 * lane;
        length -= 3 * lane;
    }
    return ~foldBytes(c, data, length);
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
