/*
 * Checks that text is measured and cut by code point rather than by byte, that malformed UTF-8 is
 * refused at any offset within runs of ASCII, and that ISO dates are parsed strictly and written
 * back in full.
 */
#include "klv/data/utf8.h"
#include "klv/data/value.h"

#include <gtest/gtest.h>

#include <string>

using namespace klv::data;

TEST(Utf8, TruncatesByCharactersNeverCuttingOne)
{
    EXPECT_EQ(utf8Truncate("Município", 4), "Muni");
    EXPECT_EQ(utf8Truncate("Município", 5), "Munic");
    // The limit counts characters: "ã" takes two bytes, so this result is three bytes long.
    EXPECT_EQ(utf8Truncate("São", 2), "Sã");
    EXPECT_EQ(utf8Truncate("ação", 100), "ação");
    EXPECT_EQ(utf8Truncate("€€€", 1), "€");
    EXPECT_EQ(utf8Truncate("", 3), "");
    EXPECT_EQ(utf8Length("Município"), 9u);
    EXPECT_EQ(utf8Length("😀a"), 2u);
}

TEST(Utf8, RecognisesMalformedText)
{
    EXPECT_TRUE(utf8Valid("Funcionário"));
    EXPECT_FALSE(utf8Valid("\xC3"));          // cut sequence
    EXPECT_FALSE(utf8Valid("\xC0\xAF"));      // overlong
    EXPECT_FALSE(utf8Valid("\xED\xA0\x80"));  // surrogate
    // The literal is split because a hex escape takes every hex digit after it, and "b" would join
    // \xFF.
    EXPECT_EQ(utf8Length("a\xFF"
                         "b"),
              3u);  // a stray byte counts as one
}

// Around and across every eight-byte stretch of ASCII: each malformed sequence is found wherever
// it stands, and each well-formed one passes.
TEST(Utf8, JudgesASequenceWhereverItStandsAmongAscii)
{
    // Cut sequences stay malformed before more text, since 'a' is no continuation byte;
    // \xF4\x90\x80\x80 lies above U+10FFFF.
    const char* const malformed[] = {"\xC3", "\xC0\xAF",         "\xED\xA0\x80", "\x80",
                                     "\xFF", "\xF4\x90\x80\x80", "\xE2\x82"};
    const char* const wellFormed[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
    for (std::size_t length = 0; length <= 24; ++length) {
        // Running up to length itself also puts the sequence last, where a cut one meets the end
        // of the text.
        for (std::size_t at = 0; at <= length; ++at) {
            const std::string ascii(length, 'a');
            for (const char* bad : malformed)
                EXPECT_FALSE(utf8Valid(ascii.substr(0, at) + bad + ascii.substr(at)))
                    << length << " " << at << " " << bad;
            for (const char* good : wellFormed)
                EXPECT_TRUE(utf8Valid(ascii.substr(0, at) + good + ascii.substr(at))) << length << " " << at;
        }
        EXPECT_TRUE(utf8Valid(std::string(length, 'z')));
    }
}

TEST(DateTimeValue, ParsesAndFormatsIso)
{
    auto dt = DateTime::parse("1980-02-29T13:45:07");
    // Stops here on a failed parse, as the next line dereferences the result.
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->toIso(), "1980-02-29T13:45:07");
    EXPECT_EQ(DateTime::parse("2024-05-01")->toIso(), "2024-05-01T00:00:00");
    // 1981 is no leap year, while 1980 above is.
    EXPECT_FALSE(DateTime::parse("1981-02-29T00:00:00"));
    EXPECT_FALSE(DateTime::parse("2024-13-01T00:00:00"));
    EXPECT_FALSE(DateTime::parse("2024-01-01T24:00:00"));
    EXPECT_FALSE(DateTime::parse("01/02/2024"));
    EXPECT_TRUE(DateTime{}.isZero());
    EXPECT_EQ(DateTime{}.toIso(), "1899-12-30T00:00:00");
}
