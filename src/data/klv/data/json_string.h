#pragma once
// A text as a JSON string, the way Boost.JSON's serializer writes it: quotes, the two-character
// escapes it knows, \u00xx for the other control characters, every other byte (UTF-8 included)
// as it is. The writers that write packet text by hand (the change packet's, the data packet's)
// share it, so their text is the serializer's byte for byte; inline, as both write it per value.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace klv::data {

// The bytes a JSON string escapes: the quote, the backslash and the control characters.
inline constexpr std::array<bool, 256> jsonEscaped = [] {
    std::array<bool, 256> e{};
    for (int c = 0; c < 0x20; ++c)
        e[static_cast<std::size_t>(c)] = true;
    e['"'] = true;
    e['\\'] = true;
    return e;
}();

// The rest of a JSON string whose opening quote and s[0 .. from) are already written: the rest
// of s, escaped, and the closing quote.
inline void appendJsonStringFrom(std::string& out, std::string_view s, std::size_t from)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = from;
    for (std::size_t i = from; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!jsonEscaped[c])
            continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        out.push_back('\\');
        switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
            out.append("u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out.push_back('"');
}

inline void appendJsonString(std::string& out, std::string_view s)
{
    out.push_back('"');
    appendJsonStringFrom(out, s, 0);
}

}  // namespace klv::data
