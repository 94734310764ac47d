// Taking a packet in a layout: the one way the record set and the server receive packets.

#include "klv/data/inlayout.h"

#include <gtest/gtest.h>

#include <string>

using namespace klv::data;

namespace {

const Fields& layout()
{
    static const Fields f = {{"A", FieldType::String, 4}, {"B", FieldType::String, 4}, {"D", FieldType::DateTime, 0}};
    return f;
}

const DateTime kDate{1980, 5, 17, 0, 0, 0};

struct Case {
    const char* name;
    Fields actual;
    std::vector<Row> rows;
    std::vector<Row> expected;  // in the layout's order; empty when refused
    const char* error;          // part of the message when refused
};

std::vector<Case> cases()
{
    const FieldDef a = layout()[0], b = layout()[1], d = layout()[2];
    const FieldDef extra{"EXTRA", FieldType::String, 3};
    return {
        {"SameOrder",
         {a, b, d},
         {{Value("1"), Value("2"), Value(kDate)}},
         {{Value("1"), Value("2"), Value(kDate)}},
         nullptr},
        {"OtherOrderAndAnExtraColumn",
         {extra, d, b, a},
         {{Value("x"), Value(), Value("2"), Value("1")}, {Value(), Value(kDate), Value(), Value("3")}},
         {{Value("1"), Value("2"), Value()}, {Value("3"), Value(), Value(kDate)}},
         nullptr},
        {"NoRows", {b, a, d}, {}, {}, nullptr},
        {"MissingColumn", {a, d}, {}, {}, "Pacote sem a coluna B."},
        {"MistypedColumn", {a, b, {"D", FieldType::String, 19}}, {}, {}, "Coluna D do pacote é do tipo string"},
        {"RowOfTheWrongLength",
         {b, a, d},
         {{Value("2"), Value("1"), Value(kDate)}, {Value("2"), Value("1")}},
         {},
         "Registro 2 do pacote tem 2 valores; o pacote define 3 colunas."},
        {"TextInADateColumn",
         {a, b, d},
         {{Value("1"), Value("2"), Value("1980-05-17")}},
         {},
         "Registro 1 do pacote: valor da coluna D não é do tipo datetime."},
        {"DateInATextColumn",
         {d, a, b},
         {{Value(kDate), Value(kDate), Value("2")}},
         {},
         "Registro 1 do pacote: valor da coluna A não é do tipo string."},
    };
}

class InLayout : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(InLayout, DataPacketIsArrangedOrRefusedNamingTheCause)
{
    const Case& c = GetParam();
    const bool refused = c.error != nullptr;
    try {
        const DataPacket out = inLayout(layout(), DataPacket{c.actual, c.rows});
        EXPECT_FALSE(refused) << "accepted";
        EXPECT_EQ(out.fields, layout());
        EXPECT_EQ(out.rows, c.expected);
    } catch (const PacketError& e) {
        ASSERT_TRUE(refused) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

// A change packet goes the same way, old and new rows alike; a delete carries no new row.
TEST_P(InLayout, ChangePacketIsArrangedTheSameWay)
{
    const Case& c = GetParam();
    ChangePacket packet{c.actual, {}};
    for (const Row& r : c.rows) {
        packet.changes.push_back({ChangeOp::Update, r, r});
        packet.changes.push_back({ChangeOp::Delete, r, {}});
    }
    try {
        const ChangePacket out = inLayout(layout(), std::move(packet));
        ASSERT_EQ(c.error, nullptr);
        EXPECT_EQ(out.fields, layout());
        ASSERT_EQ(out.changes.size(), 2 * c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(out.changes[2 * i].oldRow, c.expected[i]);
            EXPECT_EQ(out.changes[2 * i].newRow, c.expected[i]);
            EXPECT_EQ(out.changes[2 * i + 1].oldRow, c.expected[i]);
            EXPECT_TRUE(out.changes[2 * i + 1].newRow.empty());
        }
    } catch (const PacketError& e) {
        ASSERT_NE(c.error, nullptr) << e.what();
        // The same cause; a row is named as the change that carries it.
        std::string cause = c.error;
        if (cause.rfind("Registro ", 0) == 0) {
            cause = cause.substr(cause.find(" do pacote") + 10);
            EXPECT_EQ(std::string(e.what()).rfind("Alteração ", 0), 0u) << e.what();
        }
        EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InLayout, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same two lists matched again (after others, more than are kept) give the first match, and
// lists that differ from one matched before in a type, a size or a repeated name are matched anew.
TEST(LayoutMatchAgain, EqualListsGiveTheSameMatchAndOthersTheirOwn)
{
    const FieldDef a = layout()[0], b = layout()[1], d = layout()[2];
    const FieldDef textD{"D", FieldType::String, 19}, wideA{"A", FieldType::String, 40};
    const std::vector<std::pair<Fields, std::vector<std::size_t>>> taken = {
        {{a, b, d}, {0, 1, 2}},        {{d, b, a}, {2, 1, 0}},
        {{wideA, b, d}, {0, 1, 2}},    {{a, wideA, b, d}, {0, 2, 3}},
        {{wideA, a, b, d}, {0, 2, 3}}, {{b, d, a, {"X", FieldType::DateTime, 0}}, {2, 0, 1}},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [actual, sources] : taken) {
            const LayoutMatch match(layout(), actual);
            EXPECT_EQ(match.sources(), sources);
            EXPECT_EQ(match.identity(), sources == std::vector<std::size_t>({0, 1, 2}) && actual.size() == 3);
        }
        // The names of a list matched above, with another type or one missing: refused every time.
        EXPECT_THROW(LayoutMatch(layout(), Fields{a, b, textD}), PacketError);
        EXPECT_THROW(LayoutMatch(layout(), Fields{a, d}), PacketError);
        EXPECT_THROW(LayoutMatch(Fields{a, b, textD}, Fields{a, b, d}), PacketError);
    }
}
