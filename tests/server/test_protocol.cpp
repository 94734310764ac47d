// The HTTP and JSON-RPC edges: every bad request gets its answer and the server keeps serving.

#include "Fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;

class ProtocolTest : public ServerTest {
protected:
    // Reads a real budget instead of only checking the process, so a server that is up but can no
    // longer answer fails too. The ASSERTs sit in a void helper: a failure marks the test as
    // failed and leaves the helper, but the calling test carries on.
    void expectStillServing()
    {
        ASSERT_TRUE(server->running());
        const auto r = call("GetEndeClie", keys(budgetWithAddress));
        ASSERT_TRUE(r.ok) << r.error.message;
    }
};
KLV_SERVER_TEST_SUITE(ProtocolTest);

struct BadCall {
    const char* name;
    std::string target;
    std::string body;
    int code;
    // Looked up as a substring of the error message, so a case states only the words that matter,
    // such as the column at fault, and the rest of the wording may change.
    const char* messagePart;
};

// Goes through the serializer, so the envelope is always well-formed and only the method or the
// arguments can be wrong. Cases that need broken JSON or a broken envelope write their text by
// hand.
std::string request(const char* method, const json::array& params)
{
    return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}});
}

// Copies the layout without one column. The row is sized from the reduced list, so its length
// agrees with the fields and the absent column is what the server has to notice, not a row of the
// wrong length.
json::value packetLacking(const klv::data::Fields& layout, const char* column)
{
    klv::data::Fields fields;
    for (const auto& f : layout)
        if (f.name != column)
            fields.push_back(f);
    return klv::data::toJson(klv::data::ChangePacket{fields, {insertOf(Row(fields.size()))}});
}

std::vector<BadCall> badCalls()
{
    const std::string rpc = std::string("/rpc/") + klv::testsupport::endeClieOre;
    Row inter = emptyRow(layouts::inteclieOrev());
    set(inter, layouts::inteclieOrev(), "CDINTECLIEOREV", "01");
    set(inter, layouts::inteclieOrev(), "NMINTECLIEOREV", "Sem orçamento");
    // Neither this row nor an address beside it gives the budget keys, since the case sends null
    // as the first argument. The server has nowhere to take them from and must name CDFILIAL.
    const json::value blankKeys = changes(layouts::inteclieOrev(), {insertOf(inter)});
    // Unlike the row above, this one gets its budget keys, so the complaint about missing keys
    // cannot come first and hide the NUL. The name is built with its length, 3 + 1 + 5 = 9
    // characters; without it the string would end at "Ana" and the case would test nothing.
    Row nul = inter;
    set(nul, layouts::inteclieOrev(), "CDFILIAL", "0001");
    set(nul, layouts::inteclieOrev(), "NRORCAEVENTO", "0000012345");
    set(nul, layouts::inteclieOrev(), "NRSEQORCAEVE", "01");
    set(nul, layouts::inteclieOrev(), "CDINTECLIEOREV", "09");
    set(nul, layouts::inteclieOrev(), "NMINTECLIEOREV", Value(std::string("Ana\0Maria", 9)));
    const json::value withNul = changes(layouts::inteclieOrev(), {insertOf(nul)});
    // Each entry has one fault, so the code it expects can come from nothing else. The key with a
    // NUL is 10 digits, the NUL and an "x", hence the length 12; the row of wrong length has two
    // values for one field; the deep nesting is balanced, 5000 brackets each way, so depth is its
    // only fault.
    return {
        {"malformed JSON", rpc, "{\"jsonrpc\":\"2.0\",", -32700, "JSON"},
        {"not an object", rpc, "[1,2]", -32600, ""},
        {"wrong version", rpc, R"({"jsonrpc":"1.0","id":1,"method":"GetParamOrcaEven","params":[]})", -32600, "2.0"},
        {"no method", rpc, R"({"jsonrpc":"2.0","id":1,"params":[]})", -32600, ""},
        {"unknown method", rpc, request("GetTudo", {}), -32601, "GetTudo"},
        {"unknown server object", "/rpc/KLV40317.rdmOutro", request("GetParamOrcaEven", {}), -32601, "rdmOutro"},
        {"too few arguments", rpc, request("GetEndeClie", {"0001", "0000012345"}), -32602, "3 argumentos"},
        {"number for text", rpc, request("GetEndeClie", {"0001", 12345, "01"}), -32602,
         "Argumento 2 (NRORCAEVENTO) de GetEndeClie deve ser texto."},
        {"text for a packet", rpc, request("SetCliente", {"pacote", nullptr}), -32602,
         "Argumento 1 de SetCliente (alterações do endereço) deve ser um pacote de alterações ou nulo."},
        {"packet lacking a column", rpc,
         request("SetCliente", {nullptr, packetLacking(layouts::inteclieOrev(), "CDINTECLIEOREV")}), -32602,
         "CDINTECLIEOREV"},
        {"row of wrong length", rpc,
         request(
             "SetCliente",
             {json::parse(
                  R"({"fields":[{"name":"CDFILIAL","type":"string","size":4}],"changes":[{"op":"insert","new":["1","2"]}]})"),
              nullptr}),
         -32602, "Argumento 1"},
        {"interlocutor without budget keys", rpc, request("SetCliente", {nullptr, blankKeys}), -32602, "CDFILIAL"},
        {"NUL inside a key", rpc, request("GetEndeClie", {"0001", json::string("0000012345\0x", 12), "01"}), -32602,
         "(NRORCAEVENTO) de GetEndeClie contém o caractere nulo."},
        {"NUL inside a value", rpc, request("SetCliente", {nullptr, withNul}), -32602,
         "alteração 1: a coluna NMINTECLIEOREV contém o caractere nulo."},
        {"invalid UTF-8 in a text", rpc,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetEndeClie\",\"params\":[\"0001\",\"00000\xff\xfe\",\"01\"]}",
         -32700, ""},
        {"nested too deep", rpc, std::string(5000, '[') + std::string(5000, ']'), -32700, ""},
    };
}

TEST_P(ProtocolTest, EachBadCallGetsItsCodeAndTheServerGoesOn)
{
    // One keep-alive connection for all of them: an error never drops it.
    klv::testsupport::HttpConnection conn(port());
    for (const BadCall& c : badCalls()) {
        SCOPED_TRACE(c.name);
        const auto http = conn.request("POST", c.target, c.body);
        // A failed call is still a successful HTTP exchange: the status stays 200 and the error
        // travels in the JSON-RPC body.
        ASSERT_EQ(http.status, 200);
        const auto reply = klv::data::rpc::parseReply(http.body);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.error.code, c.code) << reply.error.message;
        EXPECT_NE(reply.error.message.find(c.messagePart), std::string::npos) << reply.error.message;
    }
    ASSERT_TRUE(conn.isOpen());
    // A good call over the same connection shows that it still carries requests in step after all
    // those errors, which being open does not prove.
    const auto r = klv::testsupport::rpcCall(conn, "GetParamOrcaEven");
    EXPECT_TRUE(r.ok) << r.error.message;
    expectStillServing();
}

TEST_P(ProtocolTest, ReplyCarriesTheRequestId)
{
    const auto http =
        klv::testsupport::httpRequest(port(), "POST", std::string("/rpc/") + klv::testsupport::endeClieOre,
                                      R"({"jsonrpc":"2.0","id":"abc","method":"GetParamOrcaEven","params":[]})");
    const auto reply = klv::data::rpc::parseReply(http.body);
    EXPECT_TRUE(reply.ok);
    // The id here is a string, while the other calls use numbers; it must come back with the same
    // type as well as the same value.
    EXPECT_EQ(reply.id, json::value("abc"));
}

TEST_P(ProtocolTest, OtherPathsAndMethodsAreRefusedByHttp)
{
    // An unknown path is 404 whatever the method; a path the server knows, asked with the wrong
    // method, is 405.
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "GET", "/").status, 404);
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "POST", "/outra", "{}").status, 404);
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "GET", "/rpc/KLV40317.rdmEndeClieOre").status, 405);
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "POST", "/health", "{}").status, 405);
    expectStillServing();
}

TEST_P(ProtocolTest, BodyOverTheLimitIs413)
{
    // The default limit is 16 MiB.
    const std::string body(16 * 1024 * 1024 + 1, ' ');
    // The body is 16 * 1,048,576 + 1 = 16,777,217 bytes, the smallest size that is over the limit.
    const auto r = klv::testsupport::httpRequest(port(), "POST", "/rpc/KLV40317.rdmEndeClieOre", body);
    EXPECT_EQ(r.status, 413);
    expectStillServing();
}

TEST_P(ProtocolTest, ClientThatAsksBeforeSendingTheBodyIsToldToGoOn)
{
    // A plain socket, because the test must stop between the head and the body to see what the
    // server says at that point.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // With a receive timeout of 10 seconds, a server that never sends the go-ahead makes the test
    // fail instead of hang.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"GetParamOrcaEven","params":[]})";
    // "Connection: close" is needed by the loop that collects the answer, which reads until the
    // server closes its end.
    const std::string head = "POST /rpc/KLV40317.rdmEndeClieOre HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                             "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // Gives an empty string for end of stream, timeout and error alike, so the caller can only
    // tell that nothing more came.
    auto readSome = [&] {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    // Only the head goes out here. MSG_NOSIGNAL turns a connection closed by the server into a
    // failed send; otherwise SIGPIPE would end the whole test program.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Compared whole: with the body still unsent, nothing but the interim answer may have arrived.
    EXPECT_EQ(readSome(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    std::string answer, more;
    // The answer may arrive in several pieces, so they are joined until the stream ends.
    while (!(more = readSome()).empty())
        answer += more;
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"rows\":[[\"L\"]]"), std::string::npos) << answer;
}

TEST_P(ProtocolTest, GarbageInsteadOfHttpIsAnsweredAndForgotten)
{
    // The blanks in the method and the control bytes in the target spoil the request line itself,
    // so this is refused as HTTP, before any path or JSON is looked at.
    const auto r = klv::testsupport::httpRequest(port(), "NOT A METHOD", "\x01\x02", "");
    EXPECT_EQ(r.status, 400);
    expectStillServing();
}

}  // namespace
}  // namespace klv::servertest
