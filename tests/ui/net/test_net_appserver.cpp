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
