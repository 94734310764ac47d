// The application server under load, each figure beside its ceiling on the same server:
//   - ceilings: GET /live (answered on the I/O thread, no database) and SetCliente(null, null)
//     (the whole JSON-RPC path, no database work), set beside /live as wrk runs /live: reading
//     none of its replies into the script (the run that reads each one is the figure the calls
//     below are divided by, as they are read too);
//   - GetEndeClie for a budget with 20 interlocutors, and for one with 2,000 (server CPU per row);
//   - SetCliente with 20 interlocutor inserts, each call on a budget of its own;
// on SQLite and on PostgreSQL (KLV_TEST_PG_ADMIN_URL, else a throw-away server started here, else
// SQLite only), at 1, 8 and 64 keep-alive connections (KLV_BENCH_CONNECTIONS="1 8 64"). The load
// comes from wrk (up to 4 threads, each request built once) when it is installed: our own client
// tops out well below the server. Without wrk the same load is made by a C++ keep-alive client,
// and the table says so. /live is also measured with wrk without a script, as one runs it by
// hand: the two must agree.
// Every figure is the median of KLV_BENCH_REPEATS rounds (default 3), each round measuring every
// call once, so each ratio is taken inside a round; the spread of the ratios is printed beside.
// Server CPU per call is read from /proc/PID/stat around each run; PostgreSQL's own CPU from its
// postmaster and backends.
// KLV_APPSERVER=path/to/klv-appserver measures another build; KLV_BENCH_SERVER_ARGS passes options
// to the servers; KLV_BENCH_SECONDS sets each run's length (default 3); KLV_BENCH_OWN_CLIENT=1
// uses the C++ client even when wrk is there; KLV_BENCH_ONLY=TEXT measures only the calls whose
// name holds TEXT (the ceilings always).
// Then, on SQLite, GetEndeClie (20) over TLS beside plain HTTP at 64 keep-alive connections (the
// same database, a second server with a certificate from a throw-away CA), and what one new TLS
// connection costs: the server's CPU beyond a plain connection's, with wrk sending
// "Connection: close", and one client's new connection and first call, end to end. That pair runs
// with wrk on processors of its own (the last quarter of those the bench may use) and the two
// servers on the others, both rows alike; KLV_BENCH_TLS_SHARED=1 leaves all on every processor.
// Beside each row, wrk's own CPU per call.

#include "ServerLoad.h"
#include "Summary.h"
#include "support/AppServerProcess.h"
#include "support/TlsTestKit.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace klv::testsupport;
using namespace klv::bench;
using klv::testsupport::wire::rpcBody;

namespace {

constexpr int serverThreads = 4;
const std::string rpcPath = std::string("/rpc/") + endeClieOre;
// A budget with 2,000 interlocutors, stored once before a server's runs.
const std::string bigBudget = "0000099999";

//------------------------------------------------------------------------------
// Bodies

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

struct Measured {
    Call call;
    int rows;
};

// The median of `values` and their spread.
struct Spread {
    double median = 0, lowest = 0, highest = 0;
};
Spread spreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.lowest = values.front();
    s.highest = values.back();
    return s;
}

std::string text(const char* format, double v)
{
    char t[64];
    std::snprintf(t, sizeof t, format, v);
    return t;
}

// The CPU per call of the 2,000-row read at each level of connections, per backend, for its
// ratio to the same call alone.
std::map<std::string, std::map<int, Spread>> bigReadCpu;

void measure(const std::string& kind, AppServerProcess& server, int postmaster, int connections, bool lastLevel)
{
    const int port = server.port();
    const bool postgres = kind == "postgresql";
    Watched watched{{server.pid()}, {}};
    if (postgres && postmaster > 0)
        watched.database = {postmaster};
    LoadRunner load(port, watched, connections);

    const Call live{"/live (ceiling)", "GET", "/live", "", false};
    const Call null{"SetCliente(null,null) (ceiling)", "POST", rpcPath,
                    rpcBody("SetCliente", json::array{nullptr, nullptr}), false};
    // The same call beside /live: wrk reads none of its replies, as it reads none of /live's, so
    // the ratio of the two is the server's RPC path and not also the load generator's Lua (about
    // 4,700 instructions of wrk per reply read, 2.4 times what wrk spends on the call otherwise).
    // Every reply is the same; one is read whole before the runs.
    Call nullUnread = null;
    nullUnread.name = "SetCliente(null,null), replies unread";
    nullUnread.readsReplies = false;
    if (const auto r = rpcCall(port, "SetCliente", json::array{nullptr, nullptr}); !r.ok)
        std::fprintf(stderr, "bench_server: SetCliente(null,null) failed: %s\n", r.error.message.c_str());
    const std::vector<Measured> calls = {
        {{"GetEndeClie, 20 interlocutors", "POST", rpcPath,
          rpcBody("GetEndeClie", json::array{"0001", "0000012347", "01"}), false},
         20},
        {{"SetCliente, 20 inserts", "POST", rpcPath,
          rpcBody("SetCliente", json::array{nullptr, inserts(budgetMark, 20)}), true},
         20},
        {{"GetEndeClie, 2,000 interlocutors", "POST", rpcPath,
          rpcBody("GetEndeClie", json::array{"0009", bigBudget, "01"}), false},
         2000},
    };
    const char* only = std::getenv("KLV_BENCH_ONLY");
    std::vector<const Measured*> chosen;
    for (const Measured& m : calls)
        if (!only || m.call.name.find(only) != std::string::npos)
            chosen.push_back(&m);

    // Rounds: every call once in each, so a ratio compares runs of the same moment.
    const int rounds = benchRepeats();
    std::vector<Figure> liveRuns, plainRuns, nullRuns, nullUnreadRuns;
    std::vector<std::vector<Figure>> callRuns(chosen.size());
    for (int r = 0; r < rounds; ++r) {
        liveRuns.push_back(load.run(live));
        if (load.usesWrk())
            plainRuns.push_back(load.run(live, true));
        if (load.usesWrk())
            nullUnreadRuns.push_back(load.run(nullUnread));
        nullRuns.push_back(load.run(null));
        for (std::size_t i = 0; i < chosen.size(); ++i)
            callRuns[i].push_back(load.run(chosen[i]->call));
    }
    auto ratios = [&](const std::vector<Figure>& runs, const std::vector<Figure>& against) {
        std::vector<double> v;
        for (std::size_t i = 0; i < runs.size() && i < against.size(); ++i)
            v.push_back(against[i].reqPerSecond > 0 ? runs[i].reqPerSecond / against[i].reqPerSecond : 0);
        return spreadOf(v);
    };
    auto field = [](const std::vector<Figure>& runs, double Figure::*member) {
        std::vector<double> v;
        for (const Figure& f : runs)
            v.push_back(f.*member);
        return spreadOf(v);
    };

    std::printf("\n%s, %d connections, %s, server with %d I/O threads, median of %d rounds\n", kind.c_str(),
                connections, load.usesWrk() ? "wrk" : "own C++ client (no wrk, or KLV_BENCH_OWN_CLIENT)", serverThreads,
                rounds);
    std::printf("%-34s %9s %8s %8s %9s %8s %17s %17s\n", "call", "req/s", "p50 us", "p99 us", "CPU us",
                postgres ? "db CPU" : "", "÷ /live", "÷ null");
    auto line = [&](const std::string& name, const std::vector<Figure>& runs) {
        const Spread rate = field(runs, &Figure::reqPerSecond);
        const Spread toLive = ratios(runs, liveRuns);
        const Spread toNull = ratios(runs, nullRuns);
        long errors = 0;
        for (const Figure& f : runs)
            errors += f.errors;
        std::printf("%-34s %9.0f %8.0f %8.0f %9.1f %8s %6.3f %4.2f–%4.2f %6.3f %4.2f–%4.2f%s\n", name.c_str(),
                    rate.median, field(runs, &Figure::p50Micros).median, field(runs, &Figure::p99Micros).median,
                    field(runs, &Figure::cpuMicrosPerCall).median,
                    postgres ? text("%.1f", field(runs, &Figure::dbCpuMicrosPerCall).median).c_str() : "",
                    toLive.median, toLive.lowest, toLive.highest, toNull.median, toNull.lowest, toNull.highest,
                    errors ? ("  ERRORS: " + std::to_string(errors)).c_str() : "");
    };
    line(live.name, liveRuns);
    if (!plainRuns.empty())
        line("/live, wrk without a script", plainRuns);
    line(null.name, nullRuns);
    if (!nullUnreadRuns.empty())
        line(nullUnread.name, nullUnreadRuns);
    for (std::size_t i = 0; i < chosen.size(); ++i)
        line(chosen[i]->call.name, callRuns[i]);
    std::fflush(stdout);

    // The table's rows: at the most connections measured.
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i]->rows == 2000)
            bigReadCpu[kind][connections] = field(callRuns[i], &Figure::cpuMicrosPerCall);
    if (!lastLevel)
        return;
    const std::string at = ", " + std::to_string(connections) + " connections, " + kind;
    const std::string nullText = text("%.0f req/s", field(nullRuns, &Figure::reqPerSecond).median);
    {
        // Like with like: with wrk, the null call whose replies wrk does not read, as /live's.
        const std::vector<Figure>& beside = nullUnreadRuns.empty() ? nullRuns : nullUnreadRuns;
        const Spread r = ratios(beside, liveRuns);
        summaryRow("SetCliente(null,null) ÷ /live" + at,
                   text("%.0f req/s", field(beside, &Figure::reqPerSecond).median),
                   text("%.0f req/s", field(liveRuns, &Figure::reqPerSecond).median), r.median, r.lowest, r.highest,
                   0.8, true, "");
        if (!nullUnreadRuns.empty()) {
            const Spread read = ratios(nullRuns, liveRuns);
            std::printf("(SetCliente(null,null) ÷ /live with wrk reading every reply: %.3f, %.3f–%.3f)\n", read.median,
                        read.lowest, read.highest);
        }
    }
    if (!plainRuns.empty()) {
        const Spread r = ratios(plainRuns, liveRuns);
        std::printf(
            "(/live from wrk without a script ÷ from the bench's script: %.2f, %.2f–%.2f: they agree when near 1)\n",
            r.median, r.lowest, r.highest);
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Measured& m = *chosen[i];
        const Spread rate = field(callRuns[i], &Figure::reqPerSecond);
        if (m.rows == 2000) {
            std::vector<double> perRow;
            for (const Figure& f : callRuns[i])
                perRow.push_back(f.cpuMicrosPerCall / m.rows);
            const Spread r = spreadOf(perRow);
            summaryRow("GetEndeClie 2,000 rows, server CPU per row" + at, text("%.0f us CPU/call", r.median * m.rows),
                       "2,000 rows", r.median, r.lowest, r.highest, 1.5, false, " us");
            continue;
        }
        const Spread r = ratios(callRuns[i], nullRuns);
        const bool set = m.call.uniqueBudget;
        summaryRow(m.call.name + " ÷ SetCliente(null,null)" + at, text("%.0f req/s", rate.median), nullText, r.median,
                   r.lowest, r.highest, set ? (postgres ? 0.15 : 0.1) : 0.6, true, "");
        if (!set && postgres && !watched.database.empty()) {
            const Spread db = field(callRuns[i], &Figure::dbCpuMicrosPerCall);
            summaryRow("PostgreSQL's own CPU per GetEndeClie (20)" + at, text("%.0f req/s", rate.median),
                       "its postmaster and backends", db.median, db.lowest, db.highest, 60, false, " us");
        }
    }
    const auto& big = bigReadCpu[kind];
    if (big.count(1) && big.count(connections) && connections > 1 && big.at(1).median > 0) {
        const Spread alone = big.at(1), loaded = big.at(connections);
        summaryRow("GetEndeClie 2,000 rows, server CPU per call ÷ the call alone" + at, text("%.0f us", loaded.median),
                   text("%.0f us alone", alone.median), loaded.median / alone.median, loaded.lowest / alone.median,
                   loaded.highest / alone.median, 1.5, false);
    }
}

//------------------------------------------------------------------------------
// TLS: the same server's database served over TLS beside plain HTTP.

// One client's new connection and first call, end to end, `n` times in a row: the median in us.
template <class Connect> double medianNewConnection(int n, Connect connect)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        connect();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return spreadOf(times).median;
}

// The processors this bench may use, split for the TLS pair: the last quarter (one at least) for
// wrk, the others for the servers. wrk's side of TLS costs about as much CPU as the server's, so
// where the two share processors the ratio measures wrk as much as the server; apart, each row
// is what the server gives while its load comes from elsewhere, plain and TLS alike.
struct ProcessorSplit {
    cpu_set_t all{}, servers{}, load{};
    std::string serversText, loadText;
    bool made = false;
};

ProcessorSplit splitProcessors()
{
    ProcessorSplit s;
    if (const char* shared = std::getenv("KLV_BENCH_TLS_SHARED"); shared && *shared && std::string(shared) != "0")
        return s;
    if (sched_getaffinity(0, sizeof s.all, &s.all) != 0)
        return s;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &s.all))
            cpus.push_back(c);
    if (cpus.size() < 3)
        return s;
    const std::size_t forLoad = std::max<std::size_t>(1, cpus.size() / 4);
    auto text = [](const std::vector<int>& list, std::size_t from, std::size_t to) {
        std::string t;
        for (std::size_t i = from; i < to; ++i)
            t += (t.empty() ? "" : ",") + std::to_string(list[i]);
        return t;
    };
    for (std::size_t i = 0; i < cpus.size(); ++i)
        CPU_SET(cpus[i], i + forLoad < cpus.size() ? &s.servers : &s.load);
    s.serversText = text(cpus, 0, cpus.size() - forLoad);
    s.loadText = text(cpus, cpus.size() - forLoad, cpus.size());
    s.made = true;
    return s;
}

// Every thread of process `pid` on `set` (threads it starts later inherit it).
void pinProcess(int pid, const cpu_set_t& set)
{
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        (void)sched_setaffinity(std::atoi(t.path().filename().c_str()), sizeof set, &set);
}

void measureTls(const AppServerProcess& plainServer, const AppServerOptions& options)
{
    constexpr int connections = 64;
    if (wrkPath().empty()) {
        std::fprintf(stderr, "bench_server: TLS is measured with wrk only: skipped\n");
        return;
    }
    TempDir dir;
    TestCa ca(dir.path());
    AppServerOptions tlsOptions = options;
    const IssuedCertificate cert = ca.issue("server");
    const std::vector<std::string> tlsArgs = cert.serveArgs();
    tlsOptions.extraArgs.insert(tlsOptions.extraArgs.end(), tlsArgs.begin(), tlsArgs.end());
    auto tlsServer = AppServerProcess::startOn(plainServer.database(), tlsOptions);

    LoadRunner plain(plainServer.port(), Watched{{plainServer.pid()}, {}}, connections);
    LoadRunner tls(tlsServer->port(), Watched{{tlsServer->pid()}, {}}, connections);
    tls.useTls(true);
    const Call read{"GetEndeClie, 20 interlocutors", "POST", rpcPath,
                    rpcBody("GetEndeClie", json::array{"0001", "0000012347", "01"}), false};
    Call fresh{"new connection + /live", "GET", "/live", "", false};
    fresh.closeEach = true;

    // wrk starts from this thread: it inherits the load's processors while the runs last.
    const ProcessorSplit split = splitProcessors();
    if (split.made) {
        pinProcess(plainServer.pid(), split.servers);
        pinProcess(tlsServer->pid(), split.servers);
        (void)sched_setaffinity(0, sizeof split.load, &split.load);
    }
    const int rounds = benchRepeats();
    std::vector<Figure> plainRead, tlsRead, plainFresh, tlsFresh;
    for (int r = 0; r < rounds; ++r) {
        plainRead.push_back(plain.run(read));
        tlsRead.push_back(tls.run(read));
        plainFresh.push_back(plain.run(fresh));
        tlsFresh.push_back(tls.run(fresh));
    }
    if (split.made) {
        (void)sched_setaffinity(0, sizeof split.all, &split.all);
        pinProcess(plainServer.pid(), split.all);
        pinProcess(tlsServer->pid(), split.all);
    }
    auto field = [](const std::vector<Figure>& runs, double Figure::*member) {
        std::vector<double> v;
        for (const Figure& f : runs)
            v.push_back(f.*member);
        return spreadOf(v);
    };
    std::vector<double> ratio, extraCpu;
    for (int r = 0; r < rounds; ++r) {
        ratio.push_back(plainRead[r].reqPerSecond > 0 ? tlsRead[r].reqPerSecond / plainRead[r].reqPerSecond : 0);
        extraCpu.push_back(tlsFresh[r].cpuMicrosPerCall - plainFresh[r].cpuMicrosPerCall);
    }
    const Spread share = spreadOf(ratio), handshakeCpu = spreadOf(extraCpu);

    // One client alone: a new connection and its first /live, after one another.
    const double plainAlone = medianNewConnection(200, [&] { (void)httpRequest(plainServer.port(), "GET", "/live"); });
    const double tlsAlone = medianNewConnection(200, [&] {
        TlsConnection c(tlsServer->port(), {.caFile = ca.certificateFile()});
        (void)c.request("GET", "/live");
    });

    std::printf(
        "\nsqlite, TLS 1.3 (EC P-256 certificate) beside plain HTTP, %d connections, wrk, median of %d rounds\n",
        connections, rounds);
    if (split.made)
        std::printf("servers on processors %s, wrk on %s (KLV_BENCH_TLS_SHARED=1: all on every processor)\n",
                    split.serversText.c_str(), split.loadText.c_str());
    else
        std::printf("servers and wrk share every processor\n");
    std::printf("%-44s %9s %8s %8s %9s %9s\n", "call", "req/s", "p50 us", "p99 us", "CPU us", "wrk CPU");
    auto line = [&](const std::string& name, const std::vector<Figure>& runs) {
        long errors = 0;
        for (const Figure& f : runs)
            errors += f.errors;
        std::printf("%-44s %9.0f %8.0f %8.0f %9.1f %9.1f%s\n", name.c_str(), field(runs, &Figure::reqPerSecond).median,
                    field(runs, &Figure::p50Micros).median, field(runs, &Figure::p99Micros).median,
                    field(runs, &Figure::cpuMicrosPerCall).median, field(runs, &Figure::loadCpuMicrosPerCall).median,
                    errors ? ("  ERRORS: " + std::to_string(errors)).c_str() : "");
    };
    line(read.name + ", plain HTTP", plainRead);
    line(read.name + ", TLS", tlsRead);
    line(fresh.name + ", plain HTTP", plainFresh);
    line(fresh.name + ", TLS", tlsFresh);
    // wrk's own TLS work shares the machine with the server: the server's CPU per call tells
    // the server's part apart.
    const double cpuShare = field(plainRead, &Figure::cpuMicrosPerCall).median /
                            std::max(1e-9, field(tlsRead, &Figure::cpuMicrosPerCall).median);
    std::printf("GetEndeClie over TLS ÷ plain HTTP: %.3f (%.2f–%.2f); server CPU per call, plain ÷ TLS: %.3f\n",
                share.median, share.lowest, share.highest, cpuShare);
    // When the machine is short of cores, what wrk spends on its side of TLS is taken from the
    // server too: the ratio of the two programs' CPU together is what such a run can show at most.
    const double bothPlain =
        field(plainRead, &Figure::cpuMicrosPerCall).median + field(plainRead, &Figure::loadCpuMicrosPerCall).median;
    const double bothTls =
        field(tlsRead, &Figure::cpuMicrosPerCall).median + field(tlsRead, &Figure::loadCpuMicrosPerCall).median;
    std::printf("server + wrk CPU per call: plain %.1f us, TLS %.1f us (plain ÷ TLS %.3f); wrk's part of TLS's "
                "extra CPU: %.0f%%\n",
                bothPlain, bothTls, bothPlain / std::max(1e-9, bothTls),
                100.0 *
                    (field(tlsRead, &Figure::loadCpuMicrosPerCall).median -
                     field(plainRead, &Figure::loadCpuMicrosPerCall).median) /
                    std::max(1e-9, bothTls - bothPlain));
    std::printf("one new TLS connection: %.0f us of server CPU more than a plain one (%.0f–%.0f); one client alone, "
                "connection + first /live: %.0f us over TLS, %.0f us plain\n",
                handshakeCpu.median, handshakeCpu.lowest, handshakeCpu.highest, tlsAlone, plainAlone);
    std::fflush(stdout);
    const std::string at = ", " + std::to_string(connections) + " connections, sqlite";
    summaryRow("GetEndeClie (20) over TLS ÷ plain HTTP" + at,
               text("%.0f req/s", field(tlsRead, &Figure::reqPerSecond).median),
               text("%.0f req/s", field(plainRead, &Figure::reqPerSecond).median), share.median, share.lowest,
               share.highest, 0.8, true, "");
    summaryRow("server CPU of one new TLS connection (handshake) beyond a plain one" + at,
               text("%.0f new TLS connections/s", field(tlsFresh, &Figure::reqPerSecond).median),
               text("%.0f us plain", field(plainFresh, &Figure::cpuMicrosPerCall).median), handshakeCpu.median,
               handshakeCpu.lowest, handshakeCpu.highest, 1000, false, " us");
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
        std::istringstream words(std::getenv("KLV_BENCH_CONNECTIONS") ? std::getenv("KLV_BENCH_CONNECTIONS")
                                                                      : "1 8 64");
        for (int n = 0; words >> n;)
            if (n > 0)
                levels.push_back(n);
    }
    std::sort(levels.begin(), levels.end());
    auto measureLevels = [&](const std::string& kind, AppServerProcess& server, int postmaster) {
        if (const auto r = rpcCall(server.port(), "SetCliente", json::array{nullptr, inserts(bigBudget, 2000)}); !r.ok)
            std::fprintf(stderr, "bench_server: the 2,000 interlocutors were not stored: %s\n",
                         r.error.message.c_str());
        if (kind == "postgresql")
            (void)analyzePostgres(server.database());
        for (std::size_t i = 0; i < levels.size(); ++i)
            measure(kind, server, postmaster, levels[i], i + 1 == levels.size());
    };
    {
        auto sqlite = AppServerProcess::start(Backend::Sqlite, options);
        measureLevels("sqlite", *sqlite, -1);
        const char* only = std::getenv("KLV_BENCH_ONLY");
        if (!only || std::string("GetEndeClie over TLS").find(only) != std::string::npos)
            measureTls(*sqlite, options);
    }
    ThrowAwayPostgres ownPg;
    if (PgTestDatabase::available() || ownPg.start()) {
        auto pg = AppServerProcess::start(Backend::PostgreSql, options);
        measureLevels("postgresql", *pg, postmasterPid());
    } else {
        std::fprintf(stderr, "bench_server: no PostgreSQL here (KLV_TEST_PG_ADMIN_URL unset, none could be started): "
                             "SQLite only\n");
    }
    return 0;
}
