// An answer's packets read straight from its text against the tree reading of the same answer:
// the same packets, and for anything the text reading does not take, the same answer as the tree.

#include "klv/data/packet.h"
#include "klv/data/rpc.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace klv::data;
namespace json = boost::json;

namespace {

const rpc::PacketValue two{.array = true, .count = 2};
const rpc::PacketValue one{};

std::string answer(const std::string& value, const std::string& params = "[\"0001\"]")
{
    return R"({"jsonrpc":"2.0","id":4,"result":{"value":)" + value + R"(,"params":)" + params + "}}";
}

const std::string address =
    R"({"fields":[{"name":"CDFILIAL","type":"string","size":4,"fixed":true,"flags":["update","key"]},)"
    R"({"name":"DSENDE","type":"string","size":60},{"name":"DTNASC","type":"datetime"}],)"
    R"("rows":[["0001","Rua \"Treze\" de Maio\\1000\n\u00e9\u0041 \u2603 \ud83d\ude00 São",null],)"
    R"([ "0002" , null , "1980-02-29T00:00:00" ]]})";
const std::string people = R"({"fields":[{"name":"NMINTE","type":"string","size":40}],"rows":[]})";

// What the screen made of the answer before: the tree, and each packet read from it.
struct TreeReading {
    rpc::Reply reply;
    std::vector<DataPacket> packets;
    std::string packetError;  // the first packet the tree cannot read, and why
};

TreeReading byTree(const std::string& body, const rpc::PacketValue& expected)
{
    TreeReading t{rpc::parseReply(body), {}, {}};
    if (!t.reply.ok)
        return t;
    try {
        if (expected.array) {
            for (const json::value& v : t.reply.value.as_array())
                t.packets.push_back(dataPacketFromJson(v));
        } else {
            t.packets.push_back(dataPacketFromJson(t.reply.value));
        }
    } catch (const PacketError& e) {
        t.packetError = e.what();
    } catch (const std::exception& e) {
        t.packetError = std::string("no array: ") + e.what();
    }
    return t;
}

void expectSameReply(const rpc::Reply& fast, const rpc::Reply& tree)
{
    EXPECT_EQ(fast.ok, tree.ok);
    EXPECT_EQ(fast.id, tree.id);
    EXPECT_EQ(fast.params, tree.params);
    EXPECT_EQ(fast.error.code, tree.error.code);
    EXPECT_EQ(fast.error.message, tree.error.message);
    EXPECT_EQ(fast.error.data, tree.error.data);
}

// Either the packets read from the text are the tree's, or the answer is the tree's own.
void expectAsTheTree(const std::string& body, const rpc::PacketValue& expected, bool textReadingTakesIt)
{
    SCOPED_TRACE(body);
    const rpc::Reply fast = rpc::parsePacketReply(body, expected);
    const TreeReading tree = byTree(body, expected);
    expectSameReply(fast, tree.reply);
    EXPECT_EQ(fast.packetsRead, textReadingTakesIt);
    if (fast.packetsRead) {
        EXPECT_TRUE(fast.value.is_null());
        EXPECT_TRUE(tree.packetError.empty()) << tree.packetError;
        EXPECT_EQ(fast.packets, tree.packets);
    } else {
        EXPECT_TRUE(fast.packets.empty());
        EXPECT_EQ(fast.value, tree.reply.value);
    }
}

}  // namespace

TEST(PacketReply, PacketsReadFromTheTextAreTheTreesPackets)
{
    expectAsTheTree(answer("[" + address + "," + people + "]"), two, true);
    expectAsTheTree(answer(" [ " + address + " ,\n" + people + " ] ", "[]"), two, true);
    expectAsTheTree(answer(people), one, true);
    // Members in another order, spaces between the tokens, other members kept.
    expectAsTheTree(R"({ "id" : "x\"y" , "result" : { "params" : [ null , {"a":["}"]} ] , "value" : )" + people +
                        R"( , "extra" : [1,2,{"b":"]"}] } , "jsonrpc" : "2.0" })",
                    one, true);
    // A packet whose rows come before its fields is read through the tree.
    expectAsTheTree(answer(R"({"rows":[["a"]],"fields":[{"name":"A","type":"string"}]})"), one, false);
}

TEST(PacketReply, AnythingElseIsTheTreesAnswer)
{
    const std::vector<std::pair<std::string, rpc::PacketValue>> bodies = {
        // failures, told by the server or not an answer at all
        {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Falha ao ler.","data":{"x":1}}})", two},
        {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Falha."},"result":{"value":[]}})", two},
        {"{not json", two},
        {"", two},
        {answer("[" + people + "," + people + "]") + "x", two},
        {R"({"jsonrpc":"1.0","id":4,"result":{"value":)" + people + "}}", one},
        {R"({"jsonrpc":"2.0","id":4,"result":{"params":[]}})", one},
        {answer(people, "{}"), one},
        // values of another shape than the one asked for
        {answer(people), two},
        {answer("[" + people + "]"), two},
        {answer("[" + people + "," + people + "," + people + "]"), two},
        {answer("[" + people + "," + people + "]"), one},
        {answer("[" + people + ",7]"), two},
        {answer("null"), one},
        {answer("[]"), two},
        // packets the text reading refuses: the tree tells why
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[[1]]})"), one},
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[["a","b"]]})"), one},
        {answer(R"({"fields":[{"name":"D","type":"datetime"}],"rows":[["ontem"]]})"), one},
        {answer(R"({"fields":[{"name":"A","type":"string"},{"name":"A","type":"string"}],"rows":[]})"), one},
        {answer(R"({"fields":[{"type":"string"}],"rows":[]})"), one},
        {answer(R"({"fields":[{"name":"A","type":"string"}]})"), one},
        // text that is not JSON inside a packet, or not UTF-8
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[["a\q"]]})"), one},
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[["a)"
                "\xC3\x28"
                R"("]]})"),
         one},
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[["a"]],})"), one},
        {answer(R"({"fields":[{"name":"A","type":"string"}],"rows":[["a"]])"), one},
        // members the walk does not take apart: the tree reads them
        {R"({"jsonrpc":"2.0","id":4,"result":{"val\u0075e":)" + people + "}}", one},
        {R"({"jsonrpc":"2.0","id":4,"result":{"value":null,"value":)" + people + "}}", one},
        {R"({"jsonrpc":"2.0","id":4,"result":{"value":1},"result":{"value":)" + people + "}}", one},
        {"[" + answer(people) + "]", one},
    };
    for (const auto& [body, expected] : bodies)
        expectAsTheTree(body, expected, false);
}

TEST(PacketReply, NestingAsDeepAsTheTreeTakes)
{
    // A member of the packet the reading passes over, nested as far as the whole answer allows,
    // and one level more.
    const auto nested = [](int levels) {
        return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']');
    };
    for (int levels = 26; levels <= 30; ++levels) {
        const std::string packet =
            R"({"fields":[{"name":"A","type":"string"}],"rows":[["a"]],"more":)" + nested(levels) + "}";
        SCOPED_TRACE(levels);
        const rpc::Reply inArray = rpc::parsePacketReply(answer("[" + packet + "," + people + "]"), two);
        EXPECT_EQ(inArray.ok, rpc::parseReply(answer("[" + packet + "," + people + "]")).ok);
        EXPECT_EQ(inArray.packetsRead, inArray.ok);
        const rpc::Reply alone = rpc::parsePacketReply(answer(packet), one);
        EXPECT_EQ(alone.ok, rpc::parseReply(answer(packet)).ok);
        EXPECT_EQ(alone.packetsRead, alone.ok);
    }
    // The range above holds the deepest answer the tree reads and the first it refuses.
    const auto ok = [&](int levels) {
        return rpc::parseReply(answer(R"({"fields":[],"rows":[],"more":)" + nested(levels) + "}")).ok;
    };
    EXPECT_TRUE(ok(26));
    EXPECT_FALSE(ok(30));
}

// A list of columns read from the text, in the shapes the server writes and in every other the
// tree reading takes or refuses: the same columns, or the tree's own answer and refusal.
TEST(PacketReply, ColumnListsOfEveryShapeAreTheTreesColumns)
{
    const std::vector<std::string> taken = {
        R"([])",
        R"([{"name":"A","type":"string"}])",
        R"([{"type":"datetime","name":"N","size":0}])",
        R"([{"name":"CDFILIAL","type":"string","size":4,"fixed":true,"flags":["update","key"]}])",
        R"([{"name":"A","type":"string","size":1000000,"fixed":false,"flags":[]}])",
        R"([{"flags":["key"],"fixed":true,"size":2,"type":"string","name":"B"},{"name":"C","type":"datetime"}])",
        R"([{"name":"A","type":"string","flags":["update","update"]}])",
        R"([ { "name" : "\u0041\u00e9" , "type" : "string" } , {"name":"a","type":"string"} ])",
        R"([{"name":"A\"B","type":"string"}])",
        // members the server does not write: read through the tree, which passes over them
        R"([{"name":"A","type":"string","label":"Nome"}])",
        R"([{"name":"A","type":"string","size":4,"size":5}])",
        R"([{"name":"A","name":"B","type":"string"}])",
        R"([{"name":"A","type":"string","extra":{"x":[1,2.5,-3,18446744073709551615,true,null,"y"]}}])",
    };
    for (const std::string& fields : taken) {
        const std::string packet = R"({"fields":)" + fields + R"(,"rows":[]})";
        const rpc::Reply tree = rpc::parseReply(answer(packet));
        ASSERT_TRUE(tree.ok);
        expectAsTheTree(answer(packet), one, true);
        expectAsTheTree(answer("[" + packet + "," + people + "]"), two, true);
        EXPECT_EQ(parseDataPacket(packet), dataPacketFromJson(json::parse(packet)));
    }
    const std::vector<std::string> refused = {
        R"(null)",
        R"("A")",
        R"(7)",
        R"({"name":"A","type":"string"})",
        R"([7])",
        R"([[]])",
        R"([{"name":"","type":"string"}])",
        R"([{"name":7,"type":"string"}])",
        R"([{"type":"string"}])",
        R"([{"name":"A"}])",
        R"([{"name":"A","type":"texto"}])",
        R"([{"name":"A","type":null}])",
        R"([{"name":"A","type":"string","size":-1}])",
        R"([{"name":"A","type":"string","size":1000001}])",
        R"([{"name":"A","type":"string","size":4.0}])",
        R"([{"name":"A","type":"string","size":18446744073709551615}])",
        R"([{"name":"A","type":"string","size":"4"}])",
        R"([{"name":"A","type":"string","fixed":1}])",
        R"([{"name":"A","type":"string","flags":["chave"]}])",
        R"([{"name":"A","type":"string","flags":[1]}])",
        R"([{"name":"A","type":"string","flags":"key"}])",
        R"([{"name":"A","type":"string","flags":null}])",
        R"([{"name":"A","type":"string"},{"name":"A","type":"datetime"}])",
    };
    for (const std::string& fields : refused) {
        const std::string packet = R"({"fields":)" + fields + R"(,"rows":[]})";
        expectAsTheTree(answer(packet), one, false);
        SCOPED_TRACE(packet);
        std::string fromText, fromTree;
        try {
            (void)parseDataPacket(packet);
        } catch (const PacketError& e) {
            fromText = e.what();
        }
        try {
            (void)dataPacketFromJson(json::parse(packet));
        } catch (const PacketError& e) {
            fromTree = e.what();
        }
        EXPECT_FALSE(fromTree.empty());
        EXPECT_EQ(fromText, fromTree);
    }
}

// Each packet is read where the walk over the answer meets it, and the walk goes on where the
// packet's reading ended: what follows a packet must be what the tree takes there.
TEST(PacketReply, WhatFollowsAPacketIsTheTreesToJudge)
{
    const std::vector<std::pair<std::string, rpc::PacketValue>> taken = {
        {answer("[" + people + "\n ,\t" + people + " ]"), two},
        {answer(people + "  "), one},
        {R"({"jsonrpc":"2.0","id":4,"result":{"value":)" + people + R"(},"x":[{"y":"}"}]})", one},
    };
    for (const auto& [body, expected] : taken)
        expectAsTheTree(body, expected, true);
    const std::vector<std::pair<std::string, rpc::PacketValue>> refused = {
        {answer("[" + people + people + "]"), two},
        {answer("[" + people + " x," + people + "]"), two},
        {answer("[" + people + "," + people + "x]"), two},
        {answer("[" + people + ",," + people + "]"), two},
        {answer("[" + people + "," + people + ","), two},
        {answer(people + "x"), one},
        {answer(people + people), one},
        {answer(people.substr(0, people.size() - 1)), one},
        {answer("[" + people + "," + people.substr(0, people.size() - 1) + "]"), two},
        {answer("[" + people + "," + people + "," + people + "]"), two},
    };
    for (const auto& [body, expected] : refused)
        expectAsTheTree(body, expected, false);
}

// A packet that opens with a column list read before has only its rows read: whatever follows
// the list, the packets and refusals are the tree's, and a list that differs from one read
// before (by a byte, inside a name of brackets and quotes) gives its own columns.
TEST(PacketReply, APacketWhoseColumnListWasReadBeforeIsTheTreesPacket)
{
    const std::string listA = R"([{"name":"A]\"},{","type":"string","size":4},{"name":"B\\","type":"datetime"}])";
    const std::string listB = R"([{"name":"A]\"},{","type":"string","size":5},{"name":"B\\","type":"datetime"}])";
    const auto packet = [](const std::string& list, const std::string& afterList) {
        return R"({"fields":)" + list + afterList;
    };
    // Read once, so each list is known before the cases below.
    for (const std::string& list : {listA, listB}) {
        expectAsTheTree(answer(packet(list, R"(,"rows":[]})")), one, true);
        expectAsTheTree(answer("[" + packet(list, R"(,"rows":[]})") + "," + people + "]"), two, true);
    }
    const std::vector<std::string> taken = {
        R"(,"rows":[]})",
        R"(,"rows":[["a\"]","2001-09-11T08:46:00"],[null,null],["\u00e9 \ud83d\ude00",null]]})",
        R"(,"rows": [ ["a" , null] ] })",
        R"(,"rows":[["a",null]]  })",
        R"(,"rows":[["a",null]],"more":{"x":[1,"]"]}})",
        R"(,"more":1,"rows":[["a",null]]})",
    };
    for (const std::string& list : {listA, listB, listA}) {
        for (const std::string& after : taken) {
            expectAsTheTree(answer(packet(list, after)), one, true);
            expectAsTheTree(answer("[" + packet(list, after) + "," + people + "]"), two, true);
            expectAsTheTree(answer("[" + people + " , " + packet(list, after) + "\n]"), two, true);
            EXPECT_EQ(parseDataPacket(packet(list, after)), dataPacketFromJson(json::parse(packet(list, after))));
        }
    }
    // Refused by the tree, or read by it alone (the rows' key twice, the columns after the rows).
    const std::vector<std::string> others = {
        R"(,"rows":[["a"]]})",
        R"(,"rows":[["a",null,"c"]]})",
        R"(,"rows":[["a","2001-02-29T00:00:00"]]})",
        R"(,"rows":[["a",7]]})",
        R"(,"rows":[[["a"],null]]})",
        R"(,"rows":["a"]})",
        R"(,"rows":null})",
        R"(,"rows":[["a",null]],"rows":[]})",
        R"(,"rows":[["a",null]],"fields":[]})",
        R"(,"rows":[["a",null]])",
        R"(,"rows":[["a",null])",
        R"(,"rows":[["a",null]]}x)",
    };
    // A packet read from its text and from the tree: the same packet or the same refusal.
    const auto outcome = [](auto read) -> std::variant<DataPacket, std::string> {
        try {
            return read();
        } catch (const PacketError& e) {
            return std::string(e.what());
        } catch (const std::exception& e) {
            return std::string("fora do pacote: ") + e.what();
        }
    };
    for (const std::string& list : {listA, listB}) {
        for (const std::string& after : others) {
            const std::string text = packet(list, after);
            SCOPED_TRACE(text);
            expectAsTheTree(answer(text), one, false);
            const auto fromText = outcome([&] { return parseDataPacket(text); });
            const auto fromTree = outcome([&] { return dataPacketFromJson(json::parse(text)); });
            if (const auto* treeError = std::get_if<std::string>(&fromTree);
                treeError && treeError->starts_with("fora do pacote"))
                EXPECT_TRUE(std::holds_alternative<std::string>(fromText));  // text the tree cannot parse
            else
                EXPECT_EQ(fromText, fromTree);
        }
    }
}
