// Locate by several columns.

#include "Fixtures.h"

#include "services/Abort.h"

#include "klv/data/layouts.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace klv::framework;
using namespace klvtest;

namespace {

// Field names are parted by semicolons, and the value lists given to Locate must follow this
// order: branch, budget, sequence, then code.
const QString interlocutorKey = QStringLiteral("CDFILIAL;NRORCAEVENTO;NRSEQORCAEVE;CDINTECLIEOREV");

// Makes a row as wide as the layout and fills five columns by position. Mind the order: the code
// comes before the name in the arguments, but the name goes to column 3 and the code to column 22.
// The other columns keep a default Value.
Row interlocutor(const char* filial, const char* orca, const char* seq, const char* code, const char* name)
{
    Row r(klv::data::layouts::inteclieOrev().size());
    r[0] = Value(filial);
    r[1] = Value(orca);
    r[2] = Value(seq);
    r[3] = Value(name);
    r[22] = Value(code);
    return r;
}

// The four rows differ by one key part at a time from the first: Bruno by code, Célia by sequence,
// Dora by branch. Dora's "000A" is the only key part with a letter, so the letter-case cases rest
// on her.
void openInterlocutors(TClientDataSet& cds)
{
    openWith(cds, DataPacket{klv::data::layouts::inteclieOrev(),
                             {interlocutor("0001", "0000012345", "01", "01", "Ana"),
                              interlocutor("0001", "0000012345", "01", "02", "Bruno"),
                              interlocutor("0001", "0000012345", "02", "01", "Célia"),
                              interlocutor("000A", "0000012345", "01", "01", "Dora")}});
}

// One search over the rows of openInterlocutors. The values follow interlocutorKey, and recNo
// counts from 1, which leaves 0 free to mean a miss.
struct LocateCase {
    const char* name;
    QVariantList values;
    bool caseInsensitive;
    int recNo;  // 0: not found
};

class LocateByFourColumns : public ::testing::TestWithParam<LocateCase> {};

}  // namespace

TEST_P(LocateByFourColumns, FindsTheRowOrStays)
{
    TClientDataSet cds;
    openInterlocutors(cds);
    // Starting on row 2, which no case expects as its answer, tells a hit from a cursor that
    // stayed. It also shows that the search covers the whole set: FirstOfTheKeyWins must go back
    // to row 1.
    cds.setRecNo(2);
    const bool found =
        cds.Locate(interlocutorKey, GetParam().values, TLocateOptions{GetParam().caseInsensitive, false});
    EXPECT_EQ(found, GetParam().recNo != 0);
    // A failed Locate must leave the cursor where it was, here on row 2.
    EXPECT_EQ(cds.RecNo(), GetParam().recNo ? GetParam().recNo : 2);
}

// "000a" differs from Dora's stored "000A" only by case, so it gives row 4 or nothing, depending
// on the option. The code "0" begins both "01" and "02" and would hit row 1 if partial matching
// were on by default.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateByFourColumns,
    ::testing::Values(LocateCase{"Exact", {"0001", "0000012345", "02", "01"}, false, 3},
                      LocateCase{"OtherCaseRefusedWhenCaseMatters", {"000a", "0000012345", "01", "01"}, false, 0},
                      LocateCase{"OtherCaseFoundIgnoringCase", {"000a", "0000012345", "01", "01"}, true, 4},
                      LocateCase{"FirstOfTheKeyWins", {"0001", "0000012345", "01", "01"}, true, 1},
                      LocateCase{"NoMatch", {"0001", "0000012345", "01", "03"}, true, 0},
                      LocateCase{"NoPartialMatchWithoutTheOption", {"0001", "0000012345", "01", "0"}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each step changes the stored rows after a first search, so an answer kept from before the change
// would show. The steps build on one another through the cursor: Edit and Delete act on the row
// that the last successful Locate reached.
TEST(Locate, FollowsEditsInsertsDeletesAndTheFilter)
{
    TClientDataSet cds;
    openInterlocutors(cds);
    const TLocateOptions ci{true, false};
    ASSERT_TRUE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "02"}, ci));  // builds the index

    // The cursor is on Bruno from the Locate above, so his code goes from "02" to "07". The old
    // key must then find nothing and the new one must find him.
    cds.Edit();
    cds.FieldByName("CDINTECLIEOREV").setAsString("07");
    cds.Post();
    EXPECT_FALSE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "02"}, ci));
    EXPECT_TRUE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "07"}, ci));
    EXPECT_EQ(cds.FieldByName("NMINTECLIEOREV").AsString(), "Bruno");

    // Insert puts the new row before the current one, so going to the first row makes Nova record
    // 1, ahead of Ana, who has the same four key values.
    cds.First();
    cds.Insert();
    cds.FieldByName("CDFILIAL").setAsString("0001");
    cds.FieldByName("NRORCAEVENTO").setAsString("0000012345");
    cds.FieldByName("NRSEQORCAEVE").setAsString("01");
    cds.FieldByName("CDINTECLIEOREV").setAsString("01");
    cds.FieldByName("NMINTECLIEOREV").setAsString("Nova");
    cds.Post();
    ASSERT_TRUE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "01"}, ci));
    EXPECT_EQ(cds.FieldByName("NMINTECLIEOREV").AsString(), "Nova");  // now the first row with that key
    // This removes Nova, where the Locate above left the cursor. Ana is then again the first
    // holder of the key.
    cds.Delete();
    ASSERT_TRUE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "01"}, ci));
    EXPECT_EQ(cds.FieldByName("NMINTECLIEOREV").AsString(), "Ana");

    // Only Célia has sequence "02", so the filter hides every other row. Ana's key is still stored
    // but must not be found.
    cds.setFilter("NRSEQORCAEVE = '02'");
    cds.setFiltered(true);
    EXPECT_FALSE(cds.Locate(interlocutorKey, {"0001", "0000012345", "01", "01"}, ci));
    EXPECT_TRUE(cds.Locate(interlocutorKey, {"0001", "0000012345", "02", "01"}, ci));
    // Record numbers count the rows shown: Célia is 1 under the filter, though she was the third
    // row loaded.
    EXPECT_EQ(cds.RecNo(), 1);
}

// The name searched for exists only in the pending edit of the first row, so Locate can find it
// only by posting first. The set is then back in browse state with one change logged.
TEST(Locate, PostsAPendingEditFirst)
{
    TClientDataSet cds;
    openInterlocutors(cds);
    cds.Edit();
    cds.FieldByName("NMINTECLIEOREV").setAsString("Ana Paula");
    EXPECT_TRUE(cds.Locate("NMINTECLIEOREV", {"ana paula"}, TLocateOptions{true, false}));
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.ChangeCount(), 1);
}

// The second option turns partial matching on: "cé" finds "Célia" by its start, while the branch
// is given whole. With case counted, the same start finds nothing, because the stored name begins
// with a capital.
TEST(Locate, PartialKeyMatchesTheStartOfTheLastValue)
{
    TClientDataSet cds;
    openInterlocutors(cds);
    EXPECT_TRUE(cds.Locate("CDFILIAL;NMINTECLIEOREV", {"0001", "cé"}, TLocateOptions{true, true}));
    EXPECT_EQ(cds.RecNo(), 3);
    EXPECT_FALSE(cds.Locate("CDFILIAL;NMINTECLIEOREV", {"0001", "cé"}, TLocateOptions{false, true}));
}

TEST(Locate, AnUnknownFieldOrAWrongNumberOfValuesIsAnError)
{
    TClientDataSet cds;
    openInterlocutors(cds);
    // Two fields and two values, so the count is right and the unknown field alone causes the
    // error. The message has to name that field.
    try {
        (void)cds.Locate("CDFILIAL;CDNADA", {"1", "2"});
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("CDNADA"), std::string::npos);
    }
    // Two fields with a single value: the lists must have the same length.
    EXPECT_THROW((void)cds.Locate("CDFILIAL;NRORCAEVENTO", {"1"}), EDatabaseError);
}

namespace {

// Two text columns, name and office, used to show that each key part is compared on its own.
const QString nameKey = QStringLiteral("NMINTECLIEOREV;DSCARGINCLOREV");

// Rows whose key texts would meet if they were simply run together, accents, nulls and dates.
void openPeople(TClientDataSet& cds)
{
    // Rows a and b hold "ab" with "c" and "a" with "bc". Joined without a mark between the parts,
    // both would read "abc" and could not be told apart.
    Row a = interlocutor("0001", "1", "01", "01", "ab");
    a[4] = Value("c");
    Row b = interlocutor("0001", "1", "01", "02", "a");
    b[4] = Value("bc");
    Row c = interlocutor("0001", "1", "01", "03", "Célia Ñuñez");
    c[4] = Value("Diretora");
    // Column 9 is the birth date, DTNASCINCLOREV. Only this row has one, so the date cases can
    // find row 3 or nothing.
    c[9] = Value(klv::data::DateTime{1980, 5, 17, 0, 0, 0});
    Row d = interlocutor("0001", "1", "01", "04", "Dora");  // no office: null
    openWith(cds, DataPacket{klv::data::layouts::inteclieOrev(), {a, b, c, d}});
}

// Like LocateCase, but each case also brings its own key fields, so text and date columns share
// one test body.
struct ValueCase {
    const char* name;
    QString keyFields;
    QVariantList values;
    bool caseInsensitive;
    int recNo;  // 0: not found
};

class LocateByValues : public ::testing::TestWithParam<ValueCase> {};

}  // namespace

TEST_P(LocateByValues, ComparesTheValuesThemselves)
{
    TClientDataSet cds;
    openPeople(cds);
    cds.setRecNo(2);
    const ValueCase& c = GetParam();
    EXPECT_EQ(cds.Locate(c.keyFields, c.values, TLocateOptions{c.caseInsensitive, false}), c.recNo != 0);
    EXPECT_EQ(cds.RecNo(), c.recNo ? c.recNo : 2);
}

// "CÉLIA ñUÑEZ" swaps the case of accented letters both ways against the stored "Célia Ñuñez", so
// folding plain ASCII letters would not be enough. Dora's null office is found by a null value and
// by empty text alike. A date can be asked for as a QDate or as day/month/year text, and the next
// day finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateByValues,
    ::testing::Values(ValueCase{"PartsDoNotRunTogether", nameKey, {"ab", "c"}, false, 1},
                      ValueCase{"PartsDoNotRunTogetherTheOtherWay", nameKey, {"a", "bc"}, false, 2},
                      ValueCase{"NoSplitOfTheSameText", nameKey, {"abc", ""}, true, 0},
                      ValueCase{"AccentsIgnoringCase", nameKey, {"CÉLIA ñUÑEZ", "diretora"}, true, 3},
                      ValueCase{"AccentsWhenCaseMatters", nameKey, {"CÉLIA ñUÑEZ", "diretora"}, false, 0},
                      ValueCase{"AccentsExact", nameKey, {"Célia Ñuñez", "Diretora"}, false, 3},
                      ValueCase{"NullReadsAsEmpty", nameKey, {"Dora", QVariant()}, false, 4},
                      ValueCase{"EmptyTextFindsNull", nameKey, {"dora", ""}, true, 4},
                      ValueCase{"DateAsDate", QStringLiteral("DTNASCINCLOREV"), {QDate(1980, 5, 17)}, false, 3},
                      ValueCase{"DateAsText", QStringLiteral("DTNASCINCLOREV"), {"17/05/1980"}, false, 3},
                      ValueCase{"OtherDate", QStringLiteral("DTNASCINCLOREV"), {QDate(1980, 5, 18)}, false, 0}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// One set asked by turns with other key lists and letter-case options keeps each answer right.
TEST(Locate, AlternatingKeyListsAndOptions)
{
    TClientDataSet cds;
    openPeople(cds);
    // From the second round on, each question comes back after others with another key list or
    // option were asked, so an answer kept for the wrong combination would show.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(cds.Locate(nameKey, {"CÉLIA ÑUÑEZ", "DIRETORA"}, TLocateOptions{true, false}));
        EXPECT_EQ(cds.RecNo(), 3);
        // Same fields and values as the search above, with only the option changed, so the option
        // must take part in choosing the answer.
        EXPECT_FALSE(cds.Locate(nameKey, {"CÉLIA ÑUÑEZ", "DIRETORA"}, TLocateOptions{false, false}));
        EXPECT_TRUE(cds.Locate(QStringLiteral("CDINTECLIEOREV"), {"02"}, TLocateOptions{false, false}));
        EXPECT_EQ(cds.RecNo(), 2);
        EXPECT_TRUE(cds.Locate(nameKey, {"ab", "C"}, TLocateOptions{true, false}));
        EXPECT_EQ(cds.RecNo(), 1);
    }
}

// Many records under few keys, deleted and inserted in a scattered order: every locate finds
// the first record that holds the key, as a walk over the set would.
TEST(Locate, FindsTheFirstHolderThroughDeletesAndInsertsUnderSharedKeys)
{
    TClientDataSet cds;
    std::vector<Row> rows;
    // Codes run from "0" to "6" in turn, so about 43 records share each key. Record 5 is the first
    // to hold "4".
    for (int i = 0; i < 300; ++i)
        rows.push_back(
            interlocutor("0001", "1", "01", std::to_string(i % 7).c_str(), ("P" + std::to_string(i)).c_str()));
    openWith(cds, DataPacket{klv::data::layouts::inteclieOrev(), rows});
    const QString key = QStringLiteral("CDFILIAL;CDINTECLIEOREV");
    // Finds the expected answer by a plain walk from record 1, without using Locate. It returns 0
    // when no record has the code.
    const auto firstHolder = [&](const QString& code) {
        // The walk moves the cursor, so its place is kept and put back. Otherwise the check after
        // it would see the walk's position and not the one Locate chose.
        const int keep = cds.RecNo();
        int first = 0;
        for (int recNo = 1; recNo <= cds.RecordCount() && !first; ++recNo) {
            cds.setRecNo(recNo);
            if (cds.FieldByName("CDINTECLIEOREV").AsString() == code)
                first = recNo;
        }
        cds.setRecNo(keep);
        return first;
    };
    // A fixed seed repeats the same steps in every run, and unsigned arithmetic wraps without
    // undefined behaviour. At step 0 the code is "4", expected at record 5, and then record 139 is
    // deleted.
    unsigned seed = 12345;
    for (int step = 0; step < 400; ++step) {
        seed = seed * 1103515245u + 12345u;
        const QString code = QString::number((seed >> 16) % 8);  // "7" is never stored
        const bool found = cds.Locate(key, {"0001", code});
        const int expected = firstHolder(code);
        ASSERT_EQ(found, expected != 0) << "step " << step;
        if (expected) {
            ASSERT_EQ(cds.RecNo(), expected) << "step " << step;
        }
        // Steps go in threes: a delete, an insert, then a search with no change. The count
        // therefore moves between 299 and 300, and the remainder in the insert branch is not taken
        // by zero.
        if (step % 3 == 0 && cds.RecordCount() > 0) {
            cds.setRecNo(int((seed >> 8) % unsigned(cds.RecordCount())) + 1);
            cds.Delete();
        } else if (step % 3 == 1) {
            // The remainder runs from 0 to the count less one, and record numbers start at 1,
            // hence the added one. Insert then puts the new record before this one.
            cds.setRecNo(int((seed >> 8) % unsigned(cds.RecordCount())) + 1);
            cds.Insert();
            cds.FieldByName("CDFILIAL").setAsString("0001");
            cds.FieldByName("CDINTECLIEOREV").setAsString(QString::number((seed >> 4) % 7));
            cds.Post();
        }
    }
}

// An index made over a whole loaded set at once answers every locate as one that took the same
// rows one at a time as they were appended: texts in either letter case, accented, with a DEL,
// empty or null, keys held by several rows.
TEST(Locate, AnIndexMadeOverALoadedSetAnswersAsOneFilledRowByRow)
{
    // Eight codes alternate between two branches, so each place in the list stays with one branch.
    // "01" is listed at an even and at an odd place, which puts it under both.
    const std::vector<std::string> codes{"01", "AbC", "abc", "Ção", "ção", "x\x7fy", "", "01"};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 3 * codes.size(); ++i) {
        Row r = interlocutor(i % 2 ? "0001" : "000a", "1", "01", codes[i % codes.size()].c_str(), "P");
        // Rows 4, 9, 14 and 19, counted from 0, lose their code, so null keys stand beside the
        // empty text of the list.
        if (i % 5 == 4)
            r[22] = Value();
        rows.push_back(r);
    }
    const QString key = QStringLiteral("CDFILIAL;CDINTECLIEOREV");
    TClientDataSet loaded;
    openWith(loaded, DataPacket{klv::data::layouts::inteclieOrev(), rows});
    TClientDataSet appended;
    appended.setFieldDefs(klv::data::layouts::inteclieOrev());
    appended.CreateDataSet();
    for (const bool caseInsensitive : {false, true})
        EXPECT_FALSE(
            appended.Locate(key, {"0001", "01"}, TLocateOptions{caseInsensitive, false}));  // both indexes made empty
    for (const Row& r : rows) {
        appended.Append();
        // These are the five columns that interlocutor fills. They are copied as raw values, so
        // both sets hold the same keys.
        for (const int column : {0, 1, 2, 3, 22})
            appended.Fields()[column]->setRawValue(r[static_cast<std::size_t>(column)]);
        appended.Post();
    }
    ASSERT_EQ(appended.RecordCount(), loaded.RecordCount());
    // The list holds stored texts, texts that match only when case is ignored, empty, null, and
    // "02", which no row has.
    const std::vector<QVariant> asked{
        "01", "ABC", "abc", QString::fromUtf8("ÇÃO"), QString::fromUtf8("ção"), "X\x7fY", "", QVariant(), "02"};
    // Two options, three branches and nine codes give 54 questions, each put to both sets.
    for (const bool caseInsensitive : {false, true})
        for (const char* filial : {"0001", "000A", "000a"})
            for (const QVariant& code : asked) {
                const QVariantList values{filial, code};
                const bool inLoaded = loaded.Locate(key, values, TLocateOptions{caseInsensitive, false});
                const bool inAppended = appended.Locate(key, values, TLocateOptions{caseInsensitive, false});
                ASSERT_EQ(inLoaded, inAppended)
                    << filial << " " << code.toString().toStdString() << " " << caseInsensitive;
                if (inLoaded) {
                    // Several rows can hold a key, so agreeing that it exists is not enough: both
                    // sets must stop at the same record.
                    EXPECT_EQ(loaded.RecNo(), appended.RecNo()) << filial << " " << code.toString().toStdString();
                }
            }
    // Some of them are found at all, and by letter case only when it does not count.
    EXPECT_TRUE(loaded.Locate(key, {"000A", QString::fromUtf8("ÇÃO")}, TLocateOptions{true, false}));
    // Neither "000A" nor "ÇÃO" is stored in this case. The search above could succeed only by
    // folding both to "000a" and "ção".
    EXPECT_FALSE(loaded.Locate(key, {"000A", QString::fromUtf8("ÇÃO")}, TLocateOptions{false, false}));
    // The DEL character must survive case folding in the middle of a text: the row holds "x", DEL,
    // "y" under branch "0001".
    EXPECT_TRUE(loaded.Locate(key, {"0001", "X\x7fY"}, TLocateOptions{true, false}));
}
