// Two klv-appserver processes on one PostgreSQL behind a real nginx on 127.0.0.1: the screen's
// load and a submission go through the balancer; one server stops in the middle and the other
// serves everything, /health included. Skipped without nginx or without the run's PostgreSQL.

#include "support/AppServerProcess.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace klv::testsupport;
namespace json = boost::json;

const char* const budget[] = {"0001", "0000012345", "01"};

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// nginx in the foreground with a configuration of the test's own, in a folder of its own.
class Nginx {
public:
    Nginx(const std::string& dir, int port, int serverA, int serverB) : dir_(dir), port_(port)
    {
        ::chmod(dir.c_str(), 0755);  // the workers (user nobody) only read what the master opened
        std::ofstream conf(dir + "/nginx.conf");
        conf << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
             << "/error.log notice;\nevents { worker_connections 64; }\nhttp {\n"
             << "  log_format balancer '$status|$upstream_addr|$upstream_status|$request';\n"
             << "  access_log " << dir << "/access.log balancer;\n"
             << "  client_body_temp_path " << dir << "/body; proxy_temp_path " << dir << "/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/fastcgi; uwsgi_temp_path " << dir << "/uwsgi; scgi_temp_path "
             << dir << "/scgi;\n"
             // The README's configuration, with the failover settings a balancer of stateless servers uses.
             << "  upstream klv { server 127.0.0.1:" << serverA << " max_fails=1 fail_timeout=30s; server 127.0.0.1:"
             << serverB << " max_fails=1 fail_timeout=30s; keepalive 16; }\n"
             << "  server { listen 127.0.0.1:" << port << ";\n"
             << "    location / { proxy_pass http://klv; proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
             << "      client_max_body_size 16m; proxy_connect_timeout 2s;\n"
             << "      proxy_next_upstream error timeout http_502 http_503; proxy_next_upstream_tries 2; }\n"
             << "  }\n}\n";
        conf.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(KLV_NGINX, KLV_NGINX, "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
                    (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            try {
                if (httpRequest(port_, "GET", "/health").status == 200)
                    return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("nginx did not answer:\n" + readFile(dir + "/error.log"));
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] int port() const { return port_; }
    // "STATUS|UPSTREAMS TRIED|THEIR STATUSES|REQUEST" per request, oldest first.
    [[nodiscard]] std::string accessLog() const { return readFile(dir_ + "/access.log"); }

private:
    std::string dir_;
    int port_;
    pid_t pid_ = -1;
};

json::array keys()
{
    return json::array{budget[0], budget[1], budget[2]};
}

// The change packet of the address record with its address line changed, as the confirmation
// sends it.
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

std::string addressLine(const klv::data::rpc::Reply& load)
{
    const json::value& packet = load.value.as_array().at(0);
    const json::array& fields = packet.at("fields").as_array();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == "DSENDECLIORE")
            return std::string(packet.at("rows").as_array().at(0).as_array().at(i).as_string());
    return {};
}

// The upstream that finally answered each logged request ("200|A, B|502, 200|POST ...": B).
std::vector<std::string> lastUpstreams(const std::string& log, std::size_t fromLine)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < fromLine)
            continue;
        const std::size_t first = line.find('|');
        const std::size_t second = line.find('|', first + 1);
        std::string tried = line.substr(first + 1, second - first - 1);
        const std::size_t comma = tried.rfind(", ");
        out.push_back(comma == std::string::npos ? tried : tried.substr(comma + 2));
    }
    return out;
}

std::size_t lineCount(const std::string& s)
{
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(Balancer, TwoServersBehindNginxOnOnePostgreSql)
{
    if (std::string(KLV_NGINX).empty() || ::access(KLV_NGINX, X_OK) != 0)
        GTEST_SKIP() << "nginx is not installed (./klv setup installs it)";
    if (!PgTestDatabase::available())
        GTEST_SKIP() << "no PostgreSQL for this run (KLV_TEST_PG_ADMIN_URL)";

    auto a = AppServerProcess::start(Backend::PostgreSql);
    auto b = AppServerProcess::startOn(a->database());
    TempDir dir;
    Nginx nginx(dir.path(), freePort(), a->port(), b->port());

    // The screen's load, several times so that both servers take a share.
    for (int i = 0; i < 4; ++i) {
        auto load = rpcCall(nginx.port(), "GetEndeClie", keys());
        ASSERT_TRUE(load.ok) << load.error.message;
        ASSERT_TRUE(rpcCall(nginx.port(), "GetParamOrcaEven", {}).ok);
    }
    const std::vector<std::string> first = lastUpstreams(nginx.accessLog(), 0);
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
    const std::size_t before = lineCount(nginx.accessLog());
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
    for (const std::string& upstream : lastUpstreams(nginx.accessLog(), before))
        EXPECT_EQ(upstream, portB) << nginx.accessLog();
    // The stopped server is taken out after its first failure: nginx's log says so.
    EXPECT_NE(readFile(dir.path() + "/error.log").find(portA), std::string::npos);
}

}  // namespace
