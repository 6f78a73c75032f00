#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orlet::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValid(const std::uint8_t *data, std::size_t length);
inline bool isValid(std::string_view text)
{
    return isValid(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

// Offset of the first byte of the first malformed sequence, or length when valid.
std::size_t firstInvalid(const std::uint8_t *data, std::size_t length);

} // namespace orlet::utf8
