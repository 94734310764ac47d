// nginx holding the certificate in front of a server on 127.0.0.1 in plain HTTP, as the README
// shows it as the alternative to the server's own TLS: over TLS verified against a throw-away CA,
// the screen's load and a submission with an operator's key, read back; the key passes through
// nginx to the server, which alone decides (no key: 401). Skipped without nginx.

#include "Submission.h"
#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"
#include "support/TlsTestKit.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace klv::testsupport;
using klv::admintest::addressChange;
using klv::admintest::addressLine;
using klv::admintest::budgetKeys;
namespace json = boost::json;

TEST(NginxTls, TlsAtNginxAndPlainHttpOnLoopbackBehindIt)
{
    if (NginxBalancer::program().empty())
        GTEST_SKIP() << "nginx is not installed (./klv setup installs it)";
    auto server = AppServerProcess::start(Backend::Sqlite);
    const std::string key = server->addOperator("maria");
    TempDir certs, nginxDir;
    TestCa ca(certs.path());
    const IssuedCertificate cert = ca.issue("nginx");
    NginxBalancer nginx(nginxDir.path(), {server->port()}, {}, &cert);

    TlsConnection tls(nginx.port(), {.caFile = ca.certificateFile()});
    EXPECT_EQ(tls.peerFingerprint(), cert.fingerprint);
    EXPECT_EQ(
        tls.request("POST", "/rpc/" + std::string(endeClieOre), wire::rpcBody("GetEndeClie", budgetKeys())).status,
        401);
    tls.setBearer(key);
    const auto load = rpcCall(tls, "GetEndeClie", budgetKeys());
    ASSERT_TRUE(load.ok) << load.error.message;
    const auto submit = rpcCall(tls, "SetCliente",
                                json::array{addressChange(load.value.as_array().at(0), "Rua via nginx, 443"), nullptr});
    ASSERT_TRUE(submit.ok) << submit.error.message;
    const auto again = rpcCall(tls, "GetEndeClie", budgetKeys());
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(addressLine(again), "Rua via nginx, 443");
    EXPECT_TRUE(tls.isOpen());
    // Every call was answered by the server behind nginx, under the operator's name.
    const std::string upstream = "127.0.0.1:" + std::to_string(server->port());
    for (const std::string& answeredBy : nginx.answeredBy())
        EXPECT_EQ(answeredBy, upstream) << nginx.accessLog();
    EXPECT_NE(server->log().find("maria"), std::string::npos) << server->log();
}

}  // namespace
