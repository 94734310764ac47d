// The application server under load, each figure beside its ceiling on the same server:
//   - ceilings: GET /live (answered on the I/O thread, no database) and SetCliente(null, null)
//     (the whole JSON-RPC path through a database worker, no database work);
//   - GetEndeClie for a budget with 20 interlocutors, and for one with 2,000 (server CPU per row);
//   - SetCliente with 20 interlocutor inserts, each call on a budget of its own;
// on SQLite and on PostgreSQL (KLV_TEST_PG_ADMIN_URL, else a throw-away server started here, else
// SQLite only), at 1, 8 and 64 keep-alive connections (KLV_BENCH_CONNECTIONS="1 8 64"). The load
// comes from wrk (up to 4 threads, a Lua script for the bodies) when it is installed: our own client tops out well below the server. Without wrk the
// same load is made by a C++ keep-alive client, and the table says so.
// Server CPU per call is read from /proc/PID/stat around each run.
// KLV_APPSERVER=path/to/klv-appserver measures another build; KLV_BENCH_SERVER_ARGS passes options
// to the servers; KLV_BENCH_SECONDS sets each run's length (default 3); KLV_BENCH_OWN_CLIENT=1
// uses the C++ client even when wrk is there; KLV_BENCH_ONLY=TEXT measures only the calls whose
// name holds TEXT (the ceilings always).

#include "support/AppServerProcess.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/rpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;
using namespace klv::testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// The keep-alive connections of the runs being measured; set for each level in main().
int connections = 64;
constexpr int loadThreads = 4;
constexpr int serverThreads = 4;
const std::string rpcPath = std::string("/rpc/") + endeClieOre;
// Each SetCliente call's budget number: this text replaced by ten digits of its own.
constexpr const char* budgetMark = "@BUDGET@@@";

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
// Bodies

std::string rpcBody(std::string_view method, json::array params)
{
    klv::data::rpc::Request req;
    req.id = 1;
    req.method = std::string(method);
    req.params = std::move(params);
    return klv::data::rpc::serialize(req);
}

// SetCliente's interlocutor packet: `count` inserts under budget `number` of branch 0009.
json::value inserts(const std::string& number, int count)
{
    const auto& layout = klv::data::layouts::inteclieOrev();
    klv::data::ChangePacket p{layout, {}};
    for (int i = 1; i <= count; ++i) {
        klv::data::Row r(layout.size());
        auto set = [&](const char* col, std::string v) {
            r[static_cast<std::size_t>(klv::data::fieldIndex(layout, col))] = klv::data::Value(std::move(v));
        };
        char code[8];
        std::snprintf(code, sizeof code, count < 100 ? "%02d" : "%04d", i);
        set("CDFILIAL", "0009");
        set("NRORCAEVENTO", number);
        set("NRSEQORCAEVE", "01");
        set("CDINTECLIEOREV", code);
        set("NMINTECLIEOREV", "Interlocutor " + std::string(code));
        set("IDTPINTECLOREV", "F");
        set("NRTEL1INCLOREV", "(11) 3000-" + std::string(code));
        set("DSEMAILICLOREV", "pessoa" + std::string(code) + "@example.com.br");
        p.changes.push_back({klv::data::ChangeOp::Insert, {}, std::move(r)});
    }
    return klv::data::toJson(p);
}

//------------------------------------------------------------------------------
// One run of load

struct Call {
    std::string name;
    std::string method;  // GET or POST
    std::string target;
    std::string body;    // for POST; budgetMark replaced per call when `uniqueBudget`
    bool uniqueBudget = false;
};

struct Figure {
    double reqPerSecond = 0;
    double cpuMicrosPerCall = 0;
    double p50Micros = 0, p99Micros = 0;
    long requests = 0, errors = 0;
};

double serverCpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14)
            utime = std::stod(f);
        if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int seconds()
{
    const char* s = std::getenv("KLV_BENCH_SECONDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 3;
}

std::string wrkPath()
{
    if (const char* own = std::getenv("KLV_BENCH_OWN_CLIENT"); own && *own && std::string(own) != "0")
        return {};
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::string(dir) + "/wrk"))
            return std::string(dir) + "/wrk";
    return {};
}

// wrk's Lua for `call`. Each request is built once: with no request() wrk sends the one it
// made from wrk.method/body/headers at start, with no copy per call; a call that needs a budget
// number of its own joins the pieces of a request built once around the number. A reply that is
// not a JSON-RPC success is counted; /live has no response() (wrk then reads no reply into Lua)
// and its failures are wrk's own count of replies other than 2xx/3xx.
std::string luaScript(const Call& call, int run)
{
    std::string s;
    s += "local body = [==========[" + call.body + "]==========]\n";
    s += "local run = " + std::to_string(run) + "\n";
    s += "wrk.method = \"" + call.method + "\"\n";
    s += "wrk.path = \"" + call.target + "\"\n";
    if (call.method == "POST") {
        s += "wrk.body = body\n";
        s += "wrk.headers[\"Content-Type\"] = \"application/json\"\n";
    }
    s += R"LUA(
local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("tid", #threads)
end
errors = 0
)LUA";
    if (call.uniqueBudget)
        s += R"LUA(
local pieces = {}
counter = 0
function init(args)
  local whole = wrk.format()
  local from = 1
  while true do
    local at = string.find(whole, "@BUDGET@@@", from, true)
    if not at then break end
    table.insert(pieces, string.sub(whole, from, at - 1))
    from = at + 10
  end
  table.insert(pieces, string.sub(whole, from))
end
request = function()
  counter = counter + 1
  return table.concat(pieces, string.format("%01d%01d%08d", run % 10, tid, counter))
end
)LUA";
    if (call.target != "/live")
        s += R"LUA(
response = function(status, headers, b)
  if status ~= 200 or string.find(b, '"error":', 1, true) then
    -- A status above 399 is already in wrk's own count (summary.errors.status).
    if status < 400 then errors = errors + 1 end
    if not shown then
      shown = true
      io.stderr:write("bench_server: a failed call: " .. status .. " " .. string.sub(b, 1, 400) .. "\n")
    end
  end
end
)LUA";
    s += R"LUA(
done = function(summary, latency, requests)
  local e = 0
  for _, t in ipairs(threads) do e = e + t:get("errors") end
  e = e + summary.errors.status
  io.write(string.format("KLV %d %d %.0f %.0f\n", summary.requests, e, latency:percentile(50), latency:percentile(99)))
end
)LUA";
    return s;
}

// A latency of wrk's --latency table ("  99%    1.25ms") in microseconds.
double wrkPercentile(const std::string& out, const char* label)
{
    const auto at = out.find(std::string(label) + " ");
    if (at == std::string::npos)
        return 0;
    std::istringstream in(out.substr(at + std::strlen(label)));
    double v = 0;
    std::string unit;
    in >> v >> unit;
    if (unit.rfind("us", 0) == 0)
        return v;
    if (unit.rfind("ms", 0) == 0)
        return v * 1e3;
    if (unit.rfind("s", 0) == 0)
        return v * 1e6;
    return v;
}

// `plain`: wrk with no script at all, as one runs it by hand (a GET only; failures are its
// count of replies other than 2xx/3xx), to show the scripted runs cost the load no more.
std::optional<Figure> runWrk(const std::string& wrk, int port, int pid, const Call& call, int run, bool plain = false)
{
    const auto dir = std::filesystem::temp_directory_path() / ("klv-bench-wrk-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto script = dir / "call.lua";
    {
        std::ofstream(script) << luaScript(call, run);
    }
    const std::string cmd = wrk + " -t" + std::to_string(std::min(loadThreads, connections)) + " -c" + std::to_string(connections) + " -d"
                            + std::to_string(seconds()) + "s --timeout 10s " + (plain ? "--latency" : "-s " + script.string())
                            + " http://127.0.0.1:" + std::to_string(port) + (plain ? call.target : "") + " 2>&1";
    const double cpu0 = serverCpuSeconds(pid);
    const auto t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = serverCpuSeconds(pid) - cpu0;
    std::filesystem::remove_all(dir);
    Figure f;
    const auto rate = out.find("Requests/sec:");
    if (plain) {
        if (rate == std::string::npos)
            return std::nullopt;
        f.reqPerSecond = std::stod(out.substr(rate + 13));
        if (const auto non2xx = out.find("Non-2xx or 3xx responses:"); non2xx != std::string::npos)
            f.errors = std::stol(out.substr(non2xx + 25));
        if (const auto done = out.find(" requests in "); done != std::string::npos)
            f.requests = std::stol(out.substr(out.rfind('\n', done) + 1));
        f.cpuMicrosPerCall = f.requests > 0 ? (serverCpuSeconds(pid) - cpu0) * 1e6 / static_cast<double>(f.requests) : 0;
        f.p50Micros = wrkPercentile(out, "50%");
        f.p99Micros = wrkPercentile(out, "99%");
        return f;
    }
    const auto klv = out.find("KLV ");
    if (klv == std::string::npos || rate == std::string::npos) {
        std::fprintf(stderr, "bench_server: wrk gave no figures for %s:\n%s\n", call.name.c_str(), out.c_str());
        return std::nullopt;
    }
    for (std::size_t at = out.find("bench_server: "); at != std::string::npos; at = out.find("bench_server: ", at + 1))
        std::fprintf(stderr, "%s (%s)\n", out.substr(at, out.find('\n', at) - at).c_str(), call.name.c_str());
    std::istringstream(out.substr(klv + 4)) >> f.requests >> f.errors >> f.p50Micros >> f.p99Micros;
    f.reqPerSecond = std::stod(out.substr(rate + 13));
    f.cpuMicrosPerCall = f.requests > 0 ? cpu * 1e6 / static_cast<double>(f.requests) : 0;
    (void)wall;
    return f;
}

// The same load from our own client: `connections` keep-alive connections on threads.
Figure runOwnClient(int port, int pid, const Call& call, int run)
{
    std::atomic<long> done{0}, errors{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            HttpConnection conn(port);
            ++ready;
            for (long i = 1; !stop.load(std::memory_order_relaxed); ++i) {
                std::string body = call.body;
                if (call.uniqueBudget) {
                    char number[32];
                    std::snprintf(number, sizeof number, "%01d%02d%07ld", run % 10, c % 100, i % 10000000);
                    for (auto at = body.find(budgetMark); at != std::string::npos; at = body.find(budgetMark, at))
                        body.replace(at, 10, number);
                }
                const auto t0 = Clock::now();
                try {
                    const HttpReply r = conn.request(call.method, call.target, body);
                    if (r.status != 200 || r.body.find("\"error\":") != std::string::npos)
                        ++errors;
                } catch (const std::exception&) {
                    ++errors;
                }
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                ++done;
            }
        });
    while (ready.load() < connections)
        std::this_thread::yield();
    const double cpu0 = serverCpuSeconds(pid);
    const long before = done.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds()));
    const long n = done.load() - before;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = serverCpuSeconds(pid) - cpu0;
    stop = true;
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figure f;
    f.requests = n;
    f.errors = errors.load();
    f.reqPerSecond = static_cast<double>(n) / wall;
    f.cpuMicrosPerCall = n > 0 ? cpu * 1e6 / static_cast<double>(n) : 0;
    if (!all.empty()) {
        f.p50Micros = all[all.size() / 2];
        f.p99Micros = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return f;
}

//------------------------------------------------------------------------------

struct Aim {
    const char* text;
    double ratio;  // wanted share of the RPC ceiling (0: none)
    double maxMicrosPerRow;  // wanted server CPU per row (0: none)
};

int runCounter = 0;

void measure(const std::string& kind, AppServerProcess& server, const std::string& wrk)
{
    const int port = server.port();
    const int pid = server.pid();
    const bool postgres = kind == "postgresql";

    // A budget with 2,000 interlocutors, stored once before the runs.
    const std::string bigBudget = "0000099999";
    if (const auto r = rpcCall(port, "SetCliente", json::array{nullptr, inserts(bigBudget, 2000)}); !r.ok)
        std::fprintf(stderr, "bench_server: the 2,000 interlocutors were not stored: %s\n", r.error.message.c_str());

    const Call live{"/live (ceiling)", "GET", "/live", "", false};
    const Call null{"SetCliente(null,null) (ceiling)", "POST", rpcPath,
                    rpcBody("SetCliente", json::array{nullptr, nullptr}), false};
    struct Measured {
        Call call;
        Aim aim;
        int rows;
    };
    const std::vector<Measured> calls = {
        {{"GetEndeClie, 20 interlocutors", "POST", rpcPath,
          rpcBody("GetEndeClie", json::array{"0001", "0000012347", "01"}), false},
         {">= 0.6", 0.6, 0},
         20},
        {{"SetCliente, 20 inserts", "POST", rpcPath,
          rpcBody("SetCliente", json::array{nullptr, inserts(budgetMark, 20)}), true},
         {postgres ? ">= 0.15" : ">= 0.1", postgres ? 0.15 : 0.1, 0},
         20},
        {{"GetEndeClie, 2,000 interlocutors", "POST", rpcPath,
          rpcBody("GetEndeClie", json::array{"0009", bigBudget, "01"}), false},
         {"<= 1.5 us CPU/row", 0, 1.5},
         2000},
    };

    auto run = [&](const Call& c) {
        ++runCounter;
        if (!wrk.empty())
            if (auto f = runWrk(wrk, port, pid, c, runCounter))
                return *f;
        return runOwnClient(port, pid, c, runCounter);
    };
    const Figure liveF = run(live);
    // The same /live from wrk as one runs it by hand: its ratio to the line above is the
    // scripted load's own cost (1.0 when the script adds none).
    const std::optional<Figure> plainLiveF = wrk.empty() ? std::nullopt : runWrk(wrk, port, pid, live, ++runCounter, true);
    const Figure nullF = run(null);

    std::printf("\n%s, %d connections, %s, server with %d I/O threads\n", kind.c_str(), connections,
                wrk.empty() ? "own C++ client (no wrk, or KLV_BENCH_OWN_CLIENT)" : "wrk", serverThreads);
    std::printf("%-34s %9s %8s %8s %9s %7s %7s  %s\n", "call", "req/s", "p50 us", "p99 us", "CPU us", "/live",
                "/null", "aim (share of SetCliente(null,null))");
    auto line = [](const std::string& name, const Figure& f, double live, double null, const std::string& aim) {
        std::printf("%-34s %9.0f %8.0f %8.0f %9.1f %7.3f %7.3f  %s%s\n", name.c_str(), f.reqPerSecond, f.p50Micros,
                    f.p99Micros, f.cpuMicrosPerCall, live > 0 ? f.reqPerSecond / live : 0,
                    null > 0 ? f.reqPerSecond / null : 0, aim.c_str(),
                    f.errors ? ("  ERRORS: " + std::to_string(f.errors)).c_str() : "");
    };
    line(live.name, liveF, liveF.reqPerSecond, nullF.reqPerSecond, "");
    if (plainLiveF)
        line("/live, wrk without a script", *plainLiveF, liveF.reqPerSecond, nullF.reqPerSecond,
             "/live column: this ÷ the scripted /live");
    line(null.name, nullF, liveF.reqPerSecond, nullF.reqPerSecond,
         std::string(">= 0.8 of /live") + (nullF.reqPerSecond >= 0.8 * liveF.reqPerSecond ? "  met" : "  missed"));
    const char* only = std::getenv("KLV_BENCH_ONLY");
    for (const Measured& m : calls) {
        if (only && m.call.name.find(only) == std::string::npos)
            continue;
        const Figure f = run(m.call);
        std::string aim = m.aim.text;
        if (m.aim.ratio > 0)
            aim += nullF.reqPerSecond > 0 && f.reqPerSecond / nullF.reqPerSecond >= m.aim.ratio ? "  met" : "  missed";
        if (m.aim.maxMicrosPerRow > 0) {
            const double perRow = f.cpuMicrosPerCall / m.rows;
            char text[96];
            std::snprintf(text, sizeof text, "  %.2f us CPU/row: %s", perRow,
                          perRow <= m.aim.maxMicrosPerRow ? "met" : "missed");
            aim += text;
        }
        line(m.call.name, f, liveF.reqPerSecond, nullF.reqPerSecond, aim);
    }
    std::fflush(stdout);
}

}  // namespace

int main()
{
    AppServerOptions options;
    options.threads = serverThreads;
    // More options for the servers measured, e.g. KLV_BENCH_SERVER_ARGS="--db-connections 4".
    if (const char* extra = std::getenv("KLV_BENCH_SERVER_ARGS")) {
        std::istringstream words(extra);
        for (std::string w; words >> w;)
            options.extraArgs.push_back(w);
    }
    std::vector<int> levels;
    {
        std::istringstream words(std::getenv("KLV_BENCH_CONNECTIONS") ? std::getenv("KLV_BENCH_CONNECTIONS") : "1 8 64");
        for (int n = 0; words >> n;)
            if (n > 0)
                levels.push_back(n);
    }
    const std::string wrk = wrkPath();
    auto measureLevels = [&](const std::string& kind, AppServerProcess& server) {
        for (int n : levels) {
            connections = n;
            measure(kind, server, wrk);
        }
    };
    {
        auto sqlite = AppServerProcess::start(Backend::Sqlite, options);
        measureLevels("sqlite", *sqlite);
    }
    ThrowAwayPostgres ownPg;
    if (PgTestDatabase::available() || ownPg.start()) {
        auto pg = AppServerProcess::start(Backend::PostgreSql, options);
        measureLevels("postgresql", *pg);
    } else {
        std::fprintf(stderr, "bench_server: no PostgreSQL here (KLV_TEST_PG_ADMIN_URL unset, none could be started): "
                             "SQLite only\n");
    }
    return 0;
}
