/*
 * Checks the JSON-RPC layer in both directions: requests and replies are serialised, read back and
 * compared, and malformed ones must end in a fixed error code. Where there is a quicker way to the
 * same result, the test runs it beside the plain one and demands the same outcome: parameters
 * handed over as text against values, replies written in pieces against a whole object, replies
 * read with some arguments skipped against a full reading, and requests read directly against the
 * tree. A change to one of two such paths therefore has to be matched in the other.
 */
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
    // parseRequest answers a variant, so the kind is asserted first; std::get on the wrong one
    // would throw.
    ASSERT_TRUE(std::holds_alternative<rpc::Request>(parsed));
    const auto& back = std::get<rpc::Request>(parsed);
    EXPECT_EQ(back.id, json::value(7));
    EXPECT_EQ(back.method, "GetEndeClie");
    EXPECT_EQ(back.params, r.params);
    // The exact text also pins the order of the keys and the absence of spaces.
    EXPECT_EQ(rpc::serialize(r),
              R"({"jsonrpc":"2.0","id":7,"method":"GetEndeClie","params":["0001","0000012345","01"]})");
    // An id may be a text too, and the quote in it must be escaped, while accented letters in the
    // method go out as they are.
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
    // The three rows leave a null in different places: after has no date-time, added has no name.
    const Row before{Value("01"), Value("Ana"), Value(DateTime{1980, 1, 1, 0, 0, 0})};
    const Row after{Value("01"), Value(awkward), Value()};
    const Row added{Value("02"), Value(), Value(DateTime{2024, 2, 29, 13, 4, 59})};
    // Each change carries the old row and then the new one; an insert has no old row and a delete
    // no new one, so those stay empty.
    const ChangePacket changes{
        fields, {{ChangeOp::Update, before, after}, {ChangeOp::Insert, {}, added}, {ChangeOp::Delete, before, {}}}};
    const std::string text = changePacketText(changes);
    const std::string none = "null";

    rpc::Request asValues;
    asValues.id = 3;
    asValues.method = "SetCliente";
    asValues.params = json::array{json::parse(none), json::parse(text), "0001", "0000012347", "01"};
    rpc::Request asTexts = asValues;
    // These two values differ from the texts on purpose: if the serialiser took them instead of
    // paramTexts, the results would not match.
    asTexts.params[0] = "not read";
    asTexts.params[1] = nullptr;
    // Shorter than params: positions 0 and 1 come from these texts, and positions 2 to 4 still
    // come from params.
    asTexts.paramTexts = {none, text};
    EXPECT_EQ(rpc::serialize(asTexts), rpc::serialize(asValues));
}

TEST(Rpc, BadRequestsGetTheirCodes)
{
    // idKept tells whether the refusal must carry the request's id 3. It does when the object
    // could be read and its id is of an allowed kind; broken JSON, an array as the whole body, or
    // an array as the id leave none to give back.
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
        // Compares two truth values, so the case also fails when an id turns up where none is
        // expected.
        EXPECT_EQ(bad.id == json::value(3), c.idKept) << c.body;
        EXPECT_FALSE(bad.error.message.empty());
    }
}

TEST(Rpc, SuccessAndFailureReplies)
{
    auto ok = rpc::parseReply(rpc::serializeSuccess(1, json::array{1, 2}, json::array{"a"}));
    EXPECT_TRUE(ok.ok);
    // The inner parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ok.value, (json::array{1, 2}));
    EXPECT_EQ(ok.params, (json::array{"a"}));

    // The error's data object must survive the trip along with its code and message.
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
    // The largest unsigned 64-bit number does not fit a signed one, so it shows whether the id is
    // written through the right kind; the last id needs an escape.
    const std::vector<json::value> ids = {nullptr, 0, 7, -3, std::uint64_t{18446744073709551615u}, "abc", "a\"b"};
    // From no parameters through plain nulls, booleans, integers and texts to objects, fractions
    // and nested arrays, so that a shortcut for simple values and a general path would both be
    // met.
    const std::vector<json::array> paramsSets = {
        {},
        {nullptr, nullptr},
        {true, false, nullptr, 42, -1},
        {"0001", "0000012347", "01"},
        {nullptr, json::object{{"k", "v"}}},
        {1.5, nullptr},
        {nullptr, json::array{nullptr}},
    };
    // Written without spaces, as the serialiser writes it. The text is pasted in as it stands on
    // one side and parsed and serialised again on the other, so a space here would make the two
    // differ.
    const std::string valueText = R"({"inserted":1,"updated":0,"deleted":0,"unchanged":2})";
    for (const json::value& id : ids)
        for (const json::array& params : paramsSets) {
            // Boost.JSON objects keep the order of insertion, so this order of keys is the one the
            // piecewise writer must follow: jsonrpc, id, result, and inside it value before
            // params.
            const json::object whole{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"result", json::object{{"value", json::parse(valueText)}, {"params", params}}}};
            EXPECT_EQ(rpc::serializeSuccessText(id, valueText, params), json::serialize(whole));
            EXPECT_EQ(rpc::serializeSuccess(id, json::parse(valueText), params), json::serialize(whole));
        }
}

TEST(Rpc, AnythingElseIsATransportFailure)
{
    // The bodies go from no JSON at all to JSON that lacks a part: neither result nor error, a
    // result without value, an error whose code is a text.
    for (const char* body : {"", "<html>", "{}", R"({"jsonrpc":"2.0","id":1})", R"({"jsonrpc":"2.0","result":{}})",
                             R"({"jsonrpc":"2.0","error":{"code":"x"}})"}) {
        auto r = rpc::parseReply(body);
        EXPECT_FALSE(r.ok) << body;
        EXPECT_EQ(r.error.code, rpc::TransportFailure) << body;
        // The data is an object even here, so code that looks up a key in it need not check its
        // kind first.
        EXPECT_TRUE(r.error.data.is_object()) << body;
    }
}

// A request or an answer that is no JSON says what is wrong in Portuguese, whichever reader met it.
TEST(Rpc, TextThatIsNoJsonIsToldInPortuguese)
{
    const auto bad = std::get<rpc::BadRequest>(rpc::parseRequest("{not json"));
    EXPECT_EQ(bad.error.message, "Requisição com JSON inválido: sintaxe inválida.");
    // A mask of 0 leaves nothing unread and 1 leaves out the first argument, which brings in both
    // ways of reading. The 7 follows a complete value, so the fault lies in what comes after it.
    for (const std::uint64_t unread : {std::uint64_t{0}, std::uint64_t{1}}) {
        const rpc::Reply r = rpc::parseReply(R"({"jsonrpc":"2.0","id":1,"result":{}} 7)", unread);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(std::string_view(r.error.data.at("detail").as_string()),
                  "JSON inválido: texto depois do fim do valor")
            << unread;
    }
}

// The reader that leaves some echoed arguments unread accepts and refuses exactly the answers the
// whole reading does, with the same errors; where it accepts, the reply is the same but for null
// at the unread positions. Bad text inside an unread argument is refused all the same.
TEST(Rpc, AnAnswerReadWithoutSomeArgumentsIsTheWholeReadingButForThem)
{
    // Forty arrays inside one another go past the parser's default depth limit of 32, so the text
    // is refused although its brackets match. A skipped argument must count depth too.
    std::string deep = "1";
    for (int i = 0; i < 40; ++i)
        deep = "[" + deep + "]";
    // Each of the 3000 pieces is 12 characters with three escapes, about 36,000 in all, so
    // skipping has to get through a long text whose escaped quotes do not end it.
    std::string longEscaped = "\"";
    for (int i = 0; i < 3000; ++i)
        longEscaped += "ab\\n\\u00e7\\\"";
    longEscaped += "\"";
    // Seventy arguments, more than the 64 bits of a mask can name.
    std::string manyParams = "[";
    for (int i = 0; i < 70; ++i)
        manyParams += (i ? ",[" : "[") + std::to_string(i) + "]";
    manyParams += "]";
    // An answer left open inside its result; each body using it adds the params and the two
    // closing braces.
    const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":{"value":{"inserted":1},"params":)";
    const std::vector<std::string> bodies = {
        // accepted
        ok + R"([{"rows":[[1,"a",null,true]],"fields":[]},null,"0001","0000012347","01"]}})",
        ok + R"([[1,2,[3,{"k":[4]}]],{"a":{"b":{}}},-1.5e3,18446744073709551615,-9223372036854775808]}})",
        ok + R"([)" + longEscaped + "," + longEscaped + R"(,"x"]}})",
        ok + R"([1e400,-0,0.0,"é\u20ac\ud83d\ude00",false]}})",
        ok + manyParams + "}}",
        ok + R"([]}})",
        ok + R"([[1,2],null]}} )",
        R"({"jsonrpc":"2.0","id":1,"result":{"value":1}})",
        R"({"jsonrpc":"2.0","id":"x","result":{"params":[[1],[2]],"value":{"params":[[9],[8]]}}})",
        R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"params":[[1],[2]],"params":[[3],[4],[5]]}})",
        R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"params":[[1]]},"result":{"value":2,"params":[[6],[7]]}})",
        R"({"jsonrpc":"2.0","id":1,"res\u0075lt":{"value":1,"p\u0061rams":[{"a":1},[2]]}})",
        R"({"jsonrpc":"2.0","id":1,"other":{"params":[[1],[2]]},"result":{"value":[[1]],"params":[[3]]}})",
        R"({"params":[[1],[2]],"jsonrpc":"2.0","id":1,"result":{"value":0,"other":[[1]],"params":[[4],5]}})",
        // refused after reading
        R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"params":[[1],[2]],"params":{"a":[1]}}})",
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Registro alterado.","data":{"t":"X"}},)"
        R"("result":{"value":1,"params":[[1],[2]]}})",
        R"({"jsonrpc":"2.0","id":1,"result":{"params":[[1],[2]]}})",
        R"({"jsonrpc":"1.0","id":1,"result":{"value":1,"params":[[1],[2]]}})",
        R"([{"jsonrpc":"2.0","id":1,"result":{"value":1,"params":[[1],[2]]}}])",
        R"({"jsonrpc":"2.0","id":1,"result":[{"value":1,"params":[[1],[2]]}]})",
        // not JSON, the fault inside an argument that is not read
        ok + R"([{"rows":[[1,"a",nul]]},null]}})",
        ok + R"([[1,2,],null]}})",
        ok + R"([")" + std::string("\xc3\x28") + R"(",null]}})",
        ok + R"([")" + std::string("a\x01") + R"(",null]}})",
        ok + R"([)" + deep + R"(,null]}})",
        ok + R"([[1,2],null]}}x)",
        ok + R"([[1,2],null]})",
        ok + R"([/*c*/[1],null]}})",
        ok + R"([01,null]}})",
        ok + R"([{"a":1,"a":},null]}})",
        ok + R"([{"a\q":1},null]}})",
        "",
        "<html>",
    };
    // Bit i leaves argument i unread: 5 skips the first and the third, 0x10 the fifth. Bit 63
    // alone touches only the body with seventy arguments, and ~0 skips as many as a mask can.
    const std::vector<std::uint64_t> masks = {1, 2, 3, 5, 0x10, ~std::uint64_t{0}, std::uint64_t{1} << 63};
    for (const std::string& body : bodies) {
        const rpc::Reply whole = rpc::parseReply(body);
        for (const std::uint64_t unread : masks) {
            const rpc::Reply partial = rpc::parseReply(body, unread);
            // Cut to 200 characters, as some bodies run to tens of thousands.
            SCOPED_TRACE(body.substr(0, 200) + " unread " + std::to_string(unread));
            EXPECT_EQ(partial.ok, whole.ok);
            EXPECT_EQ(partial.id, whole.id);
            // The value is compared whole under each mask: only the arguments may be left out.
            EXPECT_EQ(partial.value, whole.value);
            EXPECT_EQ(partial.error.code, whole.error.code);
            EXPECT_EQ(partial.error.message, whole.error.message);
            EXPECT_EQ(partial.error.data, whole.error.data);
            // Asserted, since the loop below indexes both arrays by the same count. An unread
            // argument still holds its place.
            ASSERT_EQ(partial.params.size(), whole.params.size());
            for (std::size_t i = 0; i < whole.params.size(); ++i) {
                // The test for 64 must come first, because shifting a 64-bit number by 64 or more
                // is undefined. Arguments from position 64 on have no bit and are read under every
                // mask.
                const bool read = i >= 64 || (unread >> i & 1u) == 0;
                EXPECT_EQ(partial.params[i], read ? whole.params[i] : json::value()) << "param " << i;
            }
        }
    }
    // The cases above do reach what they mean to: answers of each kind, and failures of JSON.
    int accepted = 0, notJson = 0;
    for (const std::string& body : bodies) {
        const rpc::Reply whole = rpc::parseReply(body);
        accepted += whole.ok;
        // The detail is looked up only once the code is known to be TransportFailure; an error
        // sent by the other side may carry data without that key, and at would throw.
        notJson += !whole.ok && whole.error.code == rpc::TransportFailure &&
                   std::string_view(whole.error.data.at("detail").as_string()).starts_with("JSON inválido");
    }
    // Adding or moving a body means changing these counts. Of the 33 bodies, 14 are accepted and
    // 13 are not JSON; the other six are good JSON but refused as answers.
    EXPECT_EQ(accepted, 14);
    EXPECT_EQ(notJson, 13);
}

// A small request of the usual shape is read without building its JSON tree; every body, of that
// shape or not, good or bad, small or large, reads as the tree reads it: the same request (id,
// its kind, method, params and their kinds, params in the same storage) or the same refusal.
TEST(Rpc, ARequestReadWithoutTheTreeIsTheTreesReading)
{
    std::string escaped;
    for (int i = 0; i < 300; ++i)
        escaped += R"(a\n\"\\\u00e7\ud83d\ude00)";
    const std::string large =
        R"({"jsonrpc":"2.0","id":1,"method":"GetEndeClie","params":[")" + std::string(5000, 'x') + R"("]})";
    // Numbers sit at the edges of the kinds: 9223372036854775807 is still signed, one more is
    // unsigned, and 18446744073709551616 becomes a double. Among repeated keys the last counts, so
    // version 1.0 followed by 2.0 is accepted.
    const std::vector<std::string> bodies = {
        R"({"jsonrpc":"2.0","id":1,"method":"SetCliente","params":[null,null]})",
        R"({"jsonrpc":"2.0","id":3,"method":"GetEndeClie","params":["0001","0000012347","01"]})",
        R"(  {"method":"GetEndeClie","params":["0001"],"id":"abc","jsonrpc":"2.0"}  )",
        "\t\n{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"M\"}\r\n",
        R"({"jsonrpc":"2.0","method":"M","params":[]})",
        R"({"jsonrpc":"2.0","id":-7,"method":"M","params":[true,false,0,-1,1.5,-0.0,1E2,1e-400]})",
        R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"M","params":[9223372036854775807,9223372036854775808]})",
        R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"M","params":[18446744073709551616]})",
        R"({"jsonrpc":"2.0","id":"a\"b\u00e7","method":"A\u00e7\u00e3o","params":["\u0000","São"]})",
        R"({"jsonrp\u0063":"2.0","\u0069d":2,"m\u0065thod":"M","par\u0061ms":["\/"]})",
        R"({"jsonrpc":"2\u002e0","id":2,"method":"M","params":[]})",
        R"({"jsonrpc":"2.0","id":4,"method":")" + escaped + R"(","params":[")" + escaped + R"("]})",
        large,
        // Good, but not of the usual shape.
        R"({"jsonrpc":"2.0","id":1,"method":"SetCliente","params":[null,{"a":[1,{"b":null}]}]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[[1,2]]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[],"extra":{"x":1}})",
        R"({"jsonrpc":"2.0","id":1,"method":"A","method":"B","params":[]})",
        R"({"jsonrpc":"2.0","id":1,"id":2,"method":"M"})",
        R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"method":"M"})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1],"params":[2]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1],"params":"x"})",
        // Refused.
        R"({"jsonrpc":"2.0","id":1.5,"method":"M","params":[]})",
        R"({"jsonrpc":"2.0","id":true,"method":"M"})",
        R"({"jsonrpc":"2.0","id":[1],"method":"M"})",
        R"({"jsonrpc":"2.0","id":{},"method":"M"})",
        R"({"jsonrpc":"2.00","id":1,"method":"M"})",
        R"({"jsonrpc":2.0,"id":1,"method":"M"})",
        R"({"id":1,"method":"M","params":[]})",
        R"({"jsonrpc":"2.0","id":1,"method":"","params":[]})",
        R"({"jsonrpc":"2.0","id":1,"method":7,"params":[]})",
        R"({"jsonrpc":"2.0","id":1,"params":[]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":null})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":"x"})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":{"a":1}})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1,]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1]} x)",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1]}{})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1]/* c */})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[01]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":["a)"
        "\x01"
        R"("]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":["\xc3\x28"]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":["\ud800"]})",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1])",
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":[1]]})",
        std::string(40, '[') + std::string(40, ']'),
        R"({"jsonrpc":"2.0","id":1,"method":"M","params":)" + std::string(40, '[') + std::string(40, ']') + "}",
        R"([{"jsonrpc":"2.0","id":1,"method":"M"}])",
        R"("text")",
        "42",
        "null",
        "",
        "   ",
        "{}",
        "not json",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 120));
        // Declared before the two results, so destroyed after them: a storage_ptr made from a raw
        // pointer does not own the resource, and the params may live in it.
        json::monotonic_resource direct, tree;
        const auto a = rpc::parseRequest(body, json::storage_ptr(&direct));
        const auto b = rpc::parseRequestAsTree(body, json::storage_ptr(&tree));
        // Asserted because the branch below takes the same alternative from b as it finds in a.
        ASSERT_EQ(a.index(), b.index());
        if (const auto* x = std::get_if<rpc::Request>(&a)) {
            const auto& y = std::get<rpc::Request>(b);
            EXPECT_EQ(x->id, y.id);
            // Equality of JSON values lets a signed and an unsigned integer of the same amount
            // pass as equal, so the kind is compared on its own.
            EXPECT_EQ(x->id.kind(), y.id.kind());
            EXPECT_EQ(x->method, y.method);
            EXPECT_EQ(x->params, y.params);
            // The text tells -0.0 from 0.0, which compare equal as numbers.
            EXPECT_EQ(json::serialize(x->params), json::serialize(y.params));
            ASSERT_EQ(x->params.size(), y.params.size());
            for (std::size_t i = 0; i < x->params.size(); ++i)
                EXPECT_EQ(x->params[i].kind(), y.params[i].kind());
            // Both from the storage given, or both copied out of it.
            EXPECT_EQ(x->params.storage().get() == &direct, y.params.storage().get() == &tree);
            // An empty storage_ptr stands for the default memory resource.
            EXPECT_EQ(x->params.storage().get() == json::storage_ptr().get(),
                      y.params.storage().get() == json::storage_ptr().get());
        } else {
            const auto& refusedDirectly = std::get<rpc::BadRequest>(a);
            const auto& refusedByTree = std::get<rpc::BadRequest>(b);
            // A refusal must agree in its id and message too, not just in its code, so that
            // callers cannot tell which reader answered.
            EXPECT_EQ(refusedDirectly.id, refusedByTree.id);
            EXPECT_EQ(refusedDirectly.error.code, refusedByTree.error.code);
            EXPECT_EQ(refusedDirectly.error.message, refusedByTree.error.message);
        }
    }
}
