#include "util/utf8.h"

#include <array>
#include <cstring>

namespace orlet::utf8 {

namespace {

// A validating automaton. States:
//   0 accept, 1..3 that many continuation bytes still due,
//   4 after E0 (next A0..BF), 5 after ED (next 80..9F, no surrogates),
//   6 after F0 (next 90..BF), 7 after F4 (next 80..8F, nothing past U+10FFFF),
//   8 rejected (stays rejected).
// Each byte has one 64-bit row holding, in six bits per state, the next state
// times six; a step is then one shift of a row that does not depend on the
// state, so the chain of dependent work per byte is a shift and a mask.
constexpr int rejected = 8;
constexpr unsigned rejectedState = rejected * 6;

constexpr std::array<std::uint64_t, 256> makeRows()
{
    std::array<std::array<int, 256>, 9> next{};
    for (auto &row : next)
        row.fill(rejected);
    for (int b = 0; b < 256; ++b) {
        const bool cont = b >= 0x80 && b <= 0xBF;
        if (b < 0x80)
            next[0][b] = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            next[0][b] = 1;
        else if (b == 0xE0)
            next[0][b] = 4;
        else if (b == 0xED)
            next[0][b] = 5;
        else if (b >= 0xE1 && b <= 0xEF)
            next[0][b] = 2;
        else if (b == 0xF0)
            next[0][b] = 6;
        else if (b >= 0xF1 && b <= 0xF3)
            next[0][b] = 3;
        else if (b == 0xF4)
            next[0][b] = 7;
        if (cont) {
            next[1][b] = 0;
            next[2][b] = 1;
            next[3][b] = 2;
        }
        if (b >= 0xA0 && b <= 0xBF)
            next[4][b] = 1;
        if (b >= 0x80 && b <= 0x9F)
            next[5][b] = 1;
        if (b >= 0x90 && b <= 0xBF)
            next[6][b] = 2;
        if (b >= 0x80 && b <= 0x8F)
            next[7][b] = 2;
    }
    std::array<std::uint64_t, 256> rows{};
    for (int b = 0; b < 256; ++b)
        for (int s = 0; s < 9; ++s)
            rows[static_cast<std::size_t>(b)] |= static_cast<std::uint64_t>(next[s][b] * 6) << (s * 6);
    return rows;
}

constexpr auto rows = makeRows();

inline unsigned step(unsigned state, std::uint8_t byte)
{
    return static_cast<unsigned>(rows[byte] >> state) & 63;
}

inline bool asciiWord(const std::uint8_t *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

// The state after a run of bytes, starting from accept.
inline unsigned run(const std::uint8_t *p, std::size_t n)
{
    unsigned s = 0;
    std::size_t i = 0;
    while (i < n) {
        if (s == 0 && i + 8 <= n && asciiWord(p + i)) {
            i += 8;
            continue;
        }
        s = step(s, p[i]);
        ++i;
    }
    return s;
}

// Moves a cut forward past continuation bytes, so each piece starts where a
// character starts. More than three in a row are invalid anyway: the cut then
// stays, and the piece before it fails on them.
inline std::size_t characterStart(const std::uint8_t *p, std::size_t at, std::size_t n)
{
    for (int k = 0; k < 4 && at < n; ++k, ++at)
        if ((p[at] & 0xC0) != 0x80)
            return at;
    return at;
}

} // namespace

bool isValid(const std::uint8_t *d, std::size_t n)
{
    // Long texts are cut into four pieces whose automata run side by side:
    // one chain of dependent steps alone would leave the core idle.
    constexpr std::size_t pieces = 4;
    if (n < 256)
        return run(d, n) == 0;
    std::size_t begin[pieces + 1];
    begin[0] = 0;
    for (std::size_t k = 1; k < pieces; ++k)
        begin[k] = characterStart(d, n * k / pieces, n);
    begin[pieces] = n;
    for (std::size_t k = 1; k < pieces; ++k)
        if (begin[k] < begin[k - 1])
            begin[k] = begin[k - 1];

    unsigned s[pieces] = {};
    const std::uint8_t *p[pieces];
    std::size_t left[pieces];
    std::size_t common = n;
    for (std::size_t k = 0; k < pieces; ++k) {
        p[k] = d + begin[k];
        left[k] = begin[k + 1] - begin[k];
        if (left[k] < common)
            common = left[k];
    }
    constexpr std::size_t block = 64;
    for (std::size_t i = 0; i + block <= common; i += block) {
        // One test for a block of every piece: ASCII text passes at word speed,
        // and mixed text almost never takes this branch, so it stays predicted.
        std::uint64_t high = 0;
        unsigned pending = 0;
        for (std::size_t k = 0; k < pieces; ++k) {
            for (std::size_t j = 0; j < block; j += 8) {
                std::uint64_t w;
                std::memcpy(&w, p[k] + i + j, 8);
                high |= w;
            }
            pending |= s[k];
        }
        if (pending == 0 && (high & 0x8080808080808080ull) == 0)
            continue;
        for (std::size_t j = 0; j < block; j += 4) {
            for (std::size_t k = 0; k < pieces; ++k) {
                const std::uint8_t *q = p[k] + i + j;
                unsigned x = s[k];
                x = step(x, q[0]);
                x = step(x, q[1]);
                x = step(x, q[2]);
                x = step(x, q[3]);
                s[k] = x;
            }
        }
    }
    const std::size_t done = common / block * block;
    unsigned bad = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        unsigned x = s[k];
        for (std::size_t i = done; i < left[k]; ++i)
            x = step(x, p[k][i]);
        bad |= x;
    }
    return bad == 0;
}

std::size_t firstInvalid(const std::uint8_t *d, std::size_t n)
{
    if (isValid(d, n))
        return n;
    // Rare: walk again to name the first bad sequence.
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        unsigned s = step(0, d[i++]);
        while (s != 0 && s != rejectedState && i < n)
            s = step(s, d[i++]);
        if (s != 0)
            return start;
    }
    return n;
}

namespace {

// The state after a piece, from the state the pieces before it left: the
// character cut at its start is finished byte by byte, the whole characters
// after it are checked at full speed, and a character cut at its end is
// carried on to the next piece.
unsigned continuePieces(unsigned s, const std::uint8_t *d, std::size_t n)
{
    std::size_t i = 0;
    while (s != 0 && s != rejectedState && i < n)
        s = step(s, d[i++]);
    if (s != 0)
        return s;
    // The last character's lead byte, when one of the last four bytes is a
    // lead byte: the tail from it may be unfinished.
    std::size_t tail = n;
    for (std::size_t back = 1; back <= 4 && back <= n - i; ++back) {
        const std::uint8_t b = d[n - back];
        if ((b & 0xC0) != 0x80) {
            if (b >= 0xC0)
                tail = n - back;
            break;
        }
    }
    if (!isValid(d + i, tail - i))
        return rejectedState;
    for (std::size_t j = tail; j < n; ++j)
        s = step(s, d[j]);
    return s;
}

} // namespace

std::size_t firstInvalid(std::span<const std::string_view> pieces)
{
    std::size_t total = 0;
    unsigned s = 0;
    for (std::string_view piece : pieces) {
        total += piece.size();
        if (s != rejectedState)
            s = continuePieces(s, reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size());
    }
    if (s == 0)
        return total;
    // Rare: walk again, across the pieces, to name the first bad sequence.
    std::size_t offset = 0;
    std::size_t start = 0;
    s = 0;
    for (std::string_view piece : pieces) {
        for (char c : piece) {
            if (s == 0)
                start = offset;
            s = step(s, static_cast<std::uint8_t>(c));
            ++offset;
            if (s == rejectedState)
                return start;
        }
    }
    return s == 0 ? total : start;
}

} // namespace orlet::utf8
