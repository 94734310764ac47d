#include "klv/data/utf8.h"
#include "klv/data/value.h"

#include <gtest/gtest.h>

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
