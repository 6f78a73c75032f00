#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// The same for one text given as consecutive pieces, a character possibly
// cut between two of them: the offset in the whole text, or its length.
std::size_t firstInvalid(std::span<const std::string_view> pieces);

} // namespace orlet::utf8
