// What the server's own helpers let through: a database's text made fit for the log, an
// operator key's shape, and an administrator's date.

#include "Rpc.h"
#include "UtcTime.h"
#include "auth/Keys.h"

#include <gtest/gtest.h>

namespace {

using klv::appserver::storedTimeOf;
using klv::appserver::withoutValues;
namespace auth = klv::appserver::auth;

TEST(LogText, DatabaseTextsLoseEveryQuotedValue)
{
    // Text between quotes, or in the parentheses after an equals sign, becomes an ellipsis, while
    // the column name in its own parentheses stays. The second case loses its DETAIL line with the
    // line break, and an unclosed quote drops everything after it.
    const struct {
        const char* detail;
        const char* expected;
    } cases[] = {
        {"invalid input syntax for type timestamp: \"39053344705\"", "invalid input syntax for type timestamp: \"…\""},
        {"duplicate key value violates unique constraint \"cliente_pkey\"\nDETAIL:  Key (cdcliente)=(F39053344705) "
         "already exists.",
         "duplicate key value violates unique constraint \"…\""},
        {"Key (cdcliente)=(F39053344705) already exists", "Key (cdcliente)=(…) already exists"},
        {"value 'Gervásio' too long", "value '…' too long"},
        {"unterminated \"Gervásio", "unterminated \""},
        {"server closed the connection unexpectedly", "server closed the connection unexpectedly"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutValues(c.detail), c.expected) << c.detail;
}

TEST(LogText, OnlyAKeyOfTheRightShapeHasAPrefix)
{
    const auth::NewKey k = auth::makeKey();
    EXPECT_EQ(auth::keyPrefix(k.key), k.prefix);
    EXPECT_EQ(auth::keyHash(k.key), k.hash);
    EXPECT_TRUE(auth::sameHash(auth::keyHash(k.key), k.hash));
    EXPECT_FALSE(auth::sameHash(auth::keyHash(k.key + "x"), k.hash));
    // Length and content are tried apart: one character too few, one too many, then keys of
    // unchanged length with another start or with a dash in place of the character at index 12.
    for (const std::string& bad : {std::string(), k.key.substr(1), k.key + "A", "klv_" + std::string(52, '!'),
                                   "xyz_" + k.key.substr(4), k.key.substr(0, 12) + "-" + k.key.substr(13)})
        EXPECT_FALSE(auth::keyPrefix(bad)) << bad;
}

TEST(LogText, AdministratorsDatesAreReadStrictly)
{
    // Parts left out are filled with zeros, and a T between date and time becomes a space.
    EXPECT_EQ(storedTimeOf("2026-12-19"), "2026-12-19 00:00:00");
    EXPECT_EQ(storedTimeOf("2026-12-19 10:05"), "2026-12-19 10:05:00");
    EXPECT_EQ(storedTimeOf("2026-12-19T10:05:07"), "2026-12-19 10:05:07");
    // The shape alone is not enough: 2026-02-30 is well formed but no such day exists.
    for (const char* bad : {"", "ontem", "2026-02-30", "2026-12-19 24:00", "2026-12-19x", "19/12/2026", "2026-1-19"})
        EXPECT_FALSE(storedTimeOf(bad)) << bad;
}

}  // namespace
