#pragma once
// What the server benchmarks share: load on a server from wrk (a Lua script for the bodies, each
// request built once) or, without wrk, from a C++ keep-alive client; the CPU the server's and the
// database's processes spent meanwhile, read from /proc; and a PostgreSQL of their own when the
// run has none, as ./klv test starts it.

#include <optional>
#include <string>
#include <vector>

namespace klv::bench {

// Each SetCliente call's budget number: this text replaced by ten digits of its own.
inline constexpr const char* budgetMark = "@BUDGET@@@";

struct Call {
    std::string name;
    std::string method;  // GET or POST
    std::string target;
    std::string body;  // for POST; budgetMark replaced per call when `uniqueBudget`
    bool uniqueBudget = false;
    bool closeEach = false;  // "Connection: close": every call on a new connection (wrk reconnects)
    // Whether wrk hands every reply to the script to see it is a JSON-RPC success. Without, only
    // wrk's own count of statuses other than 2xx/3xx is kept: the load generator then does for
    // each call what it does for /live, which has no script to read its replies.
    bool readsReplies = true;
};

struct Figure {
    double reqPerSecond = 0;
    double cpuMicrosPerCall = 0;          // the measured server processes' CPU per call
    double dbCpuMicrosPerCall = 0;        // the database's processes' CPU per call (PostgreSQL)
    double balancerCpuMicrosPerCall = 0;  // nginx's, when the load goes through it
    double loadCpuMicrosPerCall = 0;      // the load generator's own (wrk's), when it is a program
    double p50Micros = 0, p99Micros = 0;
    long requests = 0, errors = 0;
};

// Whose CPU a run counts: the servers' processes, and the database's (with their children).
struct Watched {
    std::vector<int> servers;
    std::vector<int> database;  // e.g. the postmaster; its backends are its children
    std::vector<int> balancer;  // nginx's master; its workers are its children
};

// User + system CPU seconds of the process `pid`, or with every child of it too.
[[nodiscard]] double processCpuSeconds(int pid);
[[nodiscard]] double processTreeCpuSeconds(int pid);

// Each run's length: KLV_BENCH_SECONDS, default 3.
[[nodiscard]] int benchSeconds();
// KLV_BENCH_REPEATS, default 3: the runs of each figure, whose median stands for it.
[[nodiscard]] int benchRepeats();
// The wrk program, or "" without it (or with KLV_BENCH_OWN_CLIENT=1).
[[nodiscard]] std::string wrkPath();

class LoadRunner {
public:
    LoadRunner(int port, Watched watched, int connections, int loadThreads = 4);
    // One run of `call`; `plain`: wrk with no script, as one runs it by hand (a GET only).
    [[nodiscard]] Figure run(const Call& call, bool plain = false);
    [[nodiscard]] bool usesWrk() const { return !wrk_.empty(); }
    // https:// instead of http:// (wrk only; wrk does not check the certificate).
    void useTls(bool tls) { tls_ = tls; }

private:
    std::optional<Figure> runWrk(const Call& call, bool plain);
    Figure runOwnClient(const Call& call);
    int port_;
    Watched watched_;
    int connections_;
    int loadThreads_;
    std::string wrk_;
    bool tls_ = false;
};

// The median of several runs of one figure, and the spread of its req/s (lowest, highest).
struct Repeated {
    Figure median;
    double lowest = 0, highest = 0;
};
[[nodiscard]] Repeated medianOf(std::vector<Figure> runs);

// A throw-away PostgreSQL in a temporary folder on a free port; sets KLV_TEST_PG_ADMIN_URL.
class ThrowAwayPostgres {
public:
    bool start();
    bool started() const { return started_; }
    ~ThrowAwayPostgres();

private:
    std::string dir_, bin_, as_;
    int port_ = 0;
    bool started_ = false;
};

// The postmaster of the PostgreSQL at KLV_TEST_PG_ADMIN_URL (its data folder's postmaster.pid),
// or -1 when it cannot be read from here.
[[nodiscard]] int postmasterPid();

// ANALYZE on the PostgreSQL database at `url`, as autovacuum would do soon after rows are stored:
// the figures then come from the plans a database in use has, not from a fresh one's guesses.
// False (and a line on stderr) when it could not be run.
bool analyzePostgres(const std::string& url);

}  // namespace klv::bench
