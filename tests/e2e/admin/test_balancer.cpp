// Two klv-appserver processes on one PostgreSQL behind a real nginx on 127.0.0.1: the screen's
// load and a submission go through the balancer; one server stops in the middle and the other
// serves everything, /health included. Skipped without nginx or without the run's PostgreSQL.

#include "Submission.h"
#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace klv::testsupport;
namespace json = boost::json;

using klv::admintest::addressChange;
using klv::admintest::addressLine;
const auto keys = klv::admintest::budgetKeys;

TEST(Balancer, TwoServersBehindNginxOnOnePostgreSql)
{
    if (NginxBalancer::program().empty())
        GTEST_SKIP() << "nginx is not installed (./klv setup installs it)";
    if (!PgTestDatabase::available())
        GTEST_SKIP() << "no PostgreSQL for this run (KLV_TEST_PG_ADMIN_URL)";

    auto a = AppServerProcess::start(Backend::PostgreSql);
    auto b = AppServerProcess::startOn(a->database());
    TempDir dir;
    NginxBalancer nginx(dir.path(), {a->port(), b->port()});

    // The screen's load, several times so that both servers take a share.
    for (int i = 0; i < 4; ++i) {
        auto load = rpcCall(nginx.port(), "GetEndeClie", keys());
        ASSERT_TRUE(load.ok) << load.error.message;
        ASSERT_TRUE(rpcCall(nginx.port(), "GetParamOrcaEven", {}).ok);
    }
    const std::vector<std::string> first = nginx.answeredBy();
    const std::string portA = "127.0.0.1:" + std::to_string(a->port());
    const std::string portB = "127.0.0.1:" + std::to_string(b->port());
    EXPECT_NE(std::find(first.begin(), first.end(), portA), first.end()) << nginx.accessLog();
    EXPECT_NE(std::find(first.begin(), first.end(), portB), first.end()) << nginx.accessLog();

    // A submission through the balancer, read back through it.
    auto load = rpcCall(nginx.port(), "GetEndeClie", keys());
    ASSERT_TRUE(load.ok);
    auto submit = rpcCall(nginx.port(), "SetCliente",
                          json::array{addressChange(load.value.as_array().at(0), "Rua pelo balanceador, 1"), nullptr});
    ASSERT_TRUE(submit.ok) << submit.error.message;

    // One server stops in the middle of the run: the other serves every call, and /health.
    a->stop();
    const std::size_t before = nginx.requestsLogged();
    for (int i = 0; i < 6; ++i) {
        auto again = rpcCall(nginx.port(), "GetEndeClie", keys());
        ASSERT_TRUE(again.ok) << again.error.message;
        EXPECT_EQ(addressLine(again), "Rua pelo balanceador, 1");
        EXPECT_EQ(httpRequest(nginx.port(), "GET", "/health").status, 200);
    }
    auto second = rpcCall(nginx.port(), "SetCliente",
                          json::array{addressChange(rpcCall(nginx.port(), "GetEndeClie", keys()).value.as_array().at(0),
                                                    "Rua do segundo servidor, 2"),
                                      nullptr});
    ASSERT_TRUE(second.ok) << second.error.message;
    for (const std::string& upstream : nginx.answeredBy(before))
        EXPECT_EQ(upstream, portB) << nginx.accessLog();
    // The stopped server is taken out after its first failure: nginx's log says so.
    EXPECT_NE(nginx.errorLog().find(portA), std::string::npos);
}

}  // namespace
