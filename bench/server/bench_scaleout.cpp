// Servers side by side: 1, 2 and 4 klv-appserver on one PostgreSQL behind a real nginx, each
// count under the same load of GetEndeClie (20 interlocutors) at 64 keep-alive connections
// through the balancer. The servers keep no state of their own, so the throughput should grow
// with their number: the summary prints each count's calls per second, its ratio to one server
// and the aims (2 servers >= 1.8x, 4 >= 3.2x).
// Each server is small (KLV_BENCH_SCALE_SERVER_ARGS, default "--threads 1 --db-connections 2")
// so that four of them, nginx, PostgreSQL and wrk fit on the machine together; every round
// measures each count once (all four servers run throughout, each count behind its own nginx),
// and each figure is the median of KLV_BENCH_REPEATS rounds. PostgreSQL: KLV_TEST_PG_ADMIN_URL,
// else a throw-away server started here. Skipped without nginx or without PostgreSQL.

#include "ServerLoad.h"
#include "Summary.h"
#include "support/AppServerProcess.h"
#include "support/NginxBalancer.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Every thread of process `pid` on processor `cpu` alone (threads it starts later inherit it).
bool pinTo(int pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    bool all = true;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        all = sched_setaffinity(std::atoi(t.path().filename().c_str()), sizeof set, &set) == 0 && all;
    return all && !ec;
}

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
    // processors found. KLV_BENCH_SCALE_PIN=0 leaves them to the scheduler.
    const char* pinGiven = std::getenv("KLV_BENCH_SCALE_PIN");
    const bool pin = !pinGiven || std::string(pinGiven) != "0";
    const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (pin && processors >= 8)
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (!pinTo(servers[i]->pid(), processors - 1 - static_cast<int>(i)))
                std::fprintf(stderr, "bench_scaleout: server %zu could not be pinned to a processor\n", i + 1);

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
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < std::size(counts); ++c) {
            Watched watched;
            for (int i = 0; i < counts[c]; ++i)
                watched.servers.push_back(servers[static_cast<std::size_t>(i)]->pid());
            watched.database = {postmaster};
            watched.balancer = {balancers[c]->pid()};
            LoadRunner load(balancers[c]->port(), watched, connections);
            runs[c].push_back(load.run(call));
        }

    std::string serverArgs = "--threads " + std::to_string(options.threads);
    for (const auto& a : options.extraArgs)
        serverArgs += " " + a;
    std::printf("\nGetEndeClie (20) through nginx (%d workers) at %d connections, each server with %s%s, median of %d "
                "rounds\n",
                size.workers, connections, serverArgs.c_str(),
                pin && processors >= 8 ? " on a processor of its own" : "", rounds);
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
