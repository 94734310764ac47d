// TNetConnection against a real klv-appserver process on 127.0.0.1 over a seeded SQLite file.

#include "ReplyDetail.h"

#include "net/TNetConnection.h"
#include "support/AppServerProcess.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"

#include <QApplication>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

using klv::framework::TNetConnection;
using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
namespace json = boost::json;
namespace rpc = klv::data::rpc;

namespace {

// The connection as the screen sets it up: host and port from BeforeConnect at every attempt.
struct Client {
    explicit Client(int port) : port(port)
    {
        net.ServerName = "KLV40317.rdmEndeClieOre";
        net.Host = "192.0.2.1";
        net.Port = 1;
        net.ThrowException = false;
        net.BeforeConnect = [this](TNetConnection& c) {
            c.Host = "127.0.0.1";
            c.Port = this->port;
            ++connects;
        };
    }
    rpc::Reply getEndeClie(const char* budget)
    {
        json::value filial = "0001", numero = budget, seq = "01";
        return net.Call("GetEndeClie", {&filial, &numero, &seq});
    }
    int port;
    int connects = 0;
    TNetConnection net;
};

std::size_t rowsOf(const json::value& packet)
{
    return klv::data::dataPacketFromJson(packet).rows.size();
}

}  // namespace

TEST(NetAppServer, CallsReturnTheBudgetAndTheArgumentsAfterTheCall)
{
    auto server = AppServerProcess::start(Backend::Sqlite);
    Client client(server->port());
    ASSERT_TRUE(client.net.Open());

    json::value filial = "0001", numero = "0000012347", seq = "01";
    rpc::Reply r = client.net.AppServer().Call("GetEndeClie", {&filial, &numero, &seq});
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_TRUE(r.value.is_array());
    ASSERT_EQ(r.value.as_array().size(), 2u);
    EXPECT_EQ(rowsOf(r.value.as_array()[0]), 1u);
    EXPECT_EQ(rowsOf(r.value.as_array()[1]), 20u);
    EXPECT_EQ(filial, json::value("0001"));
    EXPECT_EQ(numero, json::value("0000012347"));
    EXPECT_EQ(seq, json::value("01"));

    rpc::Reply param = client.net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(param.ok) << param.error.message;
    EXPECT_EQ(rowsOf(param.value), 1u);
    EXPECT_EQ(client.connects, 1) << "both calls went over the one keep-alive connection";
}

TEST(NetAppServer, ServerDownThenRestartedOnAnotherPort)
{
    auto first = AppServerProcess::start(Backend::Sqlite);
    Client client(first->port());
    ASSERT_TRUE(client.getEndeClie("0000012345").ok);

    first->stop();
    rpc::Reply down = client.getEndeClie("0000012345");
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.error.code, rpc::TransportFailure);
    EXPECT_EQ(down.error.message,
              "Não foi possível conectar ao servidor de aplicação 127.0.0.1:" + std::to_string(first->port()) + ".");

    auto second = AppServerProcess::startOn(first->database(), AppServerOptions{.seedDemo = false});
    client.port = second->port();
    rpc::Reply again = client.getEndeClie("0000012345");
    ASSERT_TRUE(again.ok) << again.error.message;
    EXPECT_EQ(rowsOf(again.value.as_array()[1]), 2u);
    EXPECT_EQ(client.connects, 3) << "every attempt ran BeforeConnect";
}

TEST(NetAppServer, ServerErrorsPassThroughAndHttpErrorsBecomeFailures)
{
    auto server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--body-limit", "1024"}});
    Client client(server->port());

    // A JSON-RPC error of the server object keeps the server's own code and message.
    json::value only = "0001";
    rpc::Reply wrongArgs = client.net.Call("GetEndeClie", {&only});
    EXPECT_FALSE(wrongArgs.ok);
    EXPECT_EQ(wrongArgs.error.code, rpc::InvalidParams);
    EXPECT_FALSE(wrongArgs.error.message.empty());
    EXPECT_EQ(only, json::value("0001"));

    // A body over the server's limit is refused at the HTTP level (413).
    json::value big(std::string(1000, 'x'));
    rpc::Reply tooBig = client.net.Call("GetEndeClie", {&big, &big, &big});
    EXPECT_FALSE(tooBig.ok);
    EXPECT_EQ(tooBig.error.code, rpc::TransportFailure);
    EXPECT_EQ(tooBig.error.message, "O servidor de aplicação 127.0.0.1:" + std::to_string(server->port()) +
                                        " recusou a chamada de GetEndeClie.");
    ASSERT_TRUE(tooBig.error.data.is_object());
    EXPECT_NE(detailOf(tooBig).find("HTTP 413"), std::string::npos);

    // And the connection is usable again afterwards.
    EXPECT_TRUE(client.getEndeClie("0000012345").ok);
}

// Once the server has operators, the key goes with every call; a missing, wrong or too weak key
// is refused in the server's own words, which name what to do.
TEST(NetAppServer, TheOperatorsKeyAndTheServersRefusalsOfIt)
{
    auto server = AppServerProcess::start(Backend::Sqlite);
    const std::string key = server->addOperator("ana");
    const std::string reader = server->addOperator("auditor", "leitura");
    Client client(server->port());

    struct Case {
        std::string key;
        const char* method;
        int code;  // 0: answered
        const char* says;
    };
    for (const Case& c : {Case{"", "GetParamOrcaEven", rpc::Unauthorized, "configure key_file="},
                          Case{"klv_errada_" + std::string(43, 'x'), "GetParamOrcaEven", rpc::Unauthorized,
                               "peça uma nova ao administrador"},
                          Case{reader, "SetCliente", rpc::Forbidden, "leitura"},
                          Case{reader, "GetParamOrcaEven", 0, ""}, Case{key, "GetParamOrcaEven", 0, ""}}) {
        client.net.OperatorKey = QString::fromStdString(c.key);
        json::value none;
        const rpc::Reply r = c.code == rpc::Forbidden ? client.net.Call(c.method, {&none, &none},
                                                                        klv::framework::TCallOptions::storing(true))
                                                      : client.net.Call(c.method, {});
        if (c.code == 0) {
            EXPECT_TRUE(r.ok) << c.method << ": " << r.error.message;
            continue;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, c.code) << r.error.message;
        EXPECT_NE(r.error.message.find(c.says), std::string::npos) << r.error.message;
        if (!c.key.empty()) {
            EXPECT_EQ(r.error.message.find(c.key), std::string::npos) << "the key is in the message";
        }
    }
    EXPECT_EQ(client.connects, 1) << "refusals keep the link";
}

// Two reads made together give the replies two calls one after the other give, on the one link,
// again and again: the same values or packets, the same failures, the arguments written back.
TEST(NetAppServer, TwoCallsMadeTogetherAnswerAsTwoCallsOneAfterTheOther)
{
    auto server = AppServerProcess::start(Backend::Sqlite);
    Client client(server->port());
    ASSERT_TRUE(client.net.Open());
    const int opened = TNetConnection::linksOpened();
    const auto packets = klv::framework::TCallOptions::readingPackets({.array = true, .count = 2});
    const auto packet = klv::framework::TCallOptions::readingPackets({});
    const auto expectSame = [](const rpc::Reply& together, const rpc::Reply& alone) {
        EXPECT_EQ(together.ok, alone.ok);
        EXPECT_EQ(together.value, alone.value);
        EXPECT_EQ(together.packetsRead, alone.packetsRead);
        EXPECT_EQ(together.packets, alone.packets);
        EXPECT_EQ(together.params, alone.params);
        EXPECT_EQ(together.error.code, alone.error.code);
        EXPECT_EQ(together.error.message, alone.error.message);
    };
    for (const char* budget : {"0000012345", "0000012347", "0000012346"}) {
        SCOPED_TRACE(budget);
        json::value filial = "0001", numero = budget, seq = "01";
        const rpc::Reply address = client.net.Call("GetEndeClie", {&filial, &numero, &seq}, packets);
        const rpc::Reply param = client.net.Call("GetParamOrcaEven", {}, packet);
        ASSERT_TRUE(address.ok) << address.error.message;
        for (int round = 0; round < 3; ++round) {
            json::value f = "0001", n = budget, s = "01";
            const auto [a, p] =
                client.net.CallBoth({"GetEndeClie", {&f, &n, &s}, packets}, {"GetParamOrcaEven", {}, packet});
            expectSame(a, address);
            expectSame(p, param);
            EXPECT_EQ(f, filial);
            EXPECT_EQ(n, numero);
            EXPECT_EQ(s, seq);
        }
    }
    // The first refused by the server object: the second is answered all the same.
    json::value only = "0001";
    const rpc::Reply wrongAlone = client.net.Call("GetEndeClie", {&only});
    const rpc::Reply param = client.net.Call("GetParamOrcaEven", {});
    const auto [wrong, p] = client.net.CallBoth({"GetEndeClie", {&only}, {}}, {"GetParamOrcaEven", {}, {}});
    EXPECT_FALSE(wrong.ok);
    expectSame(wrong, wrongAlone);
    expectSame(p, param);
    EXPECT_EQ(only, json::value("0001"));
    EXPECT_EQ(client.connects, 1);
    EXPECT_EQ(TNetConnection::linksOpened(), opened);
}

// The server answers the first request and ends the link without reading the second (a body
// over its limit): the second is made again alone, on a new link, as a call that finds its
// link closed is.
TEST(NetAppServer, ASecondCallTheServerDidNotReadIsMadeAgainAlone)
{
    auto server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--body-limit", "1024"}});
    Client client(server->port());
    const json::string x(std::string(1000, 'x'));
    json::value a1 = x, a2 = x, a3 = x;
    const rpc::Reply tooBigAlone = client.net.Call("GetEndeClie", {&a1, &a2, &a3});
    const rpc::Reply paramAlone = client.net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(paramAlone.ok) << paramAlone.error.message;
    const int connects = client.connects;
    json::value b1 = x, b2 = x, b3 = x;
    const auto [tooBig, param] =
        client.net.CallBoth({"GetEndeClie", {&b1, &b2, &b3}, {}}, {"GetParamOrcaEven", {}, {}});
    EXPECT_FALSE(tooBig.ok);
    EXPECT_EQ(tooBig.error.message, tooBigAlone.error.message);
    EXPECT_EQ(detailOf(tooBig), detailOf(tooBigAlone));
    ASSERT_TRUE(param.ok) << param.error.message << " / " << detailOf(param);
    EXPECT_EQ(param.value, paramAlone.value);
    EXPECT_EQ(client.connects, connects + 1) << "the second went out again on a new link";
}

// A server that stopped (SIGSTOP) after taking both requests: the first ends at its deadline as
// a call alone does, and takes the second with it; nothing more is sent.
TEST(NetAppServer, AFirstCallWithoutAnAnswerTakesTheSecondWithIt)
{
    auto server = AppServerProcess::start(Backend::Sqlite);
    Client client(server->port());
    ASSERT_TRUE(client.net.Open());
    client.net.ReadTimeout = std::chrono::milliseconds(300);
    server->suspend();
    json::value filial = "0001", numero = "0000012347", seq = "01";
    const auto [address, param] =
        client.net.CallBoth({"GetEndeClie", {&filial, &numero, &seq}, {}}, {"GetParamOrcaEven", {}, {}});
    server->resume();
    EXPECT_FALSE(address.ok);
    EXPECT_EQ(address.error.message, "O servidor de aplicação 127.0.0.1:" + std::to_string(server->port()) +
                                         " não respondeu à chamada de GetEndeClie em 0,3 s.");
    EXPECT_TRUE(TNetConnection::outcomeUnknown(address));
    EXPECT_FALSE(param.ok);
    EXPECT_EQ(param.error.message, address.error.message);
    EXPECT_EQ(detailOf(param), detailOf(address));
    EXPECT_EQ(numero, json::value("0000012347"));
    EXPECT_FALSE(client.net.Connected());
    EXPECT_EQ(client.connects, 1);
}
