/*
 * Checks the UTF-8 validator against a table of short sequences with known answers, then against a
 * plain decoder on long random texts. firstInvalid must give the offset where the first bad
 * sequence starts, or the text's length when there is none, and isValid must agree with it. The
 * reference decoder answers by the same convention, so results compare directly.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using orlet::utf8::firstInvalid;
using orlet::utf8::isValid;

// Decodes code point by code point; the plain reading of the rules.
std::size_t referenceFirstInvalid(const std::string &s)
{
    const auto *d = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = d[i];
        int extra;
        // min is the smallest code point that needs this many bytes; anything below it is an
        // overlong form.
        std::uint32_t cp, min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // Stray continuation bytes and leads from F8 up end here.
            return i;
        }
        // The last byte needed is at i + extra, so this must come before the loop reads it. For
        // "ab\xd0", 2 + 1 >= 3 gives 2, the offset of the lead.
        if (i + static_cast<std::size_t>(extra) >= n)
            return i;
        for (int k = 1; k <= extra; ++k) {
            if ((d[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (d[i + static_cast<std::size_t>(k)] & 0x3F);
        }
        // c0 af decodes to 0x2F, below 0x80; ed a0 80 gives 0xD800, a surrogate; f4 90 80 80 gives
        // 0x110000, past the last code point.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return n;
}

TEST(Utf8Test, Sequences)
{
    struct Case {
        const char *name;
        std::string text;
        std::size_t firstBad; // npos: valid
    };
    const auto valid = std::string::npos;
    // The last text is split into two literals because \xd0a would be read as one longer escape.
    const Case cases[] = {
        {"empty", "", valid},
        {"ascii", "hello", valid},
        {"cyrillic", "Привет", valid},
        {"three bytes", "€ ✓", valid},
        {"four bytes", "𝄞", valid},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", valid},
        {"U+D7FF and U+E000", "\xed\x9f\xbf\xee\x80\x80", valid},
        {"lone continuation", "a\x80", 1},
        {"overlong two-byte C0", "\xc0\xaf", 0},
        {"overlong two-byte C1", "\xc1\xbf", 0},
        {"overlong three-byte", "\xe0\x80\xaf", 0},
        {"overlong four-byte", "\xf0\x80\x80\xaf", 0},
        {"surrogate D800", "ok\xed\xa0\x80", 2},
        {"surrogate DFFF", "\xed\xbf\xbf", 0},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"F5 lead", "\xf5\x80\x80\x80", 0},
        {"FF byte", "abc\xff", 3},
        {"cut two-byte", "ab\xd0", 2},
        {"cut four-byte", "\xf0\x9d\x84", 0},
        {"lead without continuation", "\xd0" "a", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto *d = reinterpret_cast<const std::uint8_t *>(c.text.data());
        EXPECT_EQ(isValid(c.text), c.firstBad == valid);
        EXPECT_EQ(firstInvalid(d, c.text.size()), c.firstBad == valid ? c.text.size() : c.firstBad);
    }
}

// Long texts are checked in pieces side by side; the answer must not depend
// on where the pieces are cut, nor on how long the ASCII runs are.
TEST(Utf8Test, LongTextsAgreeWithTheReference)
{
    // The fixed seed gives the same texts on every run, so a reported round can be repeated.
    std::mt19937 rng(5);
    // Order matters: the first six atoms are valid and even rounds draw from those alone. The
    // broken ones can still join into valid text, as \xc3 followed by \x80 does, so the expected
    // offset has to be computed.
    const std::string atoms[] = {"a", "word ", std::string(70, 'x'), "я", "€", "𝄞", "\x80", "\xc3", "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80", "\xe0\x80\x80"};
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const std::size_t target = 200 + rng() % 2000;
        const bool spoil = round % 2 == 1;
        while (s.size() < target)
            s += atoms[rng() % (spoil ? 11 : 6)];
        const std::size_t expected = referenceFirstInvalid(s);
        const auto *d = reinterpret_cast<const std::uint8_t *>(s.data());
        ASSERT_EQ(isValid(d, s.size()), expected == s.size()) << round;
        ASSERT_EQ(firstInvalid(d, s.size()), expected) << round;
    }
}

} // namespace
