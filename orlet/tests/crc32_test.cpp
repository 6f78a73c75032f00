/*
 * Checks Crc32 against well-known check values and against a slow reference that works bit by bit.
 * Lengths and start offsets are varied so that the head, body and tail of a fast implementation
 * are each compared, and a checksum continued over two pieces must equal the one taken in a single
 * pass.
 */
#include "binary/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using orlet::Crc32;

// The plain one-byte-per-step form of the same checksum, as the reference.
std::uint32_t bytewiseCrc(const std::uint8_t *p, std::size_t n)
{
    // The register starts as all ones and is inverted at the end, so empty input gives 0, as
    // KnownValues expects.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Bits leave at the low end; when the bit shifted out is 1, the reflected polynomial is
        // folded in.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(Crc32Test, KnownValues)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc32::compute(reinterpret_cast<const std::uint8_t *>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32::compute(nullptr, 0), 0u);
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc32::compute(reinterpret_cast<const std::uint8_t *>(fox.data()), fox.size()), 0x414FA339u);
}

TEST(Crc32Test, MatchesBytewiseFormAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(300);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    // Nine offsets cover each position within 8 bytes. Lengths 0 to 8 are all tried, then the step
    // grows: 10, 12, 14, 16, 19 and so on.
    for (std::size_t offset = 0; offset < 9; ++offset)
        for (std::size_t length = 0; offset + length <= data.size(); length += 1 + length / 8)
            ASSERT_EQ(Crc32::compute(data, offset, length), bytewiseCrc(data.data() + offset, length))
                << "offset " << offset << " length " << length;
}

TEST(Crc32Test, LongRunsFoldedInLanesMatchBytewiseForm)
{
    std::vector<std::uint8_t> data(70000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // The lengths sit just below, on and just above 12288, then 16 bytes further on. The longest
    // with the largest offset, 69995 + 5, ends exactly at the end of the buffer.
    for (std::size_t length : {12287u, 12288u, 12289u, 12303u, 12304u, 40000u, 69995u})
        for (std::size_t offset : {0u, 3u, 5u})
            EXPECT_EQ(Crc32::compute(data, offset, length), bytewiseCrc(data.data() + offset, length))
                << "offset " << offset << " length " << length;
}

TEST(Crc32Test, UpdateContinuesAcrossPieces)
{
    std::vector<std::uint8_t> data(40000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint32_t whole = Crc32::compute(data.data(), data.size());
    // The cuts at 0 and 40000 leave one piece empty, which must pass the checksum through
    // unchanged. The value handed on is a finished checksum, with 0 as the start.
    for (std::size_t cut : {0u, 1u, 7u, 8u, 333u, 20000u, 40000u}) {
        const std::uint32_t first = Crc32::update(0, data.data(), cut);
        EXPECT_EQ(Crc32::update(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

} // namespace
