// The address destination (the budget's record found through a filter of its own, the host's
// filter back afterwards) and the interlocutor copy (in place, or into another set by locate).

#include "confirm/Destinations.h"

#include "klv/data/layouts.h"
#include "services/Abort.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <map>
#include <stdexcept>
#include <string>

using namespace klv::framework;
using Cli_klv40317::confirm::budgetFilter;
using Cli_klv40317::confirm::BudgetKeys;
using Cli_klv40317::confirm::copyInterlocutors;
using Cli_klv40317::confirm::writeBudgetRecord;

namespace {

using Values = std::map<std::string, QString>;

// Leaves the set open with no records. The field definitions go in first because CreateDataSet
// builds the set from them.
void openEmpty(TClientDataSet& set, const klv::data::Fields& layout)
{
    set.setFieldDefs(layout);
    set.CreateDataSet();
}

// Adds one posted record. Fields missing from the map are never assigned, which is how the tests
// make rows without a code, name or level. The map is ordered, so fields are set by name order,
// not in the order written at the call.
void append(TClientDataSet& set, const Values& values)
{
    set.Append();
    for (const auto& [field, text] : values)
        set.FieldByName(QString::fromStdString(field)).setAsString(text);
    set.Post();
}

// Record numbers start at 1. Reading moves the set's cursor, so a test that depends on the current
// record must position it again afterwards.
QString at(TClientDataSet& set, int recNo, const char* field)
{
    set.setRecNo(recNo);
    return set.FieldByName(QString::fromLatin1(field)).AsString();
}

// The budget address records a host may hold: its own and other budgets'.
class AddressDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        openEmpty(host, klv::data::layouts::endeNovoClie());
        // The three records share NRSEQORCAEVE and differ in NRORCAEVENTO. The second carries a
        // quote in CDFILIAL so that a lookup has to escape it to find the record.
        append(host, {{"CDFILIAL", "0001"}, {"NRORCAEVENTO", "1"}, {"NRSEQORCAEVE", "01"}, {"DSENDECLIORE", "um"}});
        append(host, {{"CDFILIAL", "00'1"}, {"NRORCAEVENTO", "2"}, {"NRSEQORCAEVE", "01"}, {"DSENDECLIORE", "dois"}});
        append(host, {{"CDFILIAL", "0001"}, {"NRORCAEVENTO", "3"}, {"NRSEQORCAEVE", "01"}, {"DSENDECLIORE", "três"}});
        // Folds the appended records into the base data, so the tests start from stored records
        // rather than pending inserts.
        host.MergeChangeLog();
    }
    // The same keys serve twice: they select the record, and the callback writes them into it. A
    // record added because nothing matched therefore still ends up with its keys.
    void write(const BudgetKeys& keys, const QString& address)
    {
        writeBudgetRecord(host, keys, [&](TClientDataSet& d) {
            d.FieldByName("CDFILIAL").setAsString(keys.cdFilial);
            d.FieldByName("NRORCAEVENTO").setAsString(keys.nrOrcaEvento);
            d.FieldByName("NRSEQORCAEVE").setAsString(keys.nrSeqOrcaEve);
            d.FieldByName("DSENDECLIORE").setAsString(address);
        });
    }
    TClientDataSet host;
};

}  // namespace

// Keys are compared as quoted text, so the leading zeros of 0000012345 count. A quote inside a key
// is doubled: O'B becomes 'O''B', which the filter reads back as the single value O'B.
TEST(BudgetFilter, QuotesEveryKey)
{
    EXPECT_EQ(budgetFilter({"0001", "0000012345", "01"}),
              QStringLiteral("CDFILIAL = '0001' AND NRORCAEVENTO = '0000012345' AND NRSEQORCAEVE = '01'"));
    EXPECT_EQ(budgetFilter({"O'B", "1", "2"}),
              QStringLiteral("CDFILIAL = 'O''B' AND NRORCAEVENTO = '1' AND NRSEQORCAEVE = '2'"));
}

TEST_F(AddressDestination, AKeyWithAQuoteEditsExactlyItsOwnRecord)
{
    write({"00'1", "2", "01"}, "novo");
    // Still three records: the quoted key found the second one and edited it. A failed match would
    // have added a fourth.
    ASSERT_EQ(host.RecordCount(), 3);
    EXPECT_EQ(at(host, 1, "DSENDECLIORE"), "um");
    EXPECT_EQ(at(host, 2, "DSENDECLIORE"), "novo");
    EXPECT_EQ(at(host, 3, "DSENDECLIORE"), "três");
}

// A key written to reach other budgets' records selects none of them: a record of its own is added.
TEST_F(AddressDestination, AKeyCannotWidenTheFilter)
{
    // Pasted in without doubling its quotes, this key would turn the filter into CDFILIAL = '0001'
    // OR CDFILIAL <> '' AND the other two conditions, which matches the first and third records.
    // Doubled, it is one long literal that equals no stored CDFILIAL.
    const QString reach = QStringLiteral("0001' OR CDFILIAL <> '");
    write({reach, "1", "01"}, "intruso");
    ASSERT_EQ(host.RecordCount(), 4);
    EXPECT_EQ(at(host, 1, "DSENDECLIORE"), "um");
    EXPECT_EQ(at(host, 2, "DSENDECLIORE"), "dois");
    EXPECT_EQ(at(host, 3, "DSENDECLIORE"), "três");
    EXPECT_TRUE(host.Locate("DSENDECLIORE", {"intruso"}));
}

TEST_F(AddressDestination, OfSeveralMatchingRecordsOnlyTheFirstIsEdited)
{
    // A second record with the keys of record 1, so the budget's filter matches records 1 and 4.
    append(host, {{"CDFILIAL", "0001"}, {"NRORCAEVENTO", "1"}, {"NRSEQORCAEVE", "01"}, {"DSENDECLIORE", "outro"}});
    write({"0001", "1", "01"}, "novo");
    ASSERT_EQ(host.RecordCount(), 4);
    EXPECT_EQ(at(host, 1, "DSENDECLIORE"), "novo");
    EXPECT_EQ(at(host, 4, "DSENDECLIORE"), "outro");
    EXPECT_EQ(host.State(), dsBrowse);
}

// One state of the host's filter before the write. visibleAfter is the record count seen through
// that same filter once a record for CDFILIAL 0001 and NRORCAEVENTO 9 has been added to the three
// of the fixture.
struct HostFilter {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // letters and digits.
    const char* name;
    QString text;
    bool filtered;
    int visibleAfter;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostFilter. Without it a failing case would be printed as raw bytes.
void PrintTo(const HostFilter& f, std::ostream* os)
{
    *os << f.name;
}

// The base fixture already derives from Test, so only the parameter interface is mixed in. The
// plain AddressDestination tests stay unparameterized.
class AddressDestinationFilter : public AddressDestination, public ::testing::WithParamInterface<HostFilter> {};

TEST_P(AddressDestinationFilter, TheHostsFilterIsBackAfterASuccess)
{
    host.setFilter(GetParam().text);
    host.setFiltered(GetParam().filtered);
    // No record has NRORCAEVENTO 9, so this takes the adding path in each case.
    write({"0001", "9", "01"}, "nove");
    EXPECT_EQ(host.Filter(), GetParam().text);
    EXPECT_EQ(host.Filtered(), GetParam().filtered);
    EXPECT_EQ(host.RecordCount(), GetParam().visibleAfter);
    // In the case that shows only NRORCAEVENTO 3 the new record is hidden, so the filter goes off
    // before it is looked up.
    host.setFiltered(false);
    ASSERT_TRUE(host.Locate("NRORCAEVENTO", {"9"}));
    EXPECT_EQ(host.FieldByName("DSENDECLIORE").AsString(), "nove");
}

TEST_P(AddressDestinationFilter, TheHostsFilterIsBackAfterAFailureAndTheHalfRecordDropped)
{
    host.setFilter(GetParam().text);
    host.setFiltered(GetParam().filtered);
    // Counted through the host's own filter, to be compared with the count through the same filter
    // afterwards.
    const int before = host.RecordCount();
    // The callback fills one field and then asks for one the layout does not have. FieldByName
    // throws with the new record half written, so the writer has to cancel that record as well as
    // restore the filter.
    EXPECT_THROW(writeBudgetRecord(host, {"0001", "9", "01"},
                                   [](TClientDataSet& d) {
                                       d.FieldByName("NRORCAEVENTO").setAsString("9");
                                       d.FieldByName("NAO_EXISTE").setAsString("x");
                                   }),
                 EDatabaseError);
    EXPECT_EQ(host.Filter(), GetParam().text);
    EXPECT_EQ(host.Filtered(), GetParam().filtered);
    EXPECT_EQ(host.State(), dsBrowse);
    EXPECT_EQ(host.RecordCount(), before);
}

// Here the failure comes from the post itself, after the callback has finished. The host's filter
// shows only NRORCAEVENTO 3 while the write is for 1, so the target is a record the host was
// hiding.
TEST_F(AddressDestination, ARefusedPostReachesTheCallerWithTheFilterBack)
{
    host.setFilter("NRORCAEVENTO = '3'");
    host.setFiltered(true);
    host.BeforePost = [](TClientDataSet&) { throw EDatabaseError("recusado pelo host"); };
    EXPECT_THROW(write({"0001", "1", "01"}, "novo"), EDatabaseError);
    host.BeforePost = nullptr;
    EXPECT_EQ(host.Filter(), QStringLiteral("NRORCAEVENTO = '3'"));
    EXPECT_TRUE(host.Filtered());
    // With the filter on, only the third record is visible. Turning it off makes record number 1
    // mean the first record of the fixture again, whose address must have kept its old value.
    host.setFiltered(false);
    EXPECT_EQ(at(host, 1, "DSENDECLIORE"), "um");
}

// Counts after adding 9 to records 1, 2 and 3: no filter gives 4; NRORCAEVENTO 3 gives 1; CDFILIAL
// 0001 gives 3, since the second record holds 00'1. The last case has a text that is switched off:
// all 4 stay visible, and both the text and the off state must survive.
INSTANTIATE_TEST_SUITE_P(Cases, AddressDestinationFilter,
                         ::testing::Values(HostFilter{"None", QString(), false, 4},
                                           HostFilter{"OnAndExcludingTheBudget", "NRORCAEVENTO = '3'", true, 1},
                                           HostFilter{"OnAndIncludingTheBudget", "CDFILIAL = '0001'", true, 3},
                                           HostFilter{"SetButOff", "NRORCAEVENTO = '3'", false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

const BudgetKeys budget{"0001", "0000012345", "01"};

// The form's interlocutors: two the host holds, one new without a code yet, one without a name,
// one without a level, one with a code the host does not hold.
class InterlocutorCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        openEmpty(source, klv::data::layouts::inteclieOrev());
        openEmpty(host, klv::data::layouts::inteclieOrev());
        const Values keys{{"CDFILIAL", budget.cdFilial},
                          {"NRORCAEVENTO", budget.nrOrcaEvento},
                          {"NRSEQORCAEVE", budget.nrSeqOrcaEve}};
        // Adds the budget's keys to a row. With keyed false they are left out, as in a grid row
        // not yet saved. Insert keeps values already present, so a row could override a key.
        auto with = [&](Values v, bool keyed = true) {
            if (keyed)
                v.insert(keys.begin(), keys.end());
            return v;
        };
        append(source, with({{"CDINTECLIEOREV", "01"},
                             {"NMINTECLIEOREV", "Ana"},
                             {"IDTPINTECLOREV", "G"},
                             {"DTNASCINCLOREV", "10/05/1980"},
                             {"NRTEL1INCLOREV", "1111"}}));
        // The code is in small letters here and in capitals in the host, so pairing the two rows
        // must not depend on letter case.
        append(source, with({{"CDINTECLIEOREV", "ab"}, {"NMINTECLIEOREV", "Bruno"}, {"IDTPINTECLOREV", "D"}}));
        append(source, with({{"NMINTECLIEOREV", "Célia"}, {"IDTPINTECLOREV", "F"}}, false));
        append(source, with({{"CDINTECLIEOREV", "04"}, {"IDTPINTECLOREV", "O"}}));
        append(source, with({{"CDINTECLIEOREV", "05"}, {"NMINTECLIEOREV", "Eva"}}));
        append(source, with({{"CDINTECLIEOREV", "06"}, {"NMINTECLIEOREV", "Fábio"}, {"IDTPINTECLOREV", "P"}}));
        source.MergeChangeLog();

        // The host holds the two stored ones (keys in other letters for one) and one of its own.
        append(host, {{"CDFILIAL", "0001"},
                      {"NRORCAEVENTO", "0000012345"},
                      {"NRSEQORCAEVE", "01"},
                      {"CDINTECLIEOREV", "01"},
                      {"NMINTECLIEOREV", "Ana antiga"},
                      {"IDTPINTECLOREV", "G"}});
        append(host, {{"CDFILIAL", "0001"},
                      {"NRORCAEVENTO", "0000012345"},
                      {"NRSEQORCAEVE", "01"},
                      {"CDINTECLIEOREV", "AB"},
                      {"NMINTECLIEOREV", "Bruno antigo"},
                      {"IDTPINTECLOREV", "D"}});
        // Belongs to another CDFILIAL and has no code, so no copy for this budget may change or
        // remove it.
        append(host, {{"CDFILIAL", "0002"}, {"NMINTECLIEOREV", "De outro orçamento"}, {"IDTPINTECLOREV", "O"}});
        host.MergeChangeLog();
    }
    TClientDataSet source, host;
};

}  // namespace

TEST_F(InterlocutorCopy, IntoTheHostStoredRowsAreUpdatedAndTheOthersAdded)
{
    host.First();  // the host's current record must not be what gets overwritten
    copyInterlocutors(source, host, budget);

    // Ana and Bruno updated where they were; Célia (no code) and Fábio (a code the host lacks) added; the
    // rows without a name or a level left out.
    ASSERT_EQ(host.RecordCount(), 5);
    host.setFiltered(false);
    ASSERT_TRUE(host.Locate("CDINTECLIEOREV", {"01"}));
    EXPECT_EQ(host.FieldByName("NMINTECLIEOREV").AsString(), "Ana");
    EXPECT_EQ(host.FieldByName("NRTEL1INCLOREV").AsString(), "1111");
    // The source text 10/05/1980 is read day first: 10 May, not 5 October.
    EXPECT_EQ(host.FieldByName("DTNASCINCLOREV").AsDateTime(), QDateTime(QDate(1980, 5, 10), QTime(0, 0)));
    ASSERT_TRUE(host.Locate("CDINTECLIEOREV", {"AB"}));
    EXPECT_EQ(host.FieldByName("NMINTECLIEOREV").AsString(), "Bruno");
    EXPECT_TRUE(host.Locate("NMINTECLIEOREV", {"De outro orçamento"}));
    for (const auto& [added, code] : {std::pair{"Célia", ""}, std::pair{"Fábio", "06"}}) {
        ASSERT_TRUE(host.Locate("NMINTECLIEOREV", {QString::fromUtf8(added)})) << added;
        EXPECT_EQ(host.FieldByName("CDFILIAL").AsString(), budget.cdFilial);
        EXPECT_EQ(host.FieldByName("NRORCAEVENTO").AsString(), budget.nrOrcaEvento);
        // A new record takes the code the server receives; a row without one has none.
        EXPECT_EQ(host.FieldByName("CDINTECLIEOREV").AsString(), QString::fromLatin1(code));
        // No birth date: the date-time zero.
        EXPECT_FALSE(host.FieldByName("DTNASCINCLOREV").IsNull());
        // Delphi date-times count days from 30 December 1899, so the value zero reads back as
        // midnight of that day.
        EXPECT_EQ(host.FieldByName("DTNASCINCLOREV").AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    }
    // Eva has a code and a name but no level, which is enough to leave her out.
    EXPECT_FALSE(host.Locate("NMINTECLIEOREV", {"Eva"}));
    // The form's own rows are not touched in another set's copy.
    EXPECT_EQ(source.ChangeCount(), 0);
}

// With Ana deleted the host keeps two records, Bruno and the other budget's. Bruno is updated and
// Ana, Célia and Fábio are added, giving 5. A failed lookup that went on to edit the current
// record would overwrite the other budget's.
TEST_F(InterlocutorCopy, AStoredRowTheHostLacksIsAddedNotWrittenOverAnother)
{
    ASSERT_TRUE(host.Locate("CDINTECLIEOREV", {"01"}));
    host.Delete();
    host.setRecNo(2);  // the other budget's record is current
    copyInterlocutors(source, host, budget);
    ASSERT_TRUE(host.Locate("NMINTECLIEOREV", {"De outro orçamento"}));
    EXPECT_EQ(host.FieldByName("CDFILIAL").AsString(), "0002");
    EXPECT_TRUE(host.Locate("NMINTECLIEOREV", {"Ana"}));
    EXPECT_EQ(host.RecordCount(), 5);
}

// Source and destination are the same set, so the loop walks the rows it is writing. Counting
// posts and noting names in order would show a row visited twice or skipped when a post moves the
// cursor.
TEST_F(InterlocutorCopy, InPlaceEveryRowIsRewrittenOnceAndNoneAdded)
{
    int posts = 0;
    QStringList visited;
    source.BeforePost = [&](TClientDataSet& s) {
        ++posts;
        visited << s.FieldByName("NMINTECLIEOREV").AsString();
    };
    // The new row of the grid has no budget keys yet: in place it receives them.
    copyInterlocutors(source, source, budget);
    EXPECT_EQ(source.RecordCount(), 6);
    // Six rows less the one without a name and the one without a level, which stay in the set but
    // are not posted.
    EXPECT_EQ(posts, 4);
    EXPECT_EQ(visited, (QStringList{"Ana", "Bruno", "Célia", "Fábio"}));
    ASSERT_TRUE(source.Locate("NMINTECLIEOREV", {"Célia"}));
    EXPECT_EQ(source.FieldByName("CDFILIAL").AsString(), budget.cdFilial);
    EXPECT_EQ(source.FieldByName("NRSEQORCAEVE").AsString(), budget.nrSeqOrcaEve);
    EXPECT_TRUE(source.Eof() || source.State() == dsBrowse);
}

TEST_F(InterlocutorCopy, ARefusedPostEndsTheCopyAndKeepsWhatWasDone)
{
    // Refuses only the third source row. Ana and Bruno are posted before it, and Fábio comes after
    // it and must not be reached.
    host.BeforePost = [](TClientDataSet& h) {
        if (h.FieldByName("NMINTECLIEOREV").AsString() == u"Célia")
            throw EDatabaseError("recusado");
    };
    EXPECT_THROW(copyInterlocutors(source, host, budget), EDatabaseError);
    // Drops any record still open from the refused post, since moving the cursor with Locate would
    // otherwise try to post it.
    host.Cancel();
    host.BeforePost = nullptr;
    ASSERT_TRUE(host.Locate("CDINTECLIEOREV", {"01"}));
    EXPECT_EQ(host.FieldByName("NMINTECLIEOREV").AsString(), "Ana");
    EXPECT_FALSE(host.Locate("NMINTECLIEOREV", {"Fábio"}));
}

// Deleted on the screen (Bruno) or renumbered (Fábio 06 → 02 after it): the host's copy holds the
// same rows under the same codes as the form, and another budget's record stays.
TEST_F(InterlocutorCopy, RowsDeletedOrRenumberedOnTheScreenLeaveTheHost)
{
    // Gives the host Fábio under his old code 06, so that renumbering him in the source leaves a
    // host record whose code the source no longer has.
    append(host, {{"CDFILIAL", "0001"},
                  {"NRORCAEVENTO", "0000012345"},
                  {"NRSEQORCAEVE", "01"},
                  {"CDINTECLIEOREV", "06"},
                  {"NMINTECLIEOREV", "Fábio"},
                  {"IDTPINTECLOREV", "P"}});
    host.MergeChangeLog();
    ASSERT_TRUE(source.Locate("CDINTECLIEOREV", {"ab"}));
    source.Delete();
    ASSERT_TRUE(source.Locate("CDINTECLIEOREV", {"06"}));
    source.Edit();
    source.FieldByName("CDINTECLIEOREV").setAsString("02");
    source.Post();

    copyInterlocutors(source, host, budget);

    // Limits the listing to this budget's rows, as the other record has CDFILIAL 0002.
    host.setFilter(QStringLiteral("CDFILIAL = '0001'"));
    host.setFiltered(true);
    QStringList held;
    for (host.First(); !host.Eof(); host.Next())
        held << host.FieldByName("CDINTECLIEOREV").AsString() + " " + host.FieldByName("NMINTECLIEOREV").AsString();
    // Sorting makes the check independent of where the copy placed added rows. Célia has no code,
    // so her entry starts with a space and sorts first. AB and 06 must both be gone.
    held.sort();
    EXPECT_EQ(held, (QStringList{" Célia", "01 Ana", "02 Fábio"}));
    host.setFiltered(false);
    EXPECT_TRUE(host.Locate("NMINTECLIEOREV", {"De outro orçamento"}));
}
