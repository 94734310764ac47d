// Loading and producing packets: round trips through JSON, and packets the set refuses.

#include "Fixtures.h"

#include "services/Abort.h"

#include "klv/data/layouts.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace klv::framework;
using namespace klvtest;
namespace json = boost::json;

// Sends two rows through a set, out to JSON text and into a second set, then compares the whole
// packets. Reading single fields afterwards shows that the values also come out right through the
// field interface.
TEST(Packets, JsonRoundTripKeepsAccentsNullsAndDates)
{
    const auto& layout = klv::data::layouts::inteclieOrev();
    Row a(layout.size()), b(layout.size());
    a[0] = Value("0001");
    a[3] = Value("João da Conceição");
    a[23] = Value("São Tomé e Príncipe");
    a[9] = Value(*klv::data::DateTime::parse("1961-04-12T09:07:00"));
    b[0] = Value("0002");
    b[3] = Value("");  // empty text is not null, and survives as such
    DataPacket packet{layout, {a, b}};

    TClientDataSet first;
    openWith(first, packet);
    const std::string text = json::serialize(klv::data::toJson(first.toPacket()));

    TClientDataSet second;
    // The second set gets the same columns before loading, so the JSON is matched against a known
    // layout.
    second.setFieldDefs(layout);
    second.loadJson(text);
    EXPECT_EQ(second.toPacket(), packet);
    EXPECT_EQ(second.FieldByName("NMINTECLIEOREV").AsString(), QString::fromUtf8("João da Conceição"));
    // CDPAIS was left unset in the first row and must still be null after the trip.
    EXPECT_TRUE(second.FieldByName("CDPAIS").IsNull());
    EXPECT_EQ(second.FieldByName("DTNASCINCLOREV").AsDateTime(), QDateTime(QDate(1961, 4, 12), QTime(9, 7)));
    second.Next();
    // The second row's name was stored as empty text, so it must not come back as null, while its
    // date, which was not set, must.
    EXPECT_FALSE(second.FieldByName("NMINTECLIEOREV").IsNull());
    EXPECT_TRUE(second.FieldByName("DTNASCINCLOREV").IsNull());
}

// Pins the order of events on a load: the set stands on record 1 when AfterOpen runs, and
// AfterScroll follows with the first record's key.
TEST(Packets, LoadOpensOnFirstRowAndRunsOpenEvents)
{
    TClientDataSet cds;
    cds.setFieldDefs(smallLayout());
    std::vector<std::string> events;
    cds.AfterOpen = [&](TClientDataSet& s) { events.push_back("open:" + std::to_string(s.RecNo())); };
    cds.AfterScroll = [&](TClientDataSet& s) {
        events.push_back("scroll:" + s.FieldByName("KEY").AsString().toStdString());
    };
    cds.CreateDataSet();
    EXPECT_EQ(events, (std::vector<std::string>{"open:0"}));  // an empty set has no record to scroll to
    // Leaves a posted change in the set, so that the load below has something to discard.
    cds.Append();
    cds.FieldByName("KEY").setAsString("9");
    cds.Post();
    // Drops what the append raised, leaving only the events of the load to compare.
    events.clear();

    cds.loadPacket(threeRows());
    EXPECT_EQ(events, (std::vector<std::string>{"open:1", "scroll:0001"}));
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecordCount(), 3);
    EXPECT_EQ(cds.ChangeCount(), 0);  // the append before the load is gone with its content
}

TEST(Packets, ColumnsAreMatchedByNameInAnyOrder)
{
    TClientDataSet cds;
    cds.setFieldDefs(smallLayout());
    // The packet lists the columns in another order and has one the set doesn't know. Matching by
    // position would put the date's null into KEY. The result must be in the set's own order,
    // without EXTRA.
    DataPacket shuffled{{{"DT", FieldType::DateTime, 0},
                         {"EXTRA", FieldType::String, 3},
                         {"NUM", FieldType::String, 5},
                         {"NAME", FieldType::String, 30},
                         {"KEY", FieldType::String, 4}},
                        {{Value(), Value("x"), Value("7"), Value("Zé"), Value("0009")}}};
    cds.loadPacket(shuffled);
    EXPECT_EQ(cds.toPacket(), smallPacket({row("0009", "Zé", "7")}));
}

// One packet that loadJson must refuse, given as JSON text, with a piece of the error message it
// must cause.
struct RefusedCase {
    const char* name;
    std::string json;
    const char* mentions;  // the message names the offending column or problem
};

class RefusedPacket : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPacket, IsRefusedWithAClearMessageAndTheSetKeepsItsContent)
{
    TClientDataSet cds;
    cds.setObjectName("cdsTeste");
    openWith(cds, threeRows());
    // Gives the set a state worth losing before the bad load: cursor on row 2 and one posted
    // change in the log.
    cds.Next();
    cds.Edit();
    cds.FieldByName("NAME").setAsString("Bruna");
    cds.Post();
    // Copies of the content and of the change log, taken before the load to compare with
    // afterwards.
    const DataPacket before = cds.toPacket();
    const klv::data::ChangePacket delta = cds.Delta();

    try {
        cds.loadJson(GetParam().json);
        FAIL() << "packet accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
    }
    // A refused load must change nothing: rows, logged changes, state and position are all as
    // before. A loader that emptied the set before checking the packet would fail here.
    EXPECT_EQ(cds.toPacket(), before);
    EXPECT_EQ(cds.Delta(), delta);
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecNo(), 2);
}

// A correct column list, so the cases built on it can fail only through their rows.
static const std::string goodFields =
    R"([{"name":"KEY","type":"string","size":4},{"name":"NAME","type":"string","size":30},)"
    R"({"name":"NUM","type":"string","size":5},{"name":"DT","type":"datetime"}])";

// WrongType has no rows, so it must be refused on its columns alone. RowOfWrongLength gives two
// values for four columns. BadDate gives 31 February, a day that does not exist, and the message
// must name its column.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPacket,
    ::testing::Values(
        RefusedCase{"MissingColumn",
                    R"({"fields":[{"name":"KEY","type":"string","size":4},{"name":"NAME","type":"string","size":30},)"
                    R"({"name":"DT","type":"datetime"}],"rows":[["1","a",null]]})",
                    "NUM"},
        RefusedCase{"WrongType",
                    R"({"fields":[{"name":"KEY","type":"string","size":4},{"name":"NAME","type":"string","size":30},)"
                    R"({"name":"NUM","type":"string","size":5},{"name":"DT","type":"string","size":10}],"rows":[]})",
                    "DT"},
        RefusedCase{"MalformedJson", R"({"fields":[{"name":"KEY","type":"string")", "JSON"},
        RefusedCase{"RowOfWrongLength", R"({"fields":)" + goodFields + R"(,"rows":[["1","a"]]})", "valores"},
        RefusedCase{"BadDate", R"({"fields":)" + goodFields + R"(,"rows":[["1","a","2","31/02/2020"]]})", "DT"}),
    [](const auto& info) { return std::string(info.param.name); });

// A set without field definitions takes them from the packet. Looking up "name" also shows that
// field names are matched without regard to case.
TEST(Packets, ColumnsOfAnEmptySetComeFromTheFirstPacket)
{
    TClientDataSet cds;
    cds.loadPacket(threeRows());
    EXPECT_EQ(cds.FieldDefs(), smallLayout());
    EXPECT_EQ(cds.FieldByName("name").AsString(), "Ana");
}
