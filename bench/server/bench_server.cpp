// The application server under load: 1, 8 and 64 concurrent keep-alive clients on loopback,
// each call timed; requests/s and p50/p99 latency of
//   - the HTTP ceiling (GET /live, the liveness path, or /health on a server without one: no
//     database work) and SetCliente(null, null) (the JSON-RPC path, no database work);
//   - GetEndeClie for the seeded budget with 20 interlocutors;
//   - SetCliente with 20 interlocutor inserts, each call on a budget of its own;
// on SQLite and on PostgreSQL (KLV_TEST_PG_ADMIN_URL, else a throw-away server started here,
// else SQLite only). Every run is bounded by a request count. A closing table sets each call's
// throughput beside the ceiling at the same number of connections, with the ratio.
// KLV_APPSERVER=path/to/klv-appserver measures another build of the server with the same load.

#include "support/AppServerProcess.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;
using namespace klv::testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int connectionCounts[] = {1, 8, 64};
constexpr int serverThreads = 4;

// req/s by "database/connections" and then by call, for the closing table.
std::map<std::string, std::map<std::string, double>> figures;

//------------------------------------------------------------------------------
// A PostgreSQL of our own when the run has none, as ./klv test starts it.

// A port nobody listens on right now, as the kernel hands it out.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

class ThrowAwayPostgres {
public:
    bool start()
    {
        std::string bin;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
            const auto b = e.path() / "bin";
            if (std::filesystem::exists(b / "initdb") && b.string() > bin)
                bin = b.string();
        }
        if (bin.empty())
            return false;
        char dir[] = "/tmp/klv-bench-pg.XXXXXX";
        if (!mkdtemp(dir))
            return false;
        dir_ = dir;
        bin_ = bin;
        const bool root = geteuid() == 0;
        as_ = root ? "runuser -u postgres -- " : "";
        if (root && std::system(("chown postgres:postgres " + dir_).c_str()) != 0)
            return false;
        port_ = freePort();
        if (port_ <= 0)
            return false;
        const std::string init = as_ + bin_ + "/initdb -D " + dir_ + "/data -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >" + dir_ + "/initdb.log 2>&1";
        const std::string run = as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -o \"-p "
                                + std::to_string(port_) + " -k " + dir_
                                + " -c listen_addresses=127.0.0.1 -c fsync=off\" -w start >/dev/null 2>&1";
        if (std::system(init.c_str()) != 0 || std::system(run.c_str()) != 0)
            return false;
        started_ = true;
        const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
        setenv("KLV_TEST_PG_ADMIN_URL", url.c_str(), 1);
        return true;
    }

    ~ThrowAwayPostgres()
    {
        if (started_)
            (void)std::system((as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1").c_str());
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    std::string dir_, bin_, as_;
    int port_ = 0;
    bool started_ = false;
};

//------------------------------------------------------------------------------

// Runs `perClient` calls on each of `clients` keep-alive connections at once; fills the counters.
void load(benchmark::State& state, int port, int clients, int perClient,
          const std::function<void(HttpConnection&, int client, int call)>& oneCall, double* reqPerSecond)
{
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(clients);
        std::atomic<int> failures{0};
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                HttpConnection conn(port);
                latencies[c].reserve(static_cast<std::size_t>(perClient));
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < perClient; ++i) {
                    const auto t0 = Clock::now();
                    try {
                        oneCall(conn, c, i);
                    } catch (const std::exception&) {
                        ++failures;
                    }
                    latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            });
        while (ready.load() < clients)
            std::this_thread::yield();
        const auto t0 = Clock::now();
        go = true;
        for (auto& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        std::vector<double> all;
        for (auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        const double n = static_cast<double>(all.size());
        state.counters["req/s"] = n / seconds;
        state.counters["p50_us"] = all[static_cast<std::size_t>(n * 0.50)];
        state.counters["p99_us"] = all[std::min(all.size() - 1, static_cast<std::size_t>(n * 0.99))];
        state.counters["failed"] = failures.load();
        *reqPerSecond = n / seconds;
    }
}

void expectOk(const klv::data::rpc::Reply& r)
{
    if (!r.ok)
        throw std::runtime_error(r.error.message);
}

json::value twentyInserts(int budget)
{
    const auto& layout = klv::data::layouts::inteclieOrev();
    char number[16];
    std::snprintf(number, sizeof number, "%010d", budget);
    klv::data::ChangePacket p{layout, {}};
    for (int i = 1; i <= 20; ++i) {
        klv::data::Row r(layout.size());
        auto set = [&](const char* col, std::string v) {
            r[static_cast<std::size_t>(klv::data::fieldIndex(layout, col))] = klv::data::Value(std::move(v));
        };
        char code[8];
        std::snprintf(code, sizeof code, "%02d", i);
        set("CDFILIAL", "0009");
        set("NRORCAEVENTO", number);
        set("NRSEQORCAEVE", "01");
        set("CDINTECLIEOREV", code);
        set("NMINTECLIEOREV", "Interlocutor " + std::string(code));
        set("IDTPINTECLOREV", "F");
        set("NRTEL1INCLOREV", "(11) 3000-00" + std::string(code));
        set("DSEMAILICLOREV", "pessoa" + std::string(code) + "@example.com.br");
        p.changes.push_back({klv::data::ChangeOp::Insert, {}, std::move(r)});
    }
    return klv::data::toJson(p);
}

// Each SetCliente call inserts under a budget number nobody used before.
std::atomic<int> nextBudget{1};

void registerFor(const std::string& kind, AppServerProcess& server)
{
    const int port = server.port();
    const std::string ceilingPath = httpRequest(port, "GET", "/live").status == 200 ? "/live" : "/health";
    for (const int n : connectionCounts) {
        // Padded so the closing table lists 1, 8, 64 in order.
        const std::string group = kind + "/" + (n < 10 ? " " : "") + std::to_string(n);
        auto add = [&](const std::string& call, int totalCalls,
                       std::function<void(HttpConnection&, int, int)> oneCall) {
            const int perClient = std::max(1, totalCalls / n);
            benchmark::RegisterBenchmark((group + "/" + call).c_str(),
                                         [port, n, perClient, oneCall, group, call](benchmark::State& s) {
                                             load(s, port, n, perClient, oneCall, &figures[group][call]);
                                         })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        };
        add("ceiling", n == 1 ? 10000 : 60000, [ceilingPath](HttpConnection& c, int, int) {
            if (c.request("GET", ceilingPath).status != 200)
                throw std::runtime_error("ceiling");
        });
        add("SetCliente_null_null", n == 1 ? 10000 : 60000, [](HttpConnection& c, int, int) {
            expectOk(rpcCall(c, "SetCliente", json::array{nullptr, nullptr}));
        });
        add("GetEndeClie_20", n == 1 ? 4000 : 20000, [](HttpConnection& c, int, int) {
            expectOk(rpcCall(c, "GetEndeClie", json::array{"0001", "0000012347", "01"}));
        });
        add("SetCliente_20_inserts", n == 1 ? 500 : 2560, [](HttpConnection& c, int, int) {
            expectOk(rpcCall(c, "SetCliente", json::array{nullptr, twentyInserts(nextBudget++)}));
        });
    }
}

void printSummary()
{
    std::printf("\n%-16s %22s %9s   %s\n", "database/conns", "call", "req/s", "share of the ceiling");
    for (const auto& [group, calls] : figures) {
        const auto ceiling = calls.find("ceiling");
        for (const auto& [call, rate] : calls) {
            if (call == "ceiling")
                continue;
            const double ratio = ceiling != calls.end() && ceiling->second > 0 ? rate / ceiling->second : 0;
            std::printf("%-16s %22s %9.0f   %5.1f%% of %.0f\n", group.c_str(), call.c_str(), rate, ratio * 100,
                        ceiling != calls.end() ? ceiling->second : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    AppServerOptions options;
    options.threads = serverThreads;
    // More options for the servers measured, e.g. KLV_BENCH_SERVER_ARGS="--db-connections 4".
    if (const char* extra = std::getenv("KLV_BENCH_SERVER_ARGS")) {
        std::istringstream words(extra);
        for (std::string w; words >> w;)
            options.extraArgs.push_back(w);
    }
    auto sqlite = AppServerProcess::start(Backend::Sqlite, options);
    registerFor("sqlite", *sqlite);

    ThrowAwayPostgres ownPg;
    std::unique_ptr<AppServerProcess> pg;
    if (PgTestDatabase::available() || ownPg.start()) {
        pg = AppServerProcess::start(Backend::PostgreSql, options);
        registerFor("postgresql", *pg);
    } else {
        std::fprintf(stderr, "bench_server: no PostgreSQL here (KLV_TEST_PG_ADMIN_URL unset, none could be started): "
                             "SQLite only\n");
    }
    std::fprintf(stderr, "bench_server: 1, 8 and 64 keep-alive clients, server with %d threads, loopback\n",
                 serverThreads);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    pg.reset();
    sqlite.reset();
    return 0;
}
