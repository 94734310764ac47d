/*
 * Puts load on a local server through a number of connections and works out throughput, latency
 * and CPU time per call. LoadRunner::run tries wrk first and turns to its own threaded client when
 * wrk is absent or gives no figures. Both ways read the processes' CPU counters before and after
 * the load and divide the difference by the calls made; medianOf then condenses repeated runs. A
 * temporary PostgreSQL cluster can serve as the database: starting it puts its address in
 * KLV_TEST_PG_ADMIN_URL, where postmasterPid looks, so it has to start first.
 */
#include "ServerLoad.h"

#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"

#include <libpq-fe.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace klv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using klv::testsupport::HttpConnection;
using klv::testsupport::HttpReply;

// The fields of /proc/PID/stat after the command name: state is the 3rd, ppid the 4th, utime
// the 14th, stime the 15th.
struct ProcStat {
    int ppid = 0;
    double cpuSeconds = 0;
};

// Gives nothing when the process is gone or the text is too short. A file that cannot be opened
// leaves the text empty, and the search for the parenthesis then fails.
std::optional<ProcStat> readStat(const std::string& path)
{
    std::string text;
    try {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // The process ended between finding it and reading it (the read then fails with ESRCH,
        // which the standard library reports by throwing): it counts as gone.
        return std::nullopt;
    }
    // The command name stands in parentheses and may itself hold spaces or a ")", so the last one
    // marks its end. From "12 (a b) c) S 1" the fields start at "S".
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    ProcStat s;
    double utime = 0;
    // Counting starts at 3 because the first field after the name is the state, which keeps i
    // equal to the field numbers above.
    for (int i = 3; fields >> f; ++i) {
        if (i == 4)
            s.ppid = std::atoi(f.c_str());
        if (i == 14)
            utime = std::stod(f);
        // Both times are in clock ticks. At 100 ticks per second, 150 user and 50 system ticks
        // make 2 seconds.
        if (i == 15) {
            s.cpuSeconds = (utime + std::stod(f)) / static_cast<double>(sysconf(_SC_CLK_TCK));
            return s;
        }
    }
    return std::nullopt;
}

// User + system CPU seconds of this process's children that have ended (wrk, through its shell).
double endedChildrenCpuSeconds()
{
    rusage u{};
    // The system adds a child's time here when the child has been waited for, so the second
    // reading in runWrk must come after pclose.
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// With children for the database and the balancer, where worker processes do the work; without
// them for the servers.
double cpuOf(const std::vector<int>& pids, bool withChildren)
{
    double sum = 0;
    for (int pid : pids)
        sum += withChildren ? processTreeCpuSeconds(pid) : processCpuSeconds(pid);
    return sum;
}

// wrk's Lua for `call`. Each request is built once: with no request() wrk sends the one it
// made from wrk.method/body/headers at start, with no copy per call; a call that needs a budget
// number of its own joins the pieces of a request built once around the number. A reply that is
// not a JSON-RPC success is counted; /live and a call that does not read its replies have no
// response() (wrk then reads no reply into Lua) and their failures are wrk's own count of
// replies other than 2xx/3xx.
std::string luaScript(const Call& call, int run)
{
    std::string s;
    // The body goes into a Lua long string, so its quotes and backslashes need no escaping. The
    // ten equals signs keep an ordinary "]]" in the JSON from ending it.
    s += "local body = [==========[" + call.body + "]==========]\n";
    s += "local run = " + std::to_string(run) + "\n";
    s += "wrk.method = \"" + call.method + "\"\n";
    s += "wrk.path = \"" + call.target + "\"\n";
    if (call.method == "POST") {
        s += "wrk.body = body\n";
        s += "wrk.headers[\"Content-Type\"] = \"application/json\"\n";
    }
    if (call.closeEach)
        s += "wrk.headers[\"Connection\"] = \"close\"\n";
    // wrk calls setup once per thread, and each thread has its own Lua state. The list lets done
    // collect the counts later; errors must be global, because t:get reads the thread's globals.
    s += R"LUA(
local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("tid", #threads)
end
errors = 0
)LUA";
    // The mark and the number are both 10 characters long, so the Content-Length wrk worked out
    // for the whole request stays right. Run 3, thread 2, call 15 gives "3200000015". The thread
    // number has one digit, which holds for up to 9 threads.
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
    // In a success, "result" starts at character 25, well within the limit of 64, so the same word
    // deep inside a reply does not pass for one. The variable shown belongs to a thread, which
    // therefore reports just its first failure.
    if (call.target != "/live" && call.readsReplies)
        s += R"LUA(
response = function(status, headers, b)
  -- A success begins {"jsonrpc":"2.0","id":1,"result":: only the head of a large reply is read.
  local at = string.find(b, '"result":', 1, true)
  if status ~= 200 or not at or at > 64 then
    -- A status above 399 is already in wrk's own count (summary.errors.status).
    if status < 400 then errors = errors + 1 end
    if not shown then
      shown = true
      io.stderr:write("bench_server: a failed call: " .. status .. " " .. string.sub(b, 1, 400) .. "\n")
    end
  end
end
)LUA";
    // The line starting with KLV is what runWrk looks for: requests, errors, median and 99th
    // percentile in microseconds. Its format and the reading there must change together.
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
    // The space after the label keeps a percentage at the end of a line from matching. A missing
    // label gives 0.
    const auto at = out.find(std::string(label) + " ");
    if (at == std::string::npos)
        return 0;
    std::istringstream in(out.substr(at + std::strlen(label)));
    double v = 0;
    std::string unit;
    in >> v >> unit;
    // The number and its unit are read apart, so "1.25ms" becomes 1.25 and "ms", which makes 1250.
    if (unit.rfind("us", 0) == 0)
        return v;
    if (unit.rfind("ms", 0) == 0)
        return v * 1e3;
    if (unit.rfind("s", 0) == 0)
        return v * 1e6;
    return v;
}

// Shared by all runners and raised once per run. Its last digit starts each unique budget number,
// so neighbouring runs use different numbers; the digit comes round again after ten runs.
int runCounter = 0;

}  // namespace

// A process that has ended counts as 0 rather than as an error.
double processCpuSeconds(int pid)
{
    const auto s = readStat("/proc/" + std::to_string(pid) + "/stat");
    return s ? s->cpuSeconds : 0;
}

// Adds the direct children to the process itself, found by looking for its pid as the parent
// throughout /proc. Grandchildren are not followed.
double processTreeCpuSeconds(int pid)
{
    double sum = processCpuSeconds(pid);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Process folders have names made of digits alone; the other entries of /proc are passed
        // over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (const auto s = readStat(e.path().string() + "/stat"); s && s->ppid == pid)
            sum += s->cpuSeconds;
    }
    return sum;
}

// Seconds per run, 3 by default. Text that is not a number reads as 0 and so gives the default
// too, as does a negative value.
int benchSeconds()
{
    const char* s = std::getenv("KLV_BENCH_SECONDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 3;
}

int benchRepeats()
{
    const char* s = std::getenv("KLV_BENCH_REPEATS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 3;
}

// An empty result means our own client does the work. KLV_BENCH_OWN_CLIENT forces that with any
// value except an empty one or "0".
std::string wrkPath()
{
    if (const char* own = std::getenv("KLV_BENCH_OWN_CLIENT"); own && *own && std::string(own) != "0")
        return {};
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::string(dir) + "/wrk"))
            return std::string(dir) + "/wrk";
    return {};
}

// wrk is looked up once, here, so a change to the environment later does not affect this runner.
LoadRunner::LoadRunner(int port, Watched watched, int connections, int loadThreads)
    : port_(port), watched_(std::move(watched)), connections_(connections), loadThreads_(loadThreads), wrk_(wrkPath())
{
}

Figure LoadRunner::run(const Call& call, bool plain)
{
    // Raised before either way is taken, so a fallback to our own client uses the same run number
    // as the wrk attempt.
    ++runCounter;
    if (!wrk_.empty())
        if (auto f = runWrk(call, plain))
            return *f;
    return runOwnClient(call);
}

std::optional<Figure> LoadRunner::runWrk(const Call& call, bool plain)
{
    // The pid in the name keeps two benchmark processes running at once from overwriting each
    // other's script.
    const auto dir = std::filesystem::temp_directory_path() / ("klv-bench-wrk-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto script = dir / "call.lua";
    {
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // on disk before wrk reads it.
        std::ofstream(script) << luaScript(call, runCounter);
    }
    // wrk refuses fewer connections than threads, hence the min. A plain run has no script: the
    // target goes into the URL and the latencies come from wrk's own table. Otherwise the script
    // sets the path. Joining stderr to the output brings in the failed calls the script reports.
    const std::string cmd = wrk_ + " -t" + std::to_string(std::min(loadThreads_, connections_)) + " -c" +
                            std::to_string(connections_) + " -d" + std::to_string(benchSeconds()) + "s --timeout 10s " +
                            (plain ? "--latency" : "-s " + script.string()) +
                            (tls_ ? " https://127.0.0.1:" : " http://127.0.0.1:") + std::to_string(port_) +
                            (plain ? call.target : "") + " 2>&1";
    const double cpu0 = cpuOf(watched_.servers, false);
    const double db0 = cpuOf(watched_.database, true);
    const double lb0 = cpuOf(watched_.balancer, true);
    const double load0 = endedChildrenCpuSeconds();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // Waits for the shell and wrk to end, which is what makes their CPU time show in the next
    // reading.
    pclose(p);
    const double load = endedChildrenCpuSeconds() - load0;
    const double cpu = cpuOf(watched_.servers, false) - cpu0;
    const double db = cpuOf(watched_.database, true) - db0;
    const double lb = cpuOf(watched_.balancer, true) - lb0;
    std::filesystem::remove_all(dir);
    Figure f;
    const auto rate = out.find("Requests/sec:");
    const auto klv = out.find("KLV ");
    // The rate is printed in both modes, the KLV line just by the script. Without them the output
    // is shown and the caller falls back to our own client.
    if (rate == std::string::npos || (!plain && klv == std::string::npos)) {
        std::fprintf(stderr, "bench: wrk gave no figures for %s:\n%s\n", call.name.c_str(), out.c_str());
        return std::nullopt;
    }
    f.reqPerSecond = std::stod(out.substr(rate + 13));
    if (plain) {
        // wrk prints this line when there were such replies; otherwise the error count keeps its
        // initial value. The 25 is the length of the text searched for.
        if (const auto non2xx = out.find("Non-2xx or 3xx responses:"); non2xx != std::string::npos)
            f.errors = std::stol(out.substr(non2xx + 25));
        // The count stands at the start of the same line, so the reading begins just after the
        // line break before it.
        if (const auto done = out.find(" requests in "); done != std::string::npos)
            f.requests = std::stol(out.substr(out.rfind('\n', done) + 1));
        f.p50Micros = wrkPercentile(out, "50%");
        f.p99Micros = wrkPercentile(out, "99%");
    } else {
        for (std::size_t at = out.find("bench_server: "); at != std::string::npos;
             at = out.find("bench_server: ", at + 1))
            std::fprintf(stderr, "%s (%s)\n", out.substr(at, out.find('\n', at) - at).c_str(), call.name.c_str());
        std::istringstream(out.substr(klv + 4)) >> f.requests >> f.errors >> f.p50Micros >> f.p99Micros;
    }
    // Without any request there is nothing to divide by. As an example, 2 seconds of CPU over
    // 40,000 requests is 50 microseconds per call.
    if (f.requests > 0) {
        f.cpuMicrosPerCall = cpu * 1e6 / static_cast<double>(f.requests);
        f.dbCpuMicrosPerCall = db * 1e6 / static_cast<double>(f.requests);
        f.balancerCpuMicrosPerCall = lb * 1e6 / static_cast<double>(f.requests);
        f.loadCpuMicrosPerCall = load * 1e6 / static_cast<double>(f.requests);
    }
    return f;
}

// The same load from our own client: `connections` keep-alive connections on threads.
Figure LoadRunner::runOwnClient(const Call& call)
{
    std::atomic<long> done{0}, errors{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    // One list per connection, sized before the threads start, so each thread appends to its own
    // without a lock. The lists are read after the threads have been joined.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections_));
    std::vector<std::thread> threads;
    const int run = runCounter;
    for (int c = 0; c < connections_; ++c)
        threads.emplace_back([&, c] {
            HttpConnection conn(port_);
            // Counted once the connection object exists, so the measured window opens when all
            // threads have reached their loop.
            ++ready;
            for (long i = 1; !stop.load(std::memory_order_relaxed); ++i) {
                std::string body = call.body;
                if (call.uniqueBudget) {
                    char number[32];
                    // Ten digits, as long as the mark: run 13, connection 4, call 25 gives
                    // "3040000025". The remainders keep each part within its width. All marks in
                    // one body get the same number.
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
                // A failed call is timed and counted as done like any other; errors records it
                // separately.
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                ++done;
            }
        });
    while (ready.load() < connections_)
        std::this_thread::yield();
    const double cpu0 = cpuOf(watched_.servers, false);
    const double db0 = cpuOf(watched_.database, true);
    const double lb0 = cpuOf(watched_.balancer, true);
    const long before = done.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(benchSeconds()));
    // Just the calls finished inside the window count as requests. Errors and latencies cover the
    // threads' whole life, including the moments before and after it.
    const long n = done.load() - before;
    // The time that really passed, as the sleep can last longer than asked.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuOf(watched_.servers, false) - cpu0;
    const double db = cpuOf(watched_.database, true) - db0;
    const double lb = cpuOf(watched_.balancer, true) - lb0;
    // Set after the last readings, so winding down is not in the CPU figures. Each thread still
    // finishes the call it is in.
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
    // The load generator's share is not filled in here, because the client runs inside this
    // process and no child's time can be read for it.
    if (n > 0) {
        f.cpuMicrosPerCall = cpu * 1e6 / static_cast<double>(n);
        f.dbCpuMicrosPerCall = db * 1e6 / static_cast<double>(n);
        f.balancerCpuMicrosPerCall = lb * 1e6 / static_cast<double>(n);
    }
    if (!all.empty()) {
        // Positions in the sorted list: of 200 latencies, the median is at index 100 and the 99th
        // percentile at index 198.
        f.p50Micros = all[all.size() / 2];
        f.p99Micros = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return f;
}

Repeated medianOf(std::vector<Figure> runs)
{
    Repeated r;
    if (runs.empty())
        return r;
    std::sort(runs.begin(), runs.end(),
              [](const Figure& a, const Figure& b) { return a.reqPerSecond < b.reqPerSecond; });
    // The whole figure of the middle run by throughput is taken, so its latency and CPU belong to
    // the same run. With an even number it is the upper of the two: index 2 of 4.
    r.median = runs[runs.size() / 2];
    r.lowest = runs.front().reqPerSecond;
    r.highest = runs.back().reqPerSecond;
    long errors = 0;
    for (const Figure& f : runs)
        errors += f.errors;
    r.median.errors = errors;  // a failure in any run shows
    return r;
}

// Returns false at the first step that fails. The members set by then let the destructor clear up
// what was already made.
bool ThrowAwayPostgres::start()
{
    std::string bin;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const auto b = e.path() / "bin";
        // Paths are compared as text, so the folder of 16 wins over that of 15. A missing parent
        // folder sets ec and leaves bin empty.
        if (std::filesystem::exists(b / "initdb") && b.string() > bin)
            bin = b.string();
    }
    if (bin.empty())
        return false;
    char dir[] = "/tmp/klv-bench-pg.XXXXXX";
    if (!mkdtemp(dir))
        return false;
    // Kept at once, so the destructor removes the folder even if a later step fails.
    dir_ = dir;
    bin_ = bin;
    // PostgreSQL's programs refuse to run as root; they then run as the postgres user, who must
    // own the folder to write in it.
    const bool root = geteuid() == 0;
    as_ = root ? "runuser -u postgres -- " : "";
    if (root && std::system(("chown postgres:postgres " + dir_).c_str()) != 0)
        return false;
    try {
        port_ = klv::testsupport::freeLoopbackPort();
    } catch (const std::exception&) {
        return false;
    }
    const std::string init = as_ + bin_ + "/initdb -D " + dir_ +
                             "/data -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >" + dir_ + "/initdb.log 2>&1";
    // The -w makes pg_ctl wait until the server is up, so it can be used as soon as this returns.
    // The socket goes into the temporary folder, and fsync is off because the data need not
    // survive a crash.
    const std::string run = as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -o \"-p " +
                            std::to_string(port_) + " -k " + dir_ +
                            " -c listen_addresses=127.0.0.1 -c fsync=off\" -w start >/dev/null 2>&1";
    if (std::system(init.c_str()) != 0 || std::system(run.c_str()) != 0)
        return false;
    started_ = true;
    const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
    // The last argument replaces a value already set, so this process and those it starts
    // afterwards use this cluster.
    setenv("KLV_TEST_PG_ADMIN_URL", url.c_str(), 1);
    return true;
}

ThrowAwayPostgres::~ThrowAwayPostgres()
{
    // The server has to be down before its files go, hence -w. The fast mode ends open sessions
    // instead of waiting for them.
    if (started_)
        (void)std::system((as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1").c_str());
    if (!dir_.empty()) {
        // With the error code, a failed removal is not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Asks the server for its data folder and reads the pid from the start of postmaster.pid there.
// This works when the server is on this machine and the file can be read; otherwise the result is
// -1.
int postmasterPid()
{
    const char* url = std::getenv("KLV_TEST_PG_ADMIN_URL");
    if (!url)
        return -1;
    PGconn* c = PQconnectdb(url);
    std::string folder;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, "SHOW data_directory");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            folder = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(c);
    std::ifstream in(folder + "/postmaster.pid");
    int pid = -1;
    if (!folder.empty() && in >> pid)
        return pid;
    return -1;
}

bool analyzePostgres(const std::string& url)
{
    PGconn* c = PQconnectdb(url.c_str());
    bool done = false;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, "ANALYZE");
        done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    // The message belongs to the connection, so it must be printed before PQfinish frees it.
    if (!done)
        std::fprintf(stderr, "bench: ANALYZE was not run: %s", PQerrorMessage(c));
    PQfinish(c);
    return done;
}

}  // namespace klv::bench
