// The database restarted, or failed over to a promoted standby, under a running server: calls
// go on without the server being restarted. These need PostgreSQL servers of their own (the
// run's shared one cannot be stopped), made here with initdb and pg_basebackup.

#include "Fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace klv::servertest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using klv::testsupport::TempDir;

// The newest PostgreSQL server binaries installed, or "".
std::string pgBin()
{
    std::string best;
    std::error_code ec;
    // Passing `ec` makes a missing folder an empty loop instead of an exception, so the result is
    // then "". A version folder counts only if it holds pg_ctl: client packages alone do not
    // qualify.
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(e.path() / "bin" / "pg_ctl") && (best.empty() || e.path().string() > best))
            best = e.path().string();
    return best.empty() ? "" : best + "/bin";
}

// A port the kernel picks: binding with port 0, as the zeroed address has it, assigns a free one,
// and getsockname reads it back in network byte order. The socket is closed so that PostgreSQL can
// bind the port itself.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// One PostgreSQL server in a folder of its own, run as the postgres user when the test is root
// (PostgreSQL refuses to run as root). Stopped at once and removed with the object.
class PgServer {
public:
    // The port is settled here, before any server exists, so port() and url() hold from
    // construction on. Only the outer folder is made; the data folder inside comes from
    // initialize() or followFrom(), one of which must run before start().
    explicit PgServer(const std::string& folder) : folder_(folder), port_(freePort())
    {
        fs::create_directories(folder_);
        if (geteuid() == 0)
            std::system(("chown postgres:postgres " + folder_).c_str());
    }
    // The result is ignored, as the server may already be down, like the primary after a failover.
    // Immediate mode does not wait for clients, so connections still open cannot hold up the end
    // of a test.
    ~PgServer() { shell(pgCtl("-m immediate stop") + " >/dev/null 2>&1"); }

    void initialize()
    {
        must(bin() + "/initdb -D " + data() + " -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >" + folder_ +
             "/initdb.log 2>&1");
        // A standby needs WAL at replica level and free WAL senders: pg_basebackup with `-X
        // stream` takes two while it copies, and the running standby keeps one. fsync is off for
        // speed, since these servers need not survive a machine crash.
        configure("wal_level = replica\nmax_wal_senders = 5\nfsync = off\n");
    }
    // A copy of `primary` that follows it (a streaming standby).
    void followFrom(const PgServer& primary)
    {
        // `-R` writes the standby signal and the primary's address into the copy, so a plain
        // start() brings it up following the primary. The primary must be running by now. `-c
        // fast` asks for an immediate checkpoint instead of waiting for a spread one.
        must(bin() + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(primary.port_) + " -U postgres -D " + data() +
             " -R -X stream -c fast >" + folder_ + "/basebackup.log 2>&1");
        // The copy brought the primary's postgresql.conf, port included. Appending this server's
        // own block overrides it, because PostgreSQL takes the last setting of a name.
        configure("");
    }
    void start() { must(pgCtl("-l " + folder_ + "/server.log -w start") + " >/dev/null"); }
    // Fast mode cuts the open sessions rather than waiting for them to leave, and `-w` returns
    // only once the server is up again: every connection a client held before this call is dead
    // after it.
    void restart() { must(pgCtl("-m fast -w restart") + " >/dev/null"); }
    void stop() { must(pgCtl("-m fast -w stop") + " >/dev/null"); }
    void promote() { must(pgCtl("-w promote") + " >/dev/null"); }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url(const std::string& database) const
    {
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }
    std::unique_ptr<klv::appserver::Connection> connect(const std::string& database) const
    {
        // The Database is kept in the object so that it lives on beside the connection handed out;
        // the next connect() replaces it.
        db_ = klv::appserver::Database::fromAddress(url(database));
        return db_->open();
    }

    // Why these tests cannot run here, or "".
    static std::string unavailable()
    {
        if (pgBin().empty())
            return "sem os programas do servidor PostgreSQL (/usr/lib/postgresql/*/bin)";
        if (geteuid() == 0 && std::system("id postgres >/dev/null 2>&1") != 0)
            return "rodando como root sem o usuário postgres";
        return "";
    }

private:
    static std::string bin() { return pgBin(); }
    std::string data() const { return folder_ + "/data"; }
    std::string pgCtl(const std::string& what) const { return bin() + "/pg_ctl -D " + data() + " " + what; }

    void configure(const std::string& more) const
    {
        // Appended, never rewritten, so these lines win over what initdb or the base backup put
        // there. The Unix socket goes in the server's own folder, which its user can write to.
        std::ofstream(data() + "/postgresql.conf", std::ios::app)
            << "\nlisten_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << folder_
            << "'\n"
            << more;
    }
    static int shell(const std::string& command)
    {
        // As root the whole command, redirections included, runs as postgres, so log files are
        // created by that user in the folder the constructor gave it. The command is put between
        // single quotes and so must contain none itself.
        const std::string asUser = geteuid() == 0 ? "runuser -u postgres -- sh -c '" + command + "'" : command;
        return std::system(asUser.c_str());
    }
    void must(const std::string& command) const
    {
        if (shell(command) != 0)
            throw std::runtime_error("falhou: " + command);
    }

    std::string folder_;
    int port_;
    mutable std::unique_ptr<klv::appserver::Database> db_;
};

class OwnPostgresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = PgServer::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        // The postgres user has to pass through this directory to reach the server folders inside
        // it.
        if (geteuid() == 0)
            std::system(("chmod 755 " + dir_.path()).c_str());
    }

    TempDir dir_;
};

// Budgets submitted by `clients` at once until told to stop, each on a connection of its own,
// with what each client was answered.
class SubmissionLoad {
public:
    // Clients start submitting at once, in the constructor. Each thread uses only its own `c` and
    // `i` without a lock; the stop flag and the counters are atomic, and the map is guarded by the
    // mutex.
    SubmissionLoad(int port, int clients)
    {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c] {
                for (int i = 0; !stop_; ++i) {
                    char number[16];
                    // Ten digits, distinct per client and turn: client 2 on its turn 15 sends
                    // "7020000015". A second load starts again from the same numbers.
                    std::snprintf(number, sizeof number, "7%02d%07d", c, i);
                    bool ok = false;
                    // A call that throws counts as failed, like one answered with an error. An
                    // exception leaving the thread would end the whole test program.
                    try {
                        ok = klv::testsupport::rpcCall(port, "SetCliente", submission(number)).ok;
                    } catch (const std::exception&) {
                    }
                    std::lock_guard lock(mutex_);
                    answers_[number] = ok;
                    (ok ? succeeded_ : failed_)++;
                    if (!ok)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    ~SubmissionLoad() { finish(); }

    void finish()
    {
        // Each client completes the call it is in before it sees the flag, so the counters and
        // answers are final once this returns. Calling it again does no harm, as joined threads
        // are skipped; the destructor relies on that.
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }
    // Waits, up to 30 s, until `more` calls more than now have succeeded.
    void awaitSuccesses(int more)
    {
        // Counted from the moment of the call, not from the start of the load. Running out of time
        // is not reported here; the caller's checks on the counters have to show it.
        const int target = succeeded_.load() + more;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (succeeded_.load() < target && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int succeeded() const { return succeeded_; }
    int failed() const { return failed_; }
    // Handed out without the lock: read it only after finish().
    const std::map<std::string, bool>& answers() const { return answers_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> succeeded_{0}, failed_{0};
    std::mutex mutex_;
    std::map<std::string, bool> answers_;
    std::vector<std::thread> threads_;
};

TEST_F(OwnPostgresTest, ARestartOfTheDatabaseCostsNoCall)
{
    PgServer pg(dir_.path() + "/pg");
    pg.initialize();
    pg.start();
    pg.connect("postgres")->executeScript("CREATE DATABASE klv");
    auto server = AppServerProcess::startOn(pg.url("klv"), {true, 2, {"--db-connections", "4"}});
    SubmissionLoad warm(server->port(), 4);  // every pooled connection in use
    warm.awaitSuccesses(20);
    warm.finish();
    ASSERT_EQ(warm.failed(), 0);

    // The server process is left alone and still holds the connections opened during the warm-up,
    // now all cut. The new load therefore meets them first, and not one call may fail for it.
    pg.restart();
    SubmissionLoad after(server->port(), 4);
    after.awaitSuccesses(40);
    after.finish();
    EXPECT_EQ(after.failed(), 0) << server->log();
    std::cout << "[ figure ] after a PostgreSQL restart: " << after.succeeded() << " calls, " << after.failed()
              << " failed\n";
}

TEST_F(OwnPostgresTest, AFailoverToAPromotedStandbyLosesNoAnsweredCall)
{
    PgServer primary(dir_.path() + "/primary");
    primary.initialize();
    primary.start();
    primary.connect("postgres")->executeScript("CREATE DATABASE klv");
    PgServer standby(dir_.path() + "/standby");
    standby.followFrom(primary);
    standby.start();
    // A commit waits for the standby: a call answered success is on both.
    {
        auto admin = primary.connect("postgres");
        // Set only after the standby was copied. ALTER SYSTEM writes into the data folder, so a
        // copy made later would carry the setting too, and once promoted its commits would wait
        // for a standby it does not have.
        admin->executeScript("ALTER SYSTEM SET synchronous_standby_names = '*'");
        admin->executeScript("SELECT pg_reload_conf()");
        const auto until = Clock::now() + std::chrono::seconds(20);
        // The reload takes effect asynchronously, and until the standby is listed as synchronous a
        // commit may return without it. Starting the load earlier would undo the guarantee the
        // final check rests on.
        while (admin->query("SELECT 1 FROM pg_stat_replication WHERE sync_state = 'sync'").empty() &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(admin->query("SELECT 1 FROM pg_stat_replication WHERE sync_state = 'sync'").empty());
    }
    // Both hosts are tried in order. `read-write` passes over a server still in recovery, so the
    // standby is chosen only after its promotion.
    const std::string both = "postgresql://postgres@127.0.0.1:" + std::to_string(primary.port()) +
                             ",127.0.0.1:" + std::to_string(standby.port()) + "/klv?target_session_attrs=read-write";
    auto server = AppServerProcess::startOn(both, {true, 2, {"--db-connections", "4"}});
    EXPECT_EQ(klv::testsupport::httpRequest(server->port(), "GET", "/health").status, 200);

    SubmissionLoad load(server->port(), 4);
    load.awaitSuccesses(30);
    // Taken while the primary still runs, as the base for showing that at least 30 calls succeeded
    // beyond this point.
    const int beforeStop = load.succeeded();
    primary.stop();
    // Asked between the stop and the promotion, the one stretch in which no server accepts writes;
    // hence the 503 expected below.
    const int healthWithoutPrimary = klv::testsupport::httpRequest(server->port(), "GET", "/health").status;
    standby.promote();
    load.awaitSuccesses(30);
    load.finish();
    int health = 0;
    // Up to 100 tries, 50 ms apart, give the server at least 5 s to find the new primary.
    for (int i = 0; i < 100 && health != 200; ++i) {
        health = klv::testsupport::httpRequest(server->port(), "GET", "/health").status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(healthWithoutPrimary, 503);
    EXPECT_EQ(health, 200);
    EXPECT_GE(load.succeeded(), beforeStop + 30) << "calls resumed on the promoted standby\n" << server->log();

    std::map<std::string, long> interlocutors;
    auto promoted = standby.connect("klv");
    for (const auto& r : promoted->query("SELECT NRORCAEVENTO, COUNT(*) FROM INTECLIEOREV WHERE CDFILIAL = '0009' "
                                         "GROUP BY NRORCAEVENTO"))
        interlocutors[*r[0]] = std::stol(*r[1]);
    int stored = 0;
    for (const auto& [number, ok] : load.answers())
        if (ok) {
            // A number with no rows reads as 0 here, because operator[] inserts it, and so fails
            // the comparison.
            EXPECT_EQ(interlocutors[number], interlocutorsPerCall)
                << number << " answered success, not on the new primary";
            ++stored;
        }
    // Covers refused calls too. One may have been committed just before its answer was lost, so
    // finding its rows is allowed, but no number may have more than a single call writes.
    for (const auto& [number, n] : interlocutors)
        EXPECT_LE(n, interlocutorsPerCall) << number;
    std::cout << "[ figure ] failover: " << beforeStop << " calls answered before the primary stopped, "
              << load.succeeded() << " in all, " << load.failed() << " refused while no primary answered; " << stored
              << " answered success, all " << stored << " on the promoted standby; /health " << healthWithoutPrimary
              << " without a primary, " << health << " after\n";
}

}  // namespace
}  // namespace klv::servertest
