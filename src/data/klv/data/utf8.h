#pragma once
// UTF-8 helpers. Field widths count characters (code points), never bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace klv::data {

// True when the text is well-formed UTF-8 (no overlongs, no surrogates).
[[nodiscard]] bool utf8Valid(std::string_view text);

// Number of code points; an invalid byte counts as one character.
[[nodiscard]] std::size_t utf8Length(std::string_view text);

// The first `chars` code points; a character is never cut in half.
[[nodiscard]] std::string utf8Truncate(std::string_view text, std::size_t chars);

}  // namespace klv::data
