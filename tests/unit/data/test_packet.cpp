#include "klv/data/packet.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace klv::data;
namespace json = boost::json;

namespace {

Fields sampleFields()
{
    return {
        {"CDFILIAL", FieldType::String, 4, false, NoProviderFlags},
        {"NRSEQORCAEVE", FieldType::String, 2, true, NoProviderFlags},
        {"NMMUNICIPIO", FieldType::String, 30},
        {"DTNASCINCLOREV", FieldType::DateTime, 0},
    };
}

}  // namespace

TEST(DataPacketJson, RoundTripKeepsAccentsNullsDatesAndFlags)
{
    DataPacket p{sampleFields(),
                 {{Value("0001"), Value("01"), Value("São José dos Pinhais"), Value(*DateTime::parse("1970-01-02"))},
                  {Value("0002"), Value(), Value(""), Value()}}};
    const std::string text = json::serialize(toJson(p));
    EXPECT_NE(text.find("\"flags\":[]"), std::string::npos);
    EXPECT_NE(text.find("\"fixed\":true"), std::string::npos);
    EXPECT_NE(text.find("\"1970-01-02T00:00:00\""), std::string::npos);
    const DataPacket back = parseDataPacket(text);
    EXPECT_EQ(back, p);
    EXPECT_TRUE(back.rows[1][1].isNull());
    EXPECT_TRUE(back.rows[1][2].isText());  // empty text stays text, not null
    EXPECT_EQ(back.fields[2].flags, DefaultProviderFlags);
}

TEST(ChangePacketJson, RoundTripOfEveryOperation)
{
    ChangePacket p{sampleFields(),
                   {{ChangeOp::Insert, {}, {Value("1"), Value("01"), Value("Açu"), Value()}},
                    {ChangeOp::Update,
                     {Value("1"), Value("01"), Value("a"), Value()},
                     {Value("1"), Value("01"), Value("b"), Value()}},
                    {ChangeOp::Delete, {Value("2"), Value("02"), Value(), Value()}, {}}}};
    EXPECT_EQ(parseChangePacket(json::serialize(toJson(p))), p);
}

// The wire's form of a change packet, member by member and in this order.
TEST(ChangePacketText, WritesEachOperationInTheWireForm)
{
    const Fields fields{{"A", FieldType::String, 2}, {"D", FieldType::DateTime, 0}};
    const ChangePacket p{
        fields,
        {{ChangeOp::Insert, {}, {Value("x"), Value(DateTime{1, 2, 3, 4, 5, 6})}},
         {ChangeOp::Update, {Value("a"), Value()}, {Value(""), Value(DateTime{9999, 12, 31, 23, 59, 59})}},
         {ChangeOp::Delete, {Value(), Value()}, {}}}};
    EXPECT_EQ(changePacketText(p),
              R"({"fields":[{"name":"A","type":"string","size":2},{"name":"D","type":"datetime"}],"changes":[)"
              R"({"op":"insert","new":["x","0001-02-03T04:05:06"]},)"
              R"({"op":"update","old":["a",null],"new":["","9999-12-31T23:59:59"]},)"
              R"({"op":"delete","old":[null,null]}]})");
    EXPECT_EQ(changePacketText(ChangePacket{fields, {}}), R"({"fields":[{"name":"A","type":"string","size":2},)"
                                                          R"({"name":"D","type":"datetime"}],"changes":[]})");
}

// Every byte a text can hold is written the way Boost.JSON writes it, and read back as it was.
TEST(ChangePacketText, EscapesTextsAsBoostJsonDoes)
{
    std::string every;
    for (int c = 1; c < 0x80; ++c)
        every.push_back(static_cast<char>(c));
    const Fields fields{{"A", FieldType::String, 200}};
    const ChangePacket p{fields,
                         {{ChangeOp::Insert, {}, {Value(every)}},
                          {ChangeOp::Insert, {}, {Value("Conceição \"aspas\" \\ barra\n")}},
                          {ChangeOp::Insert, {}, {Value(std::string("nul\0dentro", 10))}}}};
    const std::string text = changePacketText(p);
    EXPECT_EQ(json::serialize(json::parse(text)), text);
    EXPECT_EQ(parseChangePacket(text), p);
    EXPECT_EQ(toJson(p), json::parse(text));
}

// A row goes into the change packet's text at once unless a text in it escapes or a date-time
// does not fit its digits; either way the text is Boost.JSON's for the same values, wherever in
// the row the escaped text or the odd date-time stands.
TEST(ChangePacketText, ARowWrittenAtOnceIsTheTextBoostJsonWrites)
{
    const Fields fields{{"A", FieldType::String, 40}, {"D", FieldType::DateTime, 0}, {"B", FieldType::String, 40}};
    const std::vector<Row> rows{
        {Value("Conceição"), Value(DateTime{1970, 1, 2, 3, 4, 5}), Value("")},
        {Value(), Value(), Value()},
        {Value("tab\there"), Value(DateTime{2024, 2, 29, 0, 0, 0}), Value("plain")},
        {Value("plain"), Value(DateTime{2024, 2, 29, 0, 0, 0}), Value("quote \" at the end")},
        {Value("plain"), Value(DateTime{12345, 1, 1, 0, 0, 0}), Value("after")},
        {Value("x"), Value(DateTime{-1, 13, 40, 25, 61, 61}), Value(std::string("nul\0", 4))},
        {Value(std::string(300, 'a')), Value(DateTime{}), Value("\x1f")},
    };
    ChangePacket p{fields, {}};
    json::array changes;
    const auto rowJson = [](const Row& r) {
        json::array a;
        for (const Value& v : r)
            if (v.isNull())
                a.emplace_back(nullptr);
            else
                a.emplace_back(v.asText());
        return a;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& other = rows[(i + 1) % rows.size()];
        p.changes.push_back({ChangeOp::Update, rows[i], other});
        json::object c;
        c["op"] = "update";
        c["old"] = rowJson(rows[i]);
        c["new"] = rowJson(other);
        changes.push_back(std::move(c));
        p.changes.push_back({ChangeOp::Insert, {}, rows[i]});
        json::object ins;
        ins["op"] = "insert";
        ins["new"] = rowJson(rows[i]);
        changes.push_back(std::move(ins));
    }
    json::object expected;
    expected["fields"] = toJson(fields);
    expected["changes"] = std::move(changes);
    EXPECT_EQ(changePacketText(p), json::serialize(expected));
}

TEST(DataPacketJson, RefusesMalformedInputWithAClearMessage)
{
    struct Case {
        const char* json;
        const char* mentions;
    } cases[] = {
        {"{\"fields\":[", "JSON inválido"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[]} x", "JSON inválido"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[]}{}", "JSON inválido"},
        {"[]", "objeto"},
        {"{\"rows\":[]}", "fields"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}]}", "rows"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"number\"}],\"rows\":[]}", "tipo desconhecido"},
        {"{\"fields\":[{\"type\":\"string\"}],\"rows\":[]}", "sem nome"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[[\"x\",\"y\"]]}", "2 valores"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[[1]]}", "coluna A"},
        {"{\"fields\":[{\"name\":\"D\",\"type\":\"datetime\"}],\"rows\":[[\"ontem\"]]}", "data inválida"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"},{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[]}",
         "repetida"},
    };
    for (const Case& c : cases) {
        try {
            (void)parseDataPacket(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const PacketError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.json << " -> " << e.what();
        }
    }
}

// Whatever is wrong in the JSON text itself is told in Portuguese, by either way of reading a
// packet (rows read as they come, or a tree for change packets and packets read rows-first).
TEST(DataPacketJson, WhatIsWrongInTheTextIsToldInPortuguese)
{
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string json;
        const char* told;
    } cases[] = {
        {"{\"fields\":[", "texto interrompido antes do fim"},
        {"{\"fields\":[{\"name\":\"A\",\"type\":\"string\"}],\"rows\":[]} x", "texto depois do fim do valor"},
        {"{\"fields\":[}", "sintaxe inválida"},
        {"{\"rows\":[[\"\\u12\"]],\"fields\":[]}", "escape \\u sem os quatro dígitos hexadecimais"},
        {"{\"rows\":[[\"\\udc00\"]],\"fields\":[]}", "escape \\u com par UTF-16 inválido"},
        {"{\"rows\":" + deep + "}", "aninhamento profundo demais"},
    };
    for (const Case& c : cases)
        for (const bool change : {false, true}) {
            try {
                if (change)
                    (void)parseChangePacket(c.json);
                else
                    (void)parseDataPacket(c.json);
                ADD_FAILURE() << "accepted: " << c.json;
            } catch (const PacketError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Pacote com JSON inválido: ") + c.told + ".") << c.json;
            }
        }
}

// A field the tree cannot use is named by its place among the fields.
TEST(DataPacketJson, TreeNamesTheFieldByItsPlace)
{
    const auto message = [](const char* text) {
        try {
            (void)dataPacketFromJson(json::parse(text));
        } catch (const PacketError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(R"({"fields":[{"name":"A","type":"string"},7],"rows":[]})"),
              "Campo 2 do pacote deve ser um objeto JSON.");
    EXPECT_EQ(message(R"({"fields":[{"name":"A","type":"string"},{"type":"string"}],"rows":[]})"),
              "Campo 2 do pacote sem nome.");
    EXPECT_EQ(message(R"({"fields":[{"name":"","type":"string"}],"rows":[]})"), "Campo 1 do pacote sem nome.");
}

TEST(ChangePacketJson, RefusesChangesWithoutTheirRows)
{
    EXPECT_THROW(
        (void)parseChangePacket(R"({"fields":[{"name":"A","type":"string"}],"changes":[{"op":"update","new":["x"]}]})"),
        PacketError);
    EXPECT_THROW(
        (void)parseChangePacket(R"({"fields":[{"name":"A","type":"string"}],"changes":[{"op":"upsert","new":["x"]}]})"),
        PacketError);
}

#include "klv/data/layouts.h"

TEST(Layouts, ScreenRecordSetsHaveTheirColumns)
{
    const Fields& ende = layouts::endeNovoClie();
    ASSERT_EQ(ende.size(), 31u);
    EXPECT_EQ(ende[2].name, "NRSEQORCAEVE");
    EXPECT_TRUE(ende[2].fixed);
    EXPECT_EQ(ende[22].name, "DSPTOREFEORE");
    EXPECT_EQ(ende[22].size, 30);
    EXPECT_EQ(ende[30].name, "NMRAZSOCCLIE");

    const Fields& inter = layouts::inteclieOrev();
    ASSERT_EQ(inter.size(), 26u);
    EXPECT_EQ(inter[9].type, FieldType::DateTime);
    for (std::size_t i = 0; i < 23; ++i)
        EXPECT_EQ(inter[i].flags, NoProviderFlags) << inter[i].name;
    for (std::size_t i = 23; i < 26; ++i)
        EXPECT_EQ(inter[i].flags, DefaultProviderFlags) << inter[i].name;
    EXPECT_EQ(layouts::paramOrcaEven().size(), 1u);
}

// The text is read straight into rows; reading it through a document tree must come to the same
// packet, or to the same refusal, for any shape of packet.
TEST(DataPacketJson, ReadingTheTextAgreesWithReadingItsTree)
{
    const std::string F = R"("fields":[{"name":"A","type":"string","size":4},{"name":"D","type":"datetime"}])";
    const std::string longText(5000, 'x');  // comes to the reader in several parts when escaped below
    const std::vector<std::string> texts = {
        "{" + F + R"(,"rows":[["0001","1970-01-02T03:04:05"],[null,null],["S\u00e3o \"Jos\u00e9\"",null]]})",
        "{" + F + R"(,"rows":[]})",
        R"({"rows":[["1",null]],)" + F + "}",  // rows before fields
        "{\"extra\":{\"a\":[1,2,{\"b\":null}]}," + F + R"(,"more":"x","rows":[["1",null]],"last":[true,1.5]})",
        "{" + F + R"(,"rows":[[")" + longText + R"(\n",null]]})",
        "{" + F + R"(,"rows":[["1",null,"2"]]})",
        "{" + F + R"(,"rows":[["1"]]})",
        "{" + F + R"(,"rows":[["1",5]]})",
        "{" + F + R"(,"rows":[["1",["x"]]]})",
        "{" + F + R"(,"rows":[["1",null],"x"]})",
        "{" + F + R"(,"rows":[{"A":"1"}]})",
        "{" + F + R"(,"rows":{}})",
        "{" + F + R"(,"rows":[["1","2020-02-30"]]})",
        R"({"fields":{"name":"A"},"rows":[]})",
        R"({"fields":[{"name":"A","type":"string","size":-1}],"rows":[]})",
        R"({"fields":[]})",
        R"({"fields":[],"rows":[[]]})",
        "\"packet\"",
        "[]",
    };
    for (const std::string& text : texts) {
        std::string fromText, fromTree;
        DataPacket a, b;
        try {
            a = parseDataPacket(text);
        } catch (const PacketError& e) {
            fromText = e.what();
        }
        try {
            b = dataPacketFromJson(json::parse(text));
        } catch (const PacketError& e) {
            fromTree = e.what();
        }
        EXPECT_EQ(fromText, fromTree) << text.substr(0, 200);
        EXPECT_EQ(a, b) << text.substr(0, 200);
    }
    EXPECT_EQ(parseDataPacket(texts[0]).rows[2][0].text(), "São \"José\"");
}

// A packet with a fault is answered as the tree answers it, though the rows read as they come
// meet some other fault first: bad JSON or text further on, a member given again later (the tree
// keeps the last), a row whose length is wrong as well as one of its values, a date's text cut
// at a NUL in the tree's message. Also when the column list was read a moment ago.
TEST(DataPacketJson, APacketWithAFaultIsAnsweredAsTheTreeAnswersIt)
{
    const std::string L = R"([{"name":"A","type":"string","size":4}])";
    const std::string D = R"([{"name":"D","type":"datetime"}])";
    const auto answer = [](const std::string& text) {
        try {
            return "lido: " + json::serialize(toJson(parseDataPacket(text)));
        } catch (const PacketError& e) {
            return std::string(e.what());
        }
    };
    struct Case {
        std::string text;
        std::string answer;
    } cases[] = {
        {R"({"fields":[{"type":"string"}],"rows":[]} x)", "Pacote com JSON inválido: texto depois do fim do valor."},
        {R"({"fields":)" + L + "} x", "Pacote com JSON inválido: texto depois do fim do valor."},
        {R"({"fields":)" + L + R"(,"rows":[[1]],)", "Pacote com JSON inválido: texto interrompido antes do fim."},
        {R"({"fields":)" + L + R"(,"rows":[["12345"],[true,"x"]],"x":[}})",
         "Pacote com JSON inválido: sintaxe inválida."},
        {"[1,", "Pacote com JSON inválido: texto interrompido antes do fim."},
        {R"({"fields":[{"type":"string"}],"rows":[],"fields":)" + L + "}",
         R"(lido: {"fields":[{"name":"A","type":"string","size":4}],"rows":[]})"},
        {R"({"fields":)" + L + R"(,"rows":[[1]],"rows":[["x"]]})",
         R"(lido: {"fields":[{"name":"A","type":"string","size":4}],"rows":[["x"]]})"},
        {R"({"fields":[],"rows":[[true]]})", "Registro 1 do pacote tem 1 valores; o pacote define 0 colunas."},
        {R"({"fields":[],"rows":[[null]]})", "Registro 1 do pacote tem 1 valores; o pacote define 0 colunas."},
        {R"({"fields":)" + L + R"(,"rows":[[5,"x"]]})",
         "Registro 1 do pacote tem 2 valores; o pacote define 1 colunas."},
        {R"({"fields":)" + D + R"(,"rows":[["ontem",null]]})",
         "Registro 1 do pacote tem 2 valores; o pacote define 1 colunas."},
        {R"({"fields":)" + D + R"(,"rows":[["2024\u0000-05-01"]]})",
         R"(Registro 1 do pacote: data inválida na coluna D; esperado AAAA-MM-DDTHH:MM:SS.)"},
    };
    // The column lists read once whole, so that the packets below may take them as known.
    EXPECT_EQ(answer(R"({"fields":)" + L + R"(,"rows":[]})"),
              R"(lido: {"fields":[{"name":"A","type":"string","size":4}],"rows":[]})");
    EXPECT_EQ(answer(R"({"fields":)" + D + R"(,"rows":[]})"),
              R"(lido: {"fields":[{"name":"D","type":"datetime"}],"rows":[]})");
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.text), c.answer) << c.text;
        // The tree's own answer, where the text is JSON: the table above is the tree's.
        boost::system::error_code ec;
        const json::value tree = json::parse(c.text, ec);
        if (ec)
            continue;
        try {
            EXPECT_EQ("lido: " + json::serialize(toJson(dataPacketFromJson(tree))), c.answer) << c.text;
        } catch (const PacketError& e) {
            EXPECT_EQ(std::string(e.what()), c.answer) << c.text;
        }
    }
}
