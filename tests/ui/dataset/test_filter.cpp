// Filter expressions and the filtered switch.

#include "Fixtures.h"

#include "services/Abort.h"

#include <gtest/gtest.h>

using namespace klv::framework;
using namespace klvtest;

namespace {

// The rows are chosen to tell rules apart: Ana and ana differ in case alone, one name holds a
// quote, one starts with an accent, 0004 has a null NUM, and the 5 in 0005 sorts after "10" as
// text but before it as a number.
DataPacket fiveRows()
{
    return smallPacket({row("0001", "Ana", "10"), row("0002", "Bruno", "20"), row("0003", "O'Brien", "30"),
                        row("0004", "ana", nullptr), row("0005", "Élio", "5")});
}

struct FilterCase {
    const char* name;
    const char* expression;
    // The expected keys in row order, as the comparison is of whole vectors.
    std::vector<std::string> keys;
};

class FilterExpressions : public ::testing::TestWithParam<FilterCase> {};

}  // namespace

TEST_P(FilterExpressions, ShowOnlyTheMatchingRows)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    cds.setFilter(QString::fromUtf8(GetParam().expression));
    cds.setFiltered(true);
    EXPECT_EQ(keys(cds), GetParam().keys);
    // RecordCount counts the rows that pass the filter, not the five that are loaded.
    EXPECT_EQ(cds.RecordCount(), static_cast<int>(GetParam().keys.size()));
}

// Each precedence case would give other rows if grouped differently. AndBeforeOr reads as KEY =
// '0001' OR (KEY = '0002' AND NAME = 'x') and keeps 0001; with the OR taken first, no row would
// match. NotBeforeOr keeps all five; a NOT over the whole expression would lose 0001. Values
// compare with case, so 'Ana' leaves out 0004, while column names do not. NUM > 9 keeps 10, 20 and
// 30, which as text would all sort before "9".
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterExpressions,
    ::testing::Values(
        FilterCase{"Equal", "NAME = 'Ana'", {"0001"}}, FilterCase{"QuoteInsideLiteral", "NAME = 'O''Brien'", {"0003"}},
        FilterCase{"AccentedLiteral", "NAME = 'Élio'", {"0005"}},
        FilterCase{"NotEqual", "KEY <> '0002'", {"0001", "0003", "0004", "0005"}},
        FilterCase{"TextOrder", "KEY >= '0002' and KEY < '0004'", {"0002", "0003"}},
        FilterCase{"Number", "NUM > 9", {"0001", "0002", "0003"}},
        FilterCase{"NumberNotTextOrder", "NUM < 10", {"0005"}},  // "5" < 10 as numbers; the null NUM matches nothing
        FilterCase{"NullReadsAsEmptyText", "NUM = ''", {"0004"}},
        FilterCase{"AndBeforeOr", "KEY = '0001' OR KEY = '0002' AND NAME = 'x'", {"0001"}},
        FilterCase{"Parentheses", "(KEY = '0001' OR KEY = '0002') AND NAME = 'Bruno'", {"0002"}},
        FilterCase{"NotBeforeOr", "NOT KEY = '0001' OR KEY = '0001'", {"0001", "0002", "0003", "0004", "0005"}},
        FilterCase{"NotOfAGroup", "not (KEY = '0001' Or KEY = '0002')", {"0003", "0004", "0005"}},
        FilterCase{"ColumnNamesInAnyCase", "name = 'ana'", {"0004"}},
        FilterCase{"KeysOfTheConfirmation", "KEY = '0003' AND NAME = 'O''Brien' AND NUM = '30'", {"0003"}},
        FilterCase{"EmptyExpression", "  ", {"0001", "0002", "0003", "0004", "0005"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SyntaxCase {
    const char* name;
    const char* expression;
    // The whole message is compared, so a change of wording or position in the parser must be
    // repeated here.
    const char* message;
};

class FilterSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(FilterSyntax, IsRefusedNamingThePositionAndKeepsThePreviousFilter)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    // A valid filter is active first, so that a refusal can be seen to leave both the text and the
    // visible rows untouched.
    cds.setFilter("KEY = '0001'");
    cds.setFiltered(true);
    try {
        // The expression is parsed when it is set; the error comes from here and not from a later
        // read of the rows.
        cds.setFilter(GetParam().expression);
        FAIL() << "accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(cds.Filter(), "KEY = '0001'");
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0001"}));
}

// Positions count characters from 1. "NAME = " has seven, so the missing literal is reported at 8,
// just past the end. An unterminated text is reported at its opening quote, and an unclosed
// parenthesis at the end (24) together with the place of its '(' (1). An unknown column is
// well-formed syntax, hence its different message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterSyntax,
    ::testing::Values(
        SyntaxCase{"MissingLiteral",
                   "NAME = ", "Erro de sintaxe no filtro na posição 8: esperado um texto entre aspas ou um número."},
        SyntaxCase{"UnterminatedText", "NAME = 'O''Brien",
                   "Erro de sintaxe no filtro na posição 8: texto entre aspas sem a aspa final."},
        SyntaxCase{"MissingOperator", "NAME 'Ana'",
                   "Erro de sintaxe no filtro na posição 6: esperado um operador de comparação (=, <>, <, >, <=, >=) "
                   "depois de NAME."},
        SyntaxCase{"DoubledOperator", "NAME == 'Ana'",
                   "Erro de sintaxe no filtro na posição 7: esperado um texto entre aspas ou um número."},
        SyntaxCase{"UnclosedParenthesis", "(KEY = '1' OR KEY = '2'",
                   "Erro de sintaxe no filtro na posição 24: esperado ')' para fechar o '(' da posição 1."},
        SyntaxCase{"StrayParenthesis", "KEY = '1')",
                   "Erro de sintaxe no filtro na posição 10: ')' sem '(' correspondente."},
        SyntaxCase{"MissingConnective", "KEY = '1' KEY = '2'",
                   "Erro de sintaxe no filtro na posição 11: esperado AND, OR ou o fim da expressão."},
        SyntaxCase{"DanglingAnd", "KEY = '1' AND",
                   "Erro de sintaxe no filtro na posição 14: fim inesperado; esperado o nome de uma coluna."},
        SyntaxCase{"UnexpectedCharacter", "KEY = '1' & NAME = 'x'",
                   "Erro de sintaxe no filtro na posição 11: caractere inesperado '&'."},
        SyntaxCase{"UnknownColumn", "KEY = '1' AND CIDADE = 'x'",
                   "Filtro: a coluna CIDADE (posição 15) não existe neste conjunto de registros."},
        SyntaxCase{"ColumnComparedWithColumn", "KEY = NAME",
                   "Erro de sintaxe no filtro na posição 7: esperado um texto entre aspas ou um número."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterSwitch, SwitchingOffPostsThePendingEdit)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    int posts = 0;
    // Counts the posts, to show that switching the filter off goes through the normal Post with
    // its event, and does so once.
    cds.BeforePost = [&](TClientDataSet&) { ++posts; };
    cds.setFilter("KEY = '0002'");
    cds.setFiltered(true);
    cds.Edit();
    cds.FieldByName("NAME").setAsString("Bruna");
    cds.setFiltered(false);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(cds.RecordCount(), 5);
    EXPECT_EQ(cds.RecNo(), 1);  // the whole set again, from its first row
    // RecNo starts at 1, so this is 0002, the row edited while it was the sole visible one.
    cds.setRecNo(2);
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Bruna");
}

TEST(FilterSwitch, AnInsertUnderAFilterIsPostedWhenFilteringGoesOff)
{
    // As the confirmation writes the destination: filter on the keys, insert when nothing matches.
    TClientDataSet cds;
    openWith(cds, fiveRows());
    cds.setFilter("KEY = '0009'");
    cds.setFiltered(true);
    // The insert path applies when the key is absent, so the test stops here if a row matches.
    ASSERT_EQ(cds.RecordCount(), 0);
    cds.Insert();
    cds.FieldByName("KEY").setAsString("0009");
    cds.FieldByName("NAME").setAsString("Nova");
    // No Post is called in this test: the switch itself has to post the pending insert.
    cds.setFiltered(false);
    cds.setFilter("");
    EXPECT_EQ(cds.RecordCount(), 6);
    // One change, not one for the insert and more for the fields set on it. The size is asserted
    // first because the next line indexes the vector.
    ASSERT_EQ(cds.Delta().changes.size(), 1u);
    EXPECT_EQ(cds.Delta().changes[0].newRow, row("0009", "Nova"));
}

TEST(FilterSwitch, AFailingPostKeepsTheFilterAsItWas)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    cds.setFilter("KEY = '0002'");
    cds.setFiltered(true);
    // Throwing from BeforePost stops the post that setFiltered(false) starts.
    cds.BeforePost = [](TClientDataSet&) { throw EAbort(); };
    cds.Edit();
    cds.FieldByName("NAME").setAsString("x");
    EXPECT_THROW(cds.setFiltered(false), EAbort);
    // The post comes before the switch, so when it throws neither has happened: the filter is
    // still on and the edit is still open with its values.
    EXPECT_TRUE(cds.Filtered());
    EXPECT_EQ(cds.State(), dsEdit);
}

TEST(FilterSwitch, ARecordThatStopsMatchingLeavesTheFilteredRows)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    cds.setFilter("NUM >= 10");
    cds.setFiltered(true);
    ASSERT_EQ(cds.RecordCount(), 3);
    // Counts within the filtered rows 0001, 0002 and 0003, so this is 0002.
    cds.setRecNo(2);
    cds.Edit();
    cds.FieldByName("NUM").setAsString("1");
    // The filter is applied again to the posted record: 1 is below 10, so 0002 drops out of view.
    cds.Post();
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0001", "0003"}));
    cds.setFiltered(false);
    // The record was hidden, not deleted, and is back once the filter is off.
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST(FilterSwitch, ChangingTheTextWhileFilteredAppliesItAtOnce)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    cds.setFiltered(true);
    EXPECT_EQ(cds.RecordCount(), 5);  // no text: everything passes
    cds.setFilter("NAME = 'ana'");
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0004"}));
    // Deletes the current record, which is 0004, the one row the filter shows. Clearing the text
    // then proves it is gone from the whole set and not merely filtered out.
    cds.Delete();
    cds.setFilter("");
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0001", "0002", "0003", "0005"}));
}

TEST(FilterSwitch, ValuesQuotedWithFilterLiteralCannotChangeTheExpression)
{
    TClientDataSet cds;
    openWith(cds, fiveRows());
    // FilterLiteral adds the surrounding quotes and doubles those inside, so callers must not add
    // quotes of their own.
    EXPECT_EQ(FilterLiteral("O'Brien"), "'O''Brien'");
    cds.setFilter("NAME = " + FilterLiteral("O'Brien"));
    cds.setFiltered(true);
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0003"}));
    // A value that would otherwise end the literal and add a condition of its own.
    cds.setFilter("NAME = " + FilterLiteral("x' OR NAME <> 'x"));
    // The quoted value is the single literal 'x'' OR NAME <> ''x', and no row has that name.
    // Joined without doubling, the expression would read NAME = 'x' OR NAME <> 'x' and match all
    // five rows.
    EXPECT_EQ(cds.RecordCount(), 0);
}
