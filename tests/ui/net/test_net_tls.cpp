// TNetConnection over TLS against a real klv-appserver on 127.0.0.1 with a throw-away
// certificate authority and certificates made by the test: a verified call kept alive, and each
// refusal (an unknown authority, another name, an expired certificate, a server without TLS, a
// plain call to a TLS server) told in Portuguese with what to do.

#include "ReplyDetail.h"
#include "net/TNetConnection.h"
#include "support/AppServerProcess.h"
#include "support/TlsTestKit.h"

#include "klv/data/packet.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using klv::framework::TNetConnection;
using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using klv::testsupport::IssuedCertificate;
using klv::testsupport::TempDir;
using klv::testsupport::TestCa;
namespace json = boost::json;
namespace rpc = klv::data::rpc;

namespace {

std::unique_ptr<AppServerProcess> serve(const IssuedCertificate* cert, bool seedDemo = false)
{
    AppServerOptions options{.seedDemo = seedDemo};
    if (cert)
        options.extraArgs = cert->serveArgs();
    return AppServerProcess::start(Backend::Sqlite, options);
}

// The connection as the screen sets it up, its TLS settings supplied by BeforeConnect.
struct Client {
    Client(int port, std::string host, std::string caFile, bool tls = true)
    {
        net.ServerName = "KLV40317.rdmEndeClieOre";
        net.BeforeConnect = [=](TNetConnection& c) {
            c.Host = QString::fromStdString(host);
            c.Port = port;
            c.Tls = tls;
            c.CaFile = QString::fromStdString(caFile);
        };
    }
    TNetConnection net;
};

// The authorities and the certificates of the whole run, made once.
struct Certificates {
    Certificates()
    {
        std::filesystem::create_directories(dir.path() + "/ca");
        std::filesystem::create_directories(dir.path() + "/outra");
        ca = std::make_unique<TestCa>(dir.path() + "/ca");
        otherCa = std::make_unique<TestCa>(dir.path() + "/outra", "Outra CA de teste");
        good = ca->issue("bom");
        otherName = ca->issue("outro-nome", {"outro.exemplo"});
        expired = ca->issue("vencido", {"localhost", "127.0.0.1"}, -30, -1);
        ofOtherCa = otherCa->issue("de-outra-ca");
    }
    TempDir dir;
    std::unique_ptr<TestCa> ca, otherCa;
    IssuedCertificate good, otherName, expired, ofOtherCa;
};

const Certificates& certificates()
{
    static const Certificates made;
    return made;
}

class NetTls : public ::testing::Test {
protected:
    const Certificates& pki = certificates();
};

}  // namespace

// Verified by the authority of ca_file, by name and by address; the link is kept: later calls,
// and a later connection to the same server, pay no handshake.
TEST_F(NetTls, AVerifiedCallOnAKeptLink)
{
    auto server = serve(&pki.good, true);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const int opened = TNetConnection::linksOpened();
        for (int connection = 0; connection < 2; ++connection) {
            Client client(server->port(), host, pki.ca->certificateFile());
            json::value filial = "0001", numero = "0000012347", seq = "01";
            const rpc::Reply r = client.net.Call("GetEndeClie", {&filial, &numero, &seq});
            ASSERT_TRUE(r.ok) << host << ": " << r.error.message << " / " << detailOf(r);
            EXPECT_EQ(klv::data::dataPacketFromJson(r.value.as_array().at(1)).rows.size(), 20u);
            const rpc::Reply param = client.net.Call("GetParamOrcaEven", {});
            EXPECT_TRUE(param.ok) << param.error.message;
        }
        EXPECT_EQ(TNetConnection::linksOpened() - opened, 1) << host;
    }
}

struct Refusal {
    const char* name;
    IssuedCertificate Certificates::*certificate;  // the server's; nullptr: a server without TLS
    bool systemStore;                              // true: no ca_file, the system's trust store
    const char* host;
    const char* cause;  // how the detail begins
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class NetTlsRefusal : public NetTls, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NetTlsRefusal, IsToldWithWhatToDo)
{
    const Refusal& c = GetParam();
    auto server = serve(c.certificate ? &(pki.*c.certificate) : nullptr);
    Client client(server->port(), c.host, c.systemStore ? std::string() : pki.ca->certificateFile());
    const rpc::Reply r = client.net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "Não foi possível conectar ao servidor de aplicação " + std::string(c.host) + ":" +
                                   std::to_string(server->port()) + ".");
    const std::string detail = detailOf(r);
    EXPECT_EQ(detail.rfind(c.cause, 0), 0u) << detail;
    EXPECT_EQ(detail.back(), ')') << detail;
    EXPECT_FALSE(client.net.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, NetTlsRefusal,
    ::testing::Values(
        Refusal{"unknownAuthority", &Certificates::ofOtherCa, false, "localhost",
                "O certificado do servidor de aplicação não foi emitido por uma autoridade em que este computador "
                "confia. Indique o certificado da autoridade do servidor em [appserver] ca_file"},
        Refusal{"notInTheSystemStore", &Certificates::good, true, "localhost",
                "O certificado do servidor de aplicação não foi emitido por uma autoridade em que este computador "
                "confia."},
        Refusal{"nameMismatch", &Certificates::otherName, false, "localhost",
                "O certificado do servidor de aplicação não vale para o nome \"localhost\". Use em [appserver] host"},
        Refusal{"addressMismatch", &Certificates::otherName, false, "127.0.0.1",
                "O certificado do servidor de aplicação não vale para o nome \"127.0.0.1\"."},
        Refusal{"expired", &Certificates::expired, false, "localhost",
                "O certificado do servidor de aplicação está vencido. Peça ao administrador do servidor que o renove"},
        Refusal{"serverWithoutTls", nullptr, false, "127.0.0.1",
                "O servidor de aplicação não respondeu em TLS: nessa porta ele não usa TLS."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetTls, AnUnreadableCaFileIsNamed)
{
    auto server = serve(&pki.good);
    Client client(server->port(), "localhost", pki.dir.path() + "/nao-existe.pem");
    const rpc::Reply r = client.net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(detailOf(r).rfind("O arquivo das autoridades de certificação " + pki.dir.path() +
                                    "/nao-existe.pem ([appserver] ca_file) não pôde ser lido",
                                0),
              0u)
        << detailOf(r);
}

// The other way round: a plain call to the TLS port is refused with the server's own words.
TEST_F(NetTls, APlainCallToATlsServerIsToldToUseTls)
{
    auto server = serve(&pki.good);
    Client client(server->port(), "127.0.0.1", {}, false);
    const rpc::Reply r = client.net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(detailOf(r).find("[appserver] tls=yes"), std::string::npos) << r.error.message << " / " << detailOf(r);
}
