// Servers side by side: 1, 2 and 4 klv-appserver on one PostgreSQL behind a real nginx, each
// count under the same load of GetEndeClie (20 interlocutors) at 64 keep-alive connections
// through the balancer. The servers keep no state of their own, so the throughput should grow
// with their number: the summary prints each count's calls per second, its ratio to one server
// and the aims (2 servers >= 1.8x, 4 >= 3.2x).
// Each server is small (KLV_BENCH_SCALE_SERVER_ARGS, default "--threads 1 --db-connections 2")
// so that four of them, nginx, PostgreSQL and wrk fit on the machine together, each server on a
// processor of its own and the rest of the load on the other processors; every round
// measures each count once (all four servers run throughout, each count behind its own nginx),
// and each figure is the median of KLV_BENCH_REPEATS rounds. PostgreSQL: KLV_TEST_PG_ADMIN_URL,
// else a throw-away server started here. Skipped without nginx or without PostgreSQL.
// The ratio shows what more servers bring only while the servers are the limit. So beside each
// count: how busy each server kept its processor, how busy those processors were with anything
// (another program on a server's processor takes its share), how busy the machine's other
// processors were (where PostgreSQL, nginx and wrk run, beside whatever else the machine runs),
// and the CPU every part spends per call: whether a count was held back by its servers or by
// the rest of the machine can be read from the same round.

#include "ServerLoad.h"
#include "Summary.h"
#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace klv::testsupport;
using namespace klv::bench;

namespace {

constexpr int connections = 64;
constexpr int counts[] = {1, 2, 4};

std::string getEndeClieBody()
{
    klv::data::rpc::Request req;
    req.id = 1;
    req.method = "GetEndeClie";
    req.params = boost::json::array{"0001", "0000012347", "01"};
    return klv::data::rpc::serialize(req);
}

// Every thread of process `pid` on the processors of `set` (threads it starts later, and
// processes it forks later, inherit it).
bool pinTo(int pid, const cpu_set_t& set)
{
    bool all = true;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        all = sched_setaffinity(std::atoi(t.path().filename().c_str()), sizeof set, &set) == 0 && all;
    return all && !ec;
}

bool pinTo(int pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pinTo(pid, set);
}

// Process `pid` and its children (a postmaster's backends, nginx's workers) on `set`.
bool pinTreeTo(int pid, const cpu_set_t& set)
{
    bool all = pinTo(pid, set);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream after(line.substr(close + 1));
        std::string state;
        int parent = 0;
        after >> state >> parent;
        if (parent == pid)
            all = pinTo(std::atoi(name.c_str()), set) && all;
    }
    return all;
}

// Each processor's busy and total time so far (/proc/stat, in clock ticks).
struct ProcessorTimes {
    std::vector<unsigned long long> busy, total;
};

ProcessorTimes processorTimes()
{
    ProcessorTimes t;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(line.find(' ')));
        // user nice system idle iowait irq softirq steal (guest time is already in user)
        unsigned long long v[8] = {};
        for (auto& x : v)
            fields >> x;
        unsigned long long all = 0;
        for (auto x : v)
            all += x;
        const std::size_t cpu = static_cast<std::size_t>(std::atoi(line.c_str() + 3));
        if (t.total.size() <= cpu) {
            t.total.resize(cpu + 1);
            t.busy.resize(cpu + 1);
        }
        t.total[cpu] = all;
        t.busy[cpu] = all - v[3] - v[4];
    }
    return t;
}

// The busy share of processors `chosen` (or of all the others) between two readings.
double busyShare(const ProcessorTimes& before, const ProcessorTimes& after, const std::vector<int>& chosen, bool others)
{
    unsigned long long busy = 0, total = 0;
    for (std::size_t cpu = 0; cpu < after.total.size() && cpu < before.total.size(); ++cpu) {
        const bool in = std::find(chosen.begin(), chosen.end(), static_cast<int>(cpu)) != chosen.end();
        if (in == others)
            continue;
        busy += after.busy[cpu] - before.busy[cpu];
        total += after.total[cpu] - before.total[cpu];
    }
    return total ? static_cast<double>(busy) / static_cast<double>(total) : 0;
}

// One count's round: the load's figures and how busy the processors were meanwhile.
struct Round {
    Figure figure;
    double serversBusy = 0;  // each server's CPU over the run's length, on average (1 = a whole processor)
    double theirProcessors = 0;
    double otherProcessors = 0;
};

AppServerOptions serverOptions()
{
    AppServerOptions options;
    const char* given = std::getenv("KLV_BENCH_SCALE_SERVER_ARGS");
    std::istringstream words(given ? given : "--threads 1 --db-connections 2");
    options.threads = 0;
    for (std::string w; words >> w;) {
        if (w == "--threads" && words >> w)
            options.threads = std::atoi(w.c_str());
        else
            options.extraArgs.push_back(w);
    }
    if (options.threads <= 0)
        options.threads = 1;
    return options;
}

}  // namespace

int main()
{
    if (NginxBalancer::program().empty()) {
        std::fprintf(stderr, "bench_scaleout: nginx is not installed (./klv setup installs it): not measured\n");
        return 0;
    }
    ThrowAwayPostgres ownPg;
    if (!PgTestDatabase::available() && !ownPg.start()) {
        std::fprintf(stderr,
                     "bench_scaleout: no PostgreSQL here (KLV_TEST_PG_ADMIN_URL unset, none could be started)\n");
        return 0;
    }
    const AppServerOptions options = serverOptions();
    const int postmaster = postmasterPid();
    std::vector<std::unique_ptr<AppServerProcess>> servers;
    servers.push_back(AppServerProcess::start(Backend::PostgreSql, options));
    while (servers.size() < 4)
        servers.push_back(AppServerProcess::startOn(servers.front()->database(), options));

    // Each server on a processor of its own, the last ones of the machine: one server's share is
    // one processor whatever else runs, so what more servers add is what they bring, not idle
    // processors found. The rest of the load (this program and the wrk it starts, nginx, and
    // PostgreSQL when it is this program's own) goes on the other processors: left to the
    // scheduler, they also ran on the servers' processors and took a part of each server's share.
    // KLV_BENCH_SCALE_PIN=servers pins only the servers; KLV_BENCH_SCALE_PIN=0 leaves all to the
    // scheduler.
    const std::string pinGiven = std::getenv("KLV_BENCH_SCALE_PIN") ? std::getenv("KLV_BENCH_SCALE_PIN") : "";
    const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    const bool pin = pinGiven != "0" && processors >= 8;
    const bool pinRest = pin && pinGiven != "servers";
    std::vector<int> serverProcessor(servers.size(), -1);
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (int cpu = 0; cpu < processors - static_cast<int>(servers.size()); ++cpu)
        CPU_SET(cpu, &rest);
    if (pin)
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (pinTo(servers[i]->pid(), processors - 1 - static_cast<int>(i)))
                serverProcessor[i] = processors - 1 - static_cast<int>(i);
            else
                std::fprintf(stderr, "bench_scaleout: server %zu could not be pinned to a processor\n", i + 1);
        }
    bool databasePinned = false;
    if (pinRest) {
        if (sched_setaffinity(0, sizeof rest, &rest) != 0)
            std::fprintf(stderr, "bench_scaleout: the load could not be kept off the servers' processors\n");
        databasePinned = ownPg.started() && pinTreeTo(postmaster, rest);
        if (ownPg.started() && !databasePinned)
            std::fprintf(stderr, "bench_scaleout: PostgreSQL could not be kept off the servers' processors\n");
    }

    // One nginx per count, in front of the first servers; sized so that it is not the limit.
    NginxBalancer::Size size;
    const char* workers = std::getenv("KLV_BENCH_NGINX_WORKERS");
    size.workers = workers && std::atoi(workers) > 0 ? std::atoi(workers) : 4;
    size.workerConnections = 1024;
    size.upstreamKeepalive = 64;
    size.keepaliveRequests = 1000000;
    size.accessLog = false;
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<std::unique_ptr<NginxBalancer>> balancers;
    for (int n : counts) {
        std::vector<int> ports;
        for (int i = 0; i < n; ++i)
            ports.push_back(servers[static_cast<std::size_t>(i)]->port());
        folders.push_back(std::make_unique<TempDir>());
        balancers.push_back(std::make_unique<NginxBalancer>(folders.back()->path(), ports, size));
    }

    const Call call{"GetEndeClie, 20 interlocutors", "POST", std::string("/rpc/") + endeClieOre, getEndeClieBody(),
                    false};
    const int rounds = benchRepeats();
    std::vector<std::vector<Figure>> runs(std::size(counts));
    std::vector<std::vector<Round>> details(std::size(counts));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < std::size(counts); ++c) {
            Watched watched;
            std::vector<int> theirs;
            for (int i = 0; i < counts[c]; ++i) {
                watched.servers.push_back(servers[static_cast<std::size_t>(i)]->pid());
                if (serverProcessor[static_cast<std::size_t>(i)] >= 0)
                    theirs.push_back(serverProcessor[static_cast<std::size_t>(i)]);
            }
            watched.database = {postmaster};
            watched.balancer = {balancers[c]->pid()};
            LoadRunner load(balancers[c]->port(), watched, connections);
            const ProcessorTimes before = processorTimes();
            Round round;
            round.figure = load.run(call);
            const ProcessorTimes after = processorTimes();
            runs[c].push_back(round.figure);
            round.serversBusy = round.figure.reqPerSecond * round.figure.cpuMicrosPerCall / 1e6 / counts[c];
            round.theirProcessors = theirs.empty() ? 0 : busyShare(before, after, theirs, false);
            round.otherProcessors = busyShare(before, after, theirs, true);
            details[c].push_back(round);
        }

    std::string serverArgs = "--threads " + std::to_string(options.threads);
    for (const auto& a : options.extraArgs)
        serverArgs += " " + a;
    std::printf("\nGetEndeClie (20) through nginx (%d workers) at %d connections, each server with %s%s, median of %d "
                "rounds\n",
                size.workers, connections, serverArgs.c_str(),
                pinRest && databasePinned ? " on a processor of its own, the rest of the load on the other processors"
                : pinRest ? " on a processor of its own, nginx and wrk on the other processors (PostgreSQL, not this "
                            "program's own, where it runs)"
                : pin     ? " on a processor of its own"
                          : "",
                rounds);
    std::printf("%-8s %10s %17s %9s %9s %9s %8s %8s\n", "servers", "req/s", "lowest–highest", "CPU us", "nginx us",
                "db us", "p99 us", "÷ one");
    for (std::size_t c = 0; c < std::size(counts); ++c) {
        std::vector<double> ratio;
        for (int r = 0; r < rounds; ++r)
            ratio.push_back(runs[0][static_cast<std::size_t>(r)].reqPerSecond > 0
                                ? runs[c][static_cast<std::size_t>(r)].reqPerSecond /
                                      runs[0][static_cast<std::size_t>(r)].reqPerSecond
                                : 0);
        std::sort(ratio.begin(), ratio.end());
        const Repeated m = medianOf(runs[c]);
        std::printf("%-8d %10.0f %8.0f–%-8.0f %9.1f %9.1f %9.1f %8.0f %7.2fx%s\n", counts[c], m.median.reqPerSecond,
                    m.lowest, m.highest, m.median.cpuMicrosPerCall, m.median.balancerCpuMicrosPerCall,
                    m.median.dbCpuMicrosPerCall, m.median.p99Micros, ratio[ratio.size() / 2],
                    m.median.errors ? ("  ERRORS: " + std::to_string(m.median.errors)).c_str() : "");
        // The round of the median req/s, as medianOf chooses it.
        std::vector<Round> sorted = details[c];
        std::sort(sorted.begin(), sorted.end(),
                  [](const Round& a, const Round& b) { return a.figure.reqPerSecond < b.figure.reqPerSecond; });
        const Round& mid = sorted[sorted.size() / 2];
        const Figure& f = mid.figure;
        const double allPerCall =
            f.cpuMicrosPerCall + f.balancerCpuMicrosPerCall + f.dbCpuMicrosPerCall + f.loadCpuMicrosPerCall;
        const auto pinned =
            std::count_if(serverProcessor.begin(), serverProcessor.begin() + counts[c], [](int p) { return p >= 0; });
        std::string theirs = "not pinned";
        if (pinned > 0)
            theirs = "its processors busy " + std::to_string(std::lround(100 * mid.theirProcessors)) + "% (anything)";
        std::printf(
            "         each server busy %.0f%% of a processor; %s, the other %d processors %.0f%%; CPU per call: "
            "server %.0f + nginx %.0f + PostgreSQL %.0f + wrk %.0f = %.0f us (%.1f processors at this rate)\n",
            100 * mid.serversBusy, theirs.c_str(), processors - static_cast<int>(pinned), 100 * mid.otherProcessors,
            f.cpuMicrosPerCall, f.balancerCpuMicrosPerCall, f.dbCpuMicrosPerCall, f.loadCpuMicrosPerCall, allPerCall,
            f.reqPerSecond * allPerCall / 1e6);
        if (counts[c] > 1) {
            char measured[64], against[64];
            std::snprintf(measured, sizeof measured, "%.0f req/s", m.median.reqPerSecond);
            std::snprintf(against, sizeof against, "%.0f req/s (one)", medianOf(runs[0]).median.reqPerSecond);
            summaryRow(std::to_string(counts[c]) + " servers behind nginx ÷ 1, GetEndeClie (20), PostgreSQL", measured,
                       against, ratio[ratio.size() / 2], ratio.front(), ratio.back(), counts[c] == 2 ? 1.8 : 3.2, true);
        }
    }
    return 0;
}
