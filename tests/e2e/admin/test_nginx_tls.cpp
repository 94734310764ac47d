// nginx holding the certificate in front of a server on 127.0.0.1 in plain HTTP, as the README
// shows it as the alternative to the server's own TLS: the screen's load and a submission over
// TLS verified against a throw-away CA, read back through it. Skipped without nginx.

#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"
#include "support/TlsTestKit.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace klv::testsupport;
namespace json = boost::json;

json::array budget()
{
    return json::array{"0001", "0000012345", "01"};
}

// The address packet with its address line changed, as the confirmation sends it.
json::value addressChange(const json::value& loaded, const std::string& line)
{
    const json::array& fields = loaded.at("fields").as_array();
    const json::array& old = loaded.at("rows").as_array().at(0).as_array();
    json::array now = old;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == "DSENDECLIORE")
            now[i] = json::string(line);
    return json::object{{"fields", fields},
                        {"changes", json::array{json::object{{"op", "update"}, {"old", old}, {"new", now}}}}};
}

TEST(NginxTls, TlsAtNginxAndPlainHttpOnLoopbackBehindIt)
{
    if (NginxBalancer::program().empty())
        GTEST_SKIP() << "nginx is not installed (./klv setup installs it)";
    auto server = AppServerProcess::start(Backend::Sqlite);
    TempDir certs, nginxDir;
    TestCa ca(certs.path());
    const IssuedCertificate cert = ca.issue("nginx");
    NginxBalancer nginx(nginxDir.path(), {server->port()}, {}, &cert);

    TlsConnection tls(nginx.port(), {.caFile = ca.certificateFile()});
    EXPECT_EQ(tls.peerFingerprint(), cert.fingerprint);
    const auto load = rpcCall(tls, "GetEndeClie", budget());
    ASSERT_TRUE(load.ok) << load.error.message;
    const auto submit = rpcCall(tls, "SetCliente",
                                json::array{addressChange(load.value.as_array().at(0), "Rua via nginx, 443"), nullptr});
    ASSERT_TRUE(submit.ok) << submit.error.message;
    const auto again = rpcCall(tls, "GetEndeClie", budget());
    ASSERT_TRUE(again.ok);
    EXPECT_NE(json::serialize(again.value).find("Rua via nginx, 443"), std::string::npos);
    EXPECT_TRUE(tls.isOpen());
    // Every call was answered by the server behind nginx.
    const std::string upstream = "127.0.0.1:" + std::to_string(server->port());
    for (const std::string& answeredBy : nginx.answeredBy())
        EXPECT_EQ(answeredBy, upstream) << nginx.accessLog();
    EXPECT_NE(server->log().find("SetCliente"), std::string::npos) << server->log();
}

}  // namespace
