#include "klv/data/utf8.h"
#include "klv/data/value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace klv::data;

TEST(Utf8, TruncatesByCharactersNeverCuttingOne)
{
    EXPECT_EQ(utf8Truncate("Município", 4), "Muni");
    EXPECT_EQ(utf8Truncate("Município", 5), "Munic");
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
    EXPECT_EQ(utf8Length("a\xFF"
                         "b"),
              3u);  // a stray byte counts as one
}

// Around and across every eight-byte stretch of ASCII: each malformed sequence is found wherever
// it stands, and each well-formed one passes.
TEST(Utf8, JudgesASequenceWhereverItStandsAmongAscii)
{
    const char* const malformed[] = {"\xC3", "\xC0\xAF",         "\xED\xA0\x80", "\x80",
                                     "\xFF", "\xF4\x90\x80\x80", "\xE2\x82"};
    const char* const wellFormed[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
    for (std::size_t length = 0; length <= 24; ++length) {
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

namespace {

// UTF-8 judged one byte at a time, by the table of well-formed sequences (lead bytes C2-F4, the
// narrower second byte after E0, ED, F0 and F4), as a check on the reader's own way.
bool wellFormedByteByByte(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const unsigned lead = b(0);
        std::size_t len = 0;
        unsigned low = 0x80, high = 0xBF;  // the second byte's range
        if (lead < 0x80)
            len = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            len = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            len = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            len = 4;
        else
            return false;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if (b(k) < (k == 1 ? low : 0x80) || b(k) > (k == 1 ? high : 0xBF))
                return false;
        i += len;
    }
    return true;
}

}  // namespace

// Every sequence at every place of ASCII texts of 0 to 40 bytes starting at every alignment, and
// cut short at the text's end (so across the end of each eight-byte stretch), judged as the byte
// by byte reading judges it.
TEST(Utf8, EveryPlaceAndAlignmentIsJudgedAsByteByByte)
{
    const std::string sequences[] = {
        "\x7F",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\x80",
        "\xBF",
        "\xFE",
        "\xFF",
        "\xC3\x28",
        "\xE2\x28\xA1",
        "\xF0\x9F\x28\x80",
    };
    int judged = 0;
    for (std::size_t length = 0; length <= 40; ++length)
        for (std::size_t alignment = 0; alignment < 8; ++alignment)
            for (std::size_t at = 0; at <= length; ++at)
                for (const std::string& sequence : sequences) {
                    const std::string buffer =
                        std::string(alignment, 'z') + std::string(at, 'a') + sequence + std::string(length - at, 'b');
                    const std::string_view text = std::string_view(buffer).substr(alignment);
                    for (std::size_t cut = 1; cut <= sequence.size(); ++cut) {
                        const std::string_view part = cut == sequence.size() ? text : text.substr(0, at + cut);
                        ASSERT_EQ(utf8Valid(part), wellFormedByteByByte(part))
                            << length << " " << alignment << " " << at << " " << sequence.size() << " " << cut;
                        ++judged;
                    }
                }
    EXPECT_GT(judged, 100000);
}

TEST(DateTimeValue, ParsesAndFormatsIso)
{
    auto dt = DateTime::parse("1980-02-29T13:45:07");
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->toIso(), "1980-02-29T13:45:07");
    EXPECT_EQ(DateTime::parse("2024-05-01")->toIso(), "2024-05-01T00:00:00");
    EXPECT_FALSE(DateTime::parse("1981-02-29T00:00:00"));
    EXPECT_FALSE(DateTime::parse("2024-13-01T00:00:00"));
    EXPECT_FALSE(DateTime::parse("2024-01-01T24:00:00"));
    EXPECT_FALSE(DateTime::parse("01/02/2024"));
    EXPECT_TRUE(DateTime{}.isZero());
    EXPECT_EQ(DateTime{}.toIso(), "1899-12-30T00:00:00");
}
