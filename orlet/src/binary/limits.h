#pragma once

#include <cstddef>
#include <cstdint>

namespace orlet::limits {

// Lists and maps nested deeper than this are refused by the encoder and by the
// decoder alike, so a frame that was written can always be read back and a
// damaged file cannot exhaust the stack.
inline constexpr int maxNestingDepth = 256;

// Integers travel as doubles; beyond this magnitude they would read back as
// another number.
inline constexpr std::int64_t maxExactInteger = std::int64_t{1} << 53;

inline constexpr std::size_t maxTextKeyBytes = 255;
inline constexpr std::int64_t maxIntegerKey = 0xFFFFFFFFll;
inline constexpr std::size_t maxBigIntDigits = 255;
inline constexpr std::size_t maxBoxNameLetters = 255;

// Milliseconds a stored date-time may lie away from the epoch.
inline constexpr std::int64_t maxDateTimeMilliseconds = 8'640'000'000'000'000ll;

} // namespace orlet::limits
