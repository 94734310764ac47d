#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

using namespace klv::data;
namespace json = boost::json;

TEST(Rpc, RequestRoundTrip)
{
    rpc::Request r;
    r.id = 7;
    r.method = "GetEndeClie";
    r.params = json::array{"0001", "0000012345", "01"};
    auto parsed = rpc::parseRequest(rpc::serialize(r));
    ASSERT_TRUE(std::holds_alternative<rpc::Request>(parsed));
    const auto& back = std::get<rpc::Request>(parsed);
    EXPECT_EQ(back.id, json::value(7));
    EXPECT_EQ(back.method, "GetEndeClie");
    EXPECT_EQ(back.params, r.params);
    EXPECT_EQ(rpc::serialize(r),
              R"({"jsonrpc":"2.0","id":7,"method":"GetEndeClie","params":["0001","0000012345","01"]})");
    r.id = "a\"b";
    r.method = "Ação";
    r.params = json::array{nullptr, json::object{{"x", json::array{"\n"}}}};
    EXPECT_EQ(rpc::serialize(r), R"({"jsonrpc":"2.0","id":"a\"b","method":"Ação","params":[null,{"x":["\n"]}]})");
}

// A change packet handed over as the text its writer made goes out as the same request, byte for
// byte, as the value read from that text: inserts, updates and deletes, nulls, date-times,
// escapes and accents; a text of null as a null.
TEST(Rpc, AParamGivenAsItsTextGoesOutAsTheValueReadFromIt)
{
    const Fields fields = {{"CDINTECLIEOREV", FieldType::String, 20},
                           {"NMINTECLIEOREV", FieldType::String, 50},
                           {"DTNASCINCLOREV", FieldType::DateTime, 0}};
    std::string awkward;
    for (int c = 1; c < 0x20; ++c)
        awkward += static_cast<char>(c);
    awkward += "\"\\/\x7f São José — ação";
    const Row before{Value("01"), Value("Ana"), Value(DateTime{1980, 1, 1, 0, 0, 0})};
    const Row after{Value("01"), Value(awkward), Value()};
    const Row added{Value("02"), Value(), Value(DateTime{2024, 2, 29, 13, 4, 59})};
    const ChangePacket changes{
        fields, {{ChangeOp::Update, before, after}, {ChangeOp::Insert, {}, added}, {ChangeOp::Delete, before, {}}}};
    const std::string text = changePacketText(changes);
    const std::string none = "null";

    rpc::Request asValues;
    asValues.id = 3;
    asValues.method = "SetCliente";
    asValues.params = json::array{json::parse(none), json::parse(text), "0001", "0000012347", "01"};
    rpc::Request asTexts = asValues;
    asTexts.params[0] = "not read";
    asTexts.params[1] = nullptr;
    asTexts.paramTexts = {none, text};
    EXPECT_EQ(rpc::serialize(asTexts), rpc::serialize(asValues));
}

TEST(Rpc, BadRequestsGetTheirCodes)
{
    struct Case {
        const char* body;
        int code;
        bool idKept;
    } cases[] = {
        {"{not json", rpc::ParseError, false},
        {"[1,2]", rpc::InvalidRequest, false},
        {R"({"jsonrpc":"1.0","id":3,"method":"X"})", rpc::InvalidRequest, true},
        {R"({"id":3,"method":"X"})", rpc::InvalidRequest, true},
        {R"({"jsonrpc":"2.0","id":3})", rpc::InvalidRequest, true},
        {R"({"jsonrpc":"2.0","id":3,"method":"X","params":{"a":1}})", rpc::InvalidRequest, true},
        {R"({"jsonrpc":"2.0","id":[1],"method":"X"})", rpc::InvalidRequest, false},
    };
    for (const auto& c : cases) {
        auto parsed = rpc::parseRequest(c.body);
        ASSERT_TRUE(std::holds_alternative<rpc::BadRequest>(parsed)) << c.body;
        const auto& bad = std::get<rpc::BadRequest>(parsed);
        EXPECT_EQ(bad.error.code, c.code) << c.body;
        EXPECT_EQ(bad.id == json::value(3), c.idKept) << c.body;
        EXPECT_FALSE(bad.error.message.empty());
    }
}

TEST(Rpc, SuccessAndFailureReplies)
{
    auto ok = rpc::parseReply(rpc::serializeSuccess(1, json::array{1, 2}, json::array{"a"}));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, (json::array{1, 2}));
    EXPECT_EQ(ok.params, (json::array{"a"}));

    auto err = rpc::parseReply(
        rpc::serializeError(1, {rpc::Conflict, "Registro alterado por outro usuário.", json::object{{"table", "X"}}}));
    EXPECT_FALSE(err.ok);
    EXPECT_EQ(err.error.code, rpc::Conflict);
    EXPECT_EQ(err.error.message, "Registro alterado por outro usuário.");
    EXPECT_EQ(err.error.data.at("table"), "X");
}

// The reply is written piece by piece; it must be the very text of the object it stands for.
TEST(Rpc, ASuccessIsTheTextOfItsObject)
{
    const std::vector<json::value> ids = {nullptr, 0, 7, -3, std::uint64_t{18446744073709551615u}, "abc", "a\"b"};
    const std::vector<json::array> paramsSets = {
        {},
        {nullptr, nullptr},
        {true, false, nullptr, 42, -1},
        {"0001", "0000012347", "01"},
        {nullptr, json::object{{"k", "v"}}},
        {1.5, nullptr},
        {nullptr, json::array{nullptr}},
    };
    const std::string valueText = R"({"inserted":1,"updated":0,"deleted":0,"unchanged":2})";
    for (const json::value& id : ids)
        for (const json::array& params : paramsSets) {
            const json::object whole{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"result", json::object{{"value", json::parse(valueText)}, {"params", params}}}};
            EXPECT_EQ(rpc::serializeSuccessText(id, valueText, params), json::serialize(whole));
            EXPECT_EQ(rpc::serializeSuccess(id, json::parse(valueText), params), json::serialize(whole));
        }
}

TEST(Rpc, AnythingElseIsATransportFailure)
{
    for (const char* body : {"", "<html>", "{}", R"({"jsonrpc":"2.0","id":1})", R"({"jsonrpc":"2.0","result":{}})",
                             R"({"jsonrpc":"2.0","error":{"code":"x"}})"}) {
        auto r = rpc::parseReply(body);
        EXPECT_FALSE(r.ok) << body;
        EXPECT_EQ(r.error.code, rpc::TransportFailure) << body;
        EXPECT_TRUE(r.error.data.is_object()) << body;
    }
}
