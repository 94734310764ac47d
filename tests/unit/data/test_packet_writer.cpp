/*
 * Checks that packets written straight as text match, byte for byte, what serialising packetJson
 * gives. Each comparison feeds the same stored values to a writer and to a JSON array built beside
 * it, then compares the two texts. PacketWriter is driven value by value, in the order beginRow,
 * values, endRow, finish; PacketSequenceWriter takes a layout through start and then rows. Stored
 * date-times must come out in ISO form, and one that is no real date must be refused.
 */
#include "klv/data/packet_writer.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace klv::data;
namespace json = boost::json;

namespace {

// The column order is a contract with the tests: rows are given as code, name, date, and only the
// third position is a DateTime, so only there is stored text turned into ISO form.
const Fields& fields()
{
    static const Fields f = {
        {"CDFILIAL", FieldType::String, 4, false, NoProviderFlags},
        {"NMMUNICIPIO", FieldType::String, 30},
        {"DTNASCINCLOREV", FieldType::DateTime, 0},
    };
    return f;
}

// Every byte below 0x20, the quote, the backslash, DEL, a slash and accents.
std::string awkwardText()
{
    std::string s;
    // Starts at 1, so NUL is not in this text; the rows that need a NUL build it with an explicit
    // length.
    for (int c = 1; c < 0x20; ++c)
        s += static_cast<char>(c);
    // The space after \x7f ends the hex escape; a hex digit there would be taken into it.
    s += "\"\\/\x7f São José — ação";
    return s;
}

// What the database hands over, and the date-time the packet must carry for it.
struct StoredRow {
    std::optional<std::string> code, name, date;
    // Must be set whenever date is: the test dereferences it without asking.
    std::optional<std::string> iso;
};

}  // namespace

TEST(PacketWriter, WritesWhatSerialisingPacketJsonWrites)
{
    // A fraction of a second is dropped (00:00:00.250 gives 00:00:00) and a date alone gets
    // midnight. An empty text stays an empty text, not null. The length 2 keeps the leading NUL,
    // which would otherwise end the string at once.
    const std::vector<StoredRow> stored = {
        {"0001", awkwardText(), "1985-07-09 13:04:59", "1985-07-09T13:04:59"},
        {"0002", std::nullopt, "2024-02-29 00:00:00.250", "2024-02-29T00:00:00"},
        {std::string(), std::string("\0x", 2), "2000-01-31", "2000-01-31T00:00:00"},
        {"0004", "Curitiba", std::nullopt, std::nullopt},
    };
    for (const std::size_t count : {std::size_t(0), std::size_t(1), stored.size()}) {
        // The writer appends to the caller's string, so what stood there must survive.
        std::string written = "prefix:";
        PacketWriter w(written, fieldsJsonText(fields()));
        json::array rows;
        for (std::size_t r = 0; r < count; ++r) {
            const StoredRow& s = stored[r];
            w.beginRow();
            json::array row;
            for (const auto* v : {&s.code, &s.name}) {
                if (*v) {
                    w.text(**v);
                    row.emplace_back(json::string_view(**v));
                } else {
                    w.null();
                    row.emplace_back(nullptr);
                }
            }
            if (s.date) {
                // ASSERT, not EXPECT: a refused value writes nothing, and the row would go on one
                // column short.
                ASSERT_TRUE(w.dateTime(*s.date)) << *s.date;
                row.emplace_back(json::string_view(*s.iso));
            } else {
                w.null();
                row.emplace_back(nullptr);
            }
            w.endRow();
            rows.emplace_back(std::move(row));
        }
        w.finish();
        EXPECT_EQ(written, "prefix:" + json::serialize(packetJson(fields(), std::move(rows)))) << count << " rows";
        // And the desktop reads it back.
        EXPECT_EQ(dataPacketFromJson(json::parse(written.substr(7))).rows.size(), count);
    }
}

TEST(PacketWriter, RefusesADateTimeThatIsNone)
{
    for (const char* bad : {"1985-13-09 00:00:00", "1985-02-30", "09/07/1985", "", "1985-07-09 24:00:00"}) {
        std::string out;
        PacketWriter w(out, "[]");
        w.beginRow();
        // Measured after beginRow, so that only what dateTime itself adds would show.
        const std::size_t before = out.size();
        EXPECT_FALSE(w.dateTime(bad)) << bad;
        EXPECT_EQ(out.size(), before) << bad;
    }
}

// Two layouts one after the other into one array; a stored date-time that is none names its field.
TEST(PacketSequenceWriter, WritesPacketsInTurnAndNamesABadDateTime)
{
    static const Fields codes = {{"CDPAIS", FieldType::String, 4}};
    const PacketLayout first(fields()), second(codes);
    using Row = std::vector<std::optional<std::string_view>>;
    // The inner lambda holds the row by reference, so the row must outlive the call to add; a
    // temporary Row in the same expression does.
    const auto column = [](const Row& row) { return [&row](std::size_t i) { return row[i]; }; };

    PacketSequenceWriter packets("[");
    packets.start(first);
    const Row stored = {"0001", std::nullopt, "1985-07-09 13:04:59"};
    EXPECT_EQ(packets.add(column(stored)), nullptr);
    // Starting the second layout ends the first packet and puts the comma. This one gets no rows
    // and must still come out as a packet with an empty list.
    packets.start(second);
    std::string text = packets.finish() + "]";
    const json::array expected = {
        packetJson(fields(), json::array{json::array{"0001", nullptr, "1985-07-09T13:04:59"}}),
        packetJson(codes, json::array{})};
    EXPECT_EQ(text, json::serialize(expected));

    PacketSequenceWriter broken;
    broken.start(first);
    // The answer is null for a good row, otherwise the field whose value was refused.
    const FieldDef* bad = broken.add(column(Row{"0001", "Lima", "1985-02-30"}));
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->name, "DTNASCINCLOREV");
}

// A whole row at once (the server's way) against packetJson: rows that escape nothing, rows with
// an escape between them (written value by value), nulls, empty texts, accents, texts that look
// like numbers, both forms of a stored date-time; and a bad date-time after good rows.
TEST(PacketSequenceWriter, RowsAtOnceWriteWhatSerialisingPacketJsonWrites)
{
    const PacketLayout layout(fields());
    using Row = std::vector<std::optional<std::string_view>>;
    // Kept in a variable because the rows hold string_views into it.
    const std::string awkward = awkwardText();
    // Each stored row, and the date-time its packet carries.
    const std::vector<std::pair<Row, std::optional<std::string_view>>> stored = {
        {{"0001", "São José dos Pinhais — ação", "1985-07-09 13:04:59"}, "1985-07-09T13:04:59"},
        {{"0002", std::nullopt, "2024-02-29 00:00:00.250"}, "2024-02-29T00:00:00"},
        {{"", awkward, "2000-01-31"}, "2000-01-31T00:00:00"},
        {{"0004", "12345", std::nullopt}, std::nullopt},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {{"0006", "tab\tend", "1999-12-31T23:59:59"}, "1999-12-31T23:59:59"},
        {{"0007", std::string_view("a\0b", 3), "2001-01-01 00:00:00"}, "2001-01-01T00:00:00"},
        {{"0008", "última", "2001-01-01"}, "2001-01-01T00:00:00"},
    };
    // Each length from none to all eight, so every row is at some point the last one before
    // finish.
    for (std::size_t count = 0; count <= stored.size(); ++count) {
        PacketSequenceWriter packets("[");
        packets.start(layout);
        json::array rows;
        for (std::size_t r = 0; r < count; ++r) {
            const auto& [values, iso] = stored[r];
            ASSERT_EQ(packets.addValues(values), nullptr) << r;
            json::array row;
            for (const auto& v : {values[0], values[1], iso})
                row.emplace_back(v ? json::value(json::string_view(*v)) : json::value(nullptr));
            rows.emplace_back(std::move(row));
        }
        const std::string text = packets.finish() + "]";
        EXPECT_EQ(text, json::serialize(json::array{packetJson(fields(), std::move(rows))})) << count << " rows";
    }

    PacketSequenceWriter broken;
    broken.start(layout);
    ASSERT_EQ(broken.addValues(stored[0].first), nullptr);
    const FieldDef* bad = broken.addValues(Row{"0002", "Lima", "1985-02-30 10:00:00"});
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->name, "DTNASCINCLOREV");
}

// Every byte at every place of a text longer than the eight bytes the writer looks at together,
// in the row-at-once writer, against packetJson.
TEST(PacketSequenceWriter, EveryByteAnywhereInALongTextAsPacketJsonWritesIt)
{
    static const Fields one = {{"NMINTECLIEOREV", FieldType::String, 50}};
    const PacketLayout layout(one);
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            // Nineteen characters make two groups of eight and a tail of three, so the changed
            // byte meets each place of a group and of the rest.
            std::string text = "Joana Albuquerque!!";
            text[at] = static_cast<char>(byte);
            PacketSequenceWriter packets;
            packets.start(layout);
            const std::vector<std::optional<std::string_view>> row = {std::string_view(text)};
            ASSERT_EQ(packets.addValues(row), nullptr);
            ASSERT_EQ(packets.finish(),
                      json::serialize(packetJson(one, json::array{json::array{json::string_view(text)}})))
                << "byte " << byte << " at " << at;
        }
    }
}

TEST(RpcSuccess, AValueAlreadyWrittenGivesTheSameAnswer)
{
    const json::value value = json::parse(R"([{"fields":[],"rows":[["a\u0001",null]]},{"n":1}])");
    const json::array params = {"0001", nullptr};
    // The value goes in as finished text and must not be quoted or escaped a second time.
    EXPECT_EQ(rpc::serializeSuccessText(7, json::serialize(value), params), rpc::serializeSuccess(7, value, params));
}
