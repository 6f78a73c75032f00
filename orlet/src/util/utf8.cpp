#include "util/utf8.h"

#include <cstring>

namespace orlet::utf8 {

std::size_t firstInvalid(const std::uint8_t *d, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        if (d[i] < 0x80) {
            // Most stored text is ASCII: test eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, d + i, 8);
                if (w & 0x8080808080808080ull)
                    break;
                i += 8;
            }
            while (i < n && d[i] < 0x80)
                ++i;
            continue;
        }
        const std::uint8_t c = d[i];
        if (c < 0xC2)
            return i; // a continuation byte out of place, or an overlong two-byte form
        if (c < 0xE0) {
            if (i + 1 >= n || (d[i + 1] & 0xC0) != 0x80)
                return i;
            i += 2;
            continue;
        }
        if (c < 0xF0) {
            if (i + 2 >= n)
                return i;
            const std::uint8_t c1 = d[i + 1], c2 = d[i + 2];
            if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80)
                return i;
            if (c == 0xE0 && c1 < 0xA0)
                return i; // overlong
            if (c == 0xED && c1 >= 0xA0)
                return i; // surrogate
            i += 3;
            continue;
        }
        if (c < 0xF5) {
            if (i + 3 >= n)
                return i;
            const std::uint8_t c1 = d[i + 1], c2 = d[i + 2], c3 = d[i + 3];
            if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80)
                return i;
            if (c == 0xF0 && c1 < 0x90)
                return i; // overlong
            if (c == 0xF4 && c1 >= 0x90)
                return i; // past U+10FFFF
            i += 4;
            continue;
        }
        return i;
    }
    return n;
}

bool isValid(const std::uint8_t *data, std::size_t length)
{
    return firstInvalid(data, length) == length;
}

} // namespace orlet::utf8
