/*
 * Decodes UTF-8 by hand to check, count and cut text by code point. One helper judges the sequence
 * at a position, and the public functions step through the text by its answer: validation stops at
 * the first malformed sequence, while counting and cutting pass over its first byte as one
 * character, so they reach their end on arbitrary bytes.
 */
#include "klv/data/utf8.h"

#include <cstdint>
#include <cstring>

namespace klv::data {
namespace {

// Length of the well-formed sequence starting at text[i], or 0 when it is malformed.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        cp = lead & 0x07;
    } else
        return 0;
    // A sequence cut off by the end of the text is malformed; the reads below rely on this check.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum for the length refuses overlongs: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

bool utf8Valid(std::string_view text)
{
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < text.size();) {
        // Plain ASCII, most of what is stored, is passed eight bytes at a time.
        if (std::uint64_t word = 0; i + sizeof word <= text.size()) {
            // Copied because the text may have any alignment; the mask tests every byte's top bit,
            // so byte order does not matter.
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & highBits) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const std::size_t len = sequenceLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t len = sequenceLength(text, i);
        i += len == 0 ? 1 : len;
    }
    return count;
}

std::string utf8Truncate(std::string_view text, std::size_t chars)
{
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < chars; ++count) {
        const std::size_t len = sequenceLength(text, i);
        i += len == 0 ? 1 : len;
    }
    return std::string(text.substr(0, i));
}

}  // namespace klv::data
