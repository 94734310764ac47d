// The server pushed hard: every worker held by calls waiting on a lock, calls queued behind them,
// clients that give up, bodies that never come, idle connections up to the limit, and a stop
// under load. Each test prints the figure it shows; every wait in it has a bound.

#include "Fixture.h"
#include "RawClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A new interlocutor for a budget: a change nothing else in these tests makes.
json::array newInterlocutor(const char* const (&budget)[3], const char* code)
{
    Row r = emptyRow(I);
    set(r, I, "CDFILIAL", budget[0]);
    set(r, I, "NRORCAEVENTO", budget[1]);
    set(r, I, "NRSEQORCAEVE", budget[2]);
    set(r, I, "CDINTECLIEOREV", code);
    set(r, I, "NMINTECLIEOREV", "Interlocutor de teste");
    set(r, I, "IDTPINTECLOREV", "F");
    return {nullptr, changes(I, {insertOf(std::move(r))})};
}

// Waits, up to `limit`, for `what` to appear in the server's log.
bool logShows(const AppServerProcess& server, std::string_view what, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (server.log().find(what) == std::string::npos) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class PressureTest : public ServerTest {
protected:
    // Two workers, so two stuck calls hold them all.
    klv::testsupport::AppServerOptions options() override
    {
        return {true, 2, {"--db-connections", "2", "--lock-timeout-ms", "1500", "--queue-allowance-ms", "400"}};
    }

    // Another program holds the row of budgetWithAddress (PostgreSQL) or the write lock (SQLite),
    // and `calls` SetCliente wait for it, each holding a worker.
    void holdEveryWorker(int calls)
    {
        db_ = klv::appserver::Database::fromAddress(server->database());
        holder_ = db_->open();
        holder_->begin(true);
        if (GetParam() == Backend::PostgreSql)
            (void)holder_->query(
                "SELECT NRORCAEVENTO FROM ENDECLIEORCA WHERE CDFILIAL = ? AND NRORCAEVENTO = ? FOR UPDATE",
                {std::string(budgetWithAddress[0]), std::string(budgetWithAddress[1])});
        auto [address, inter] = endeClie(budgetWithAddress);
        Row after = address.rows.at(0);
        set(after, A, "DSENDECLIORE", "Rua das Acácias, 40");
        const json::array params{changes(A, {updateOf(address.rows.at(0), after)}), nullptr};
        stuck_.resize(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i)
            waiting_.emplace_back(
                [this, params, i] { stuck_[static_cast<std::size_t>(i)] = call("SetCliente", params); });
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the workers take them
    }

    void release()
    {
        if (holder_)
            holder_->rollback();
    }

    std::vector<klv::data::rpc::Reply> joinStuck()
    {
        for (auto& t : waiting_)
            t.join();
        waiting_.clear();
        return stuck_;
    }

    bool interlocutorStored(const char* const (&budget)[3], const char* code)
    {
        auto [address, inter] = endeClie(budget);
        for (const Row& r : inter.rows)
            if (get(r, I, "CDINTECLIEOREV") == Value(code))
                return true;
        return false;
    }

    void TearDown() override
    {
        release();
        for (auto& t : waiting_)
            t.join();
    }

    std::unique_ptr<klv::appserver::Database> db_;
    std::unique_ptr<klv::appserver::Connection> holder_;
    std::vector<std::thread> waiting_;
    std::vector<klv::data::rpc::Reply> stuck_;
};
KLV_SERVER_TEST_SUITE(PressureTest);

TEST_P(PressureTest, WithEveryWorkerHeldHealthAndOtherCallsAreAnsweredAndAQueuedCallIsRefusedUntouched)
{
    holdEveryWorker(2);

    // Readiness has a connection of its own.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(healthWithinASecond(port()), 200) << "health " << i;
    // A call queued behind the stuck ones is answered busy once its queue allowance is over,
    // without touching the database: its change is never applied.
    auto sent = Clock::now();
    const std::string queued =
        exchange(port(), post(rpcText("SetCliente", newInterlocutor(budgetWithTwenty, "91"))), std::chrono::seconds(1));
    const double queuedMs = msSince(sent);
    EXPECT_EQ(queued.rfind("HTTP/1.1 200", 0), 0u) << queued;
    EXPECT_NE(queued.find("-32000"), std::string::npos) << queued;
    EXPECT_NE(queued.find("ocupado"), std::string::npos) << queued;
    EXPECT_NE(queued.find("nada foi gravado"), std::string::npos) << queued;
    sent = Clock::now();
    const std::string read =
        exchange(port(), post(rpcText("GetEndeClie", keys(budgetWithTwenty))), std::chrono::seconds(1));
    const double readMs = msSince(sent);
    EXPECT_EQ(read.rfind("HTTP/1.1 200", 0), 0u) << read;
    std::cout << "[ figure ] every worker held: /health 200, a queued SetCliente answered -32000 in " << queuedMs
              << " ms, an unrelated GetEndeClie answered in " << readMs << " ms (queue allowance 400 ms)\n";

    // The stuck calls end at their lock timeout, inside their deadline.
    for (const auto& r : joinStuck()) {
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, -32000);
    }
    release();
    EXPECT_FALSE(interlocutorStored(budgetWithTwenty, "91"));
    // The same call sent again once the workers are free is applied.
    const auto again = call("SetCliente", newInterlocutor(budgetWithTwenty, "91"));
    ASSERT_TRUE(again.ok) << again.error.message;
    EXPECT_TRUE(interlocutorStored(budgetWithTwenty, "91"));
    // A lock timeout is one entry of the log, one line (PostgreSQL's CONTEXT joined to it).
    const std::string log = server->log();
    EXPECT_EQ(log.find("\nCONTEXT"), std::string::npos) << log;
    EXPECT_GE(count(log, "200 error -32000"), 3u) << log;
}

TEST_P(PressureTest, WithEveryWorkerHeldACallWithNothingToStoreIsStillAnsweredWithItsArgumentsChecked)
{
    holdEveryWorker(2);
    // Nothing to read or store: answered without waiting for a worker, not refused busy.
    const auto sent = Clock::now();
    const auto nothing = call("SetCliente", json::array{nullptr, nullptr});
    const double nothingMs = msSince(sent);
    ASSERT_TRUE(nothing.ok) << nothing.error.message;
    EXPECT_EQ(nothing.value,
              json::value(json::object{{"inserted", 0}, {"updated", 0}, {"deleted", 0}, {"unchanged", 0}}));
    EXPECT_EQ(nothing.params, (json::array{nullptr, nullptr}));
    // Its arguments are checked as on a worker.
    const auto blank = call("SetCliente", json::array{nullptr, nullptr, "0001", "", "01"});
    ASSERT_FALSE(blank.ok);
    EXPECT_EQ(blank.error.code, -32602) << blank.error.message;
    const auto many = call("SetCliente", json::array{nullptr, nullptr, nullptr});
    ASSERT_FALSE(many.ok);
    EXPECT_EQ(many.error.code, -32602) << many.error.message;
    std::cout << "[ figure ] every worker held: SetCliente(null, null) answered in " << nothingMs
              << " ms (queue allowance 400 ms)\n";
    for (const auto& r : joinStuck())
        EXPECT_FALSE(r.ok);
    release();
}

TEST_P(PressureTest, ACallItsClientGaveUpOnBeforeItStartedIsNotApplied)
{
    server = AppServerProcess::start(
        GetParam(), {true, 2, {"--db-connections", "2", "--lock-timeout-ms", "1500", "--queue-allowance-ms", "5000"}});
    holdEveryWorker(2);
    const auto sent = Clock::now();
    const int fd = connectTo(port(), std::chrono::seconds(5));
    sendAll(fd, post(rpcText("SetCliente", newInterlocutor(budgetWithTwenty, "92")), ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fd);  // the client gives up while the call waits for a worker
    const double closedMs = msSince(sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release();  // the workers go on, then come to the abandoned call
    joinStuck();
    ASSERT_TRUE(logShows(*server, "abandonada", std::chrono::seconds(5))) << server->log();
    const double droppedMs = msSince(sent);
    EXPECT_FALSE(interlocutorStored(budgetWithTwenty, "92"));
    std::cout << "[ figure ] client closed at " << closedMs << " ms; the call dropped at " << droppedMs
              << " ms, not applied\n";
    // Sending it again is safe and applies it once.
    ASSERT_TRUE(call("SetCliente", newInterlocutor(budgetWithTwenty, "92")).ok);
    EXPECT_TRUE(interlocutorStored(budgetWithTwenty, "92"));
}

//------------------------------------------------------------------------------
// A stop under load: every call stored was answered, every call answered success is stored.

class DrainTest : public ServerTest {};
KLV_SERVER_TEST_SUITE(DrainTest);

TEST_P(DrainTest, StoppedUnderLoadEveryStoredCallIsAnsweredAndEveryAnsweredOneStored)
{
    constexpr int rounds = 3;
    constexpr int clients = 6;
    std::map<std::string, Outcome> calls;
    int answeredWhileStopping = 0;
    for (int round = 0; round < rounds; ++round) {
        SubmittingClients load(port(), clients, [round](int c, int i) {
            char number[16];
            std::snprintf(number, sizeof number, "8%01d%01d%07d", round, c, i);
            return std::string(number);
        });
        load.awaitAnswered(20);
        const int answeredBefore = load.answered();
        ASSERT_EQ(kill(server->pid(), SIGTERM), 0);
        EXPECT_EQ(server->awaitExit(std::chrono::seconds(20)), 0) << server->log();
        const auto& sent = load.join();
        answeredWhileStopping += load.answered() - answeredBefore;
        calls.insert(sent.begin(), sent.end());
        server->restart();
    }
    EXPECT_NE(server->log().find("encerrando: terminando as chamadas"), std::string::npos) << server->log();

    std::map<std::string, long> interlocutors;
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM INTECLIEOREV WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        interlocutors[*r[0]] = std::stol(*r[1]);
    int succeeded = 0, lost = 0, unanswered = 0, storedUnanswered = 0;
    for (const auto& [number, outcome] : calls) {
        const long stored = interlocutors.count(number) ? interlocutors[number] : 0;
        if (outcome == Outcome::Succeeded) {
            ++succeeded;
            lost += stored != interlocutorsPerCall;
            EXPECT_EQ(stored, interlocutorsPerCall) << number << " answered success but not stored whole";
        } else {
            unanswered += outcome == Outcome::Sent;
            storedUnanswered += stored != 0;
            EXPECT_EQ(stored, 0) << number << " stored without a success answer";
        }
    }
    EXPECT_GT(succeeded, 0);
    std::cout << "[ figure ] " << rounds << " stops under load: " << succeeded << " calls answered success, " << lost
              << " of them not stored; " << answeredWhileStopping << " answered while stopping; " << unanswered
              << " without an answer, " << storedUnanswered << " of all unanswered or refused stored\n";
}

//------------------------------------------------------------------------------
// Limits are the same on both databases: these run once.

class ConnectionLimitTest : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Sqlite, ConnectionLimitTest, ::testing::Values(Backend::Sqlite),
                         klv::servertest::backendParamName);

TEST_P(ConnectionLimitTest, BodyHogsAndIdleConnectionsUpToTheLimitLeaveANormalClientServed)
{
    // The connection limit (512) reached by idle keep-alive connections.
    std::vector<int> idle;
    for (int i = 0; i < 512; ++i) {
        idle.push_back(connectTo(port(), std::chrono::seconds(5)));
        sendAll(idle.back(), "GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
        char buf[512];
        ASSERT_GT(recv(idle.back(), buf, sizeof buf, 0), 0) << "connection " << i;
    }
    // Two clients of another address announce 16 MiB bodies and never send them.
    std::vector<int> hogs;
    const auto hogsFrom = Clock::now();
    for (int i = 0; i < 2; ++i) {
        hogs.push_back(connectTo(port(), std::chrono::seconds(15), "127.0.0.2"));
        sendAll(hogs.back(), "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 16777216\r\n\r\n{");
    }
    // A normal client: 70 calls, each on a connection of its own.
    int served = 0;
    for (int i = 0; i < 70; ++i) {
        const auto r =
            klv::testsupport::httpRequest(port(), "POST", rpcPath, rpcText("GetEndeClie", keys(budgetWithAddress)));
        served += r.status == 200 && r.body.find("\"result\"") != std::string::npos;
    }
    EXPECT_EQ(served, 70);
    // The hogs are closed once their bodies fall behind the minimum rate.
    for (int fd : hogs) {
        char buf[512];
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << "a hog still open";
        close(fd);
    }
    const double hogsMs = msSince(hogsFrom);
    int idleClosed = 0;
    for (int fd : idle) {
        char buf[16];
        idleClosed += recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0;
        close(fd);
    }
    EXPECT_GE(idleClosed, 1);
    std::cout << "[ figure ] 512 idle connections and 2 body hogs: " << served << " of 70 calls served; " << idleClosed
              << " idle connections closed to make room; hogs closed after " << hogsMs << " ms\n";
}

TEST_P(ConnectionLimitTest, OneAddressHoldsNoMoreThanItsShareOfTheBodiesInFlight)
{
    server = AppServerProcess::start(Backend::Sqlite, {true, 2, {"--body-bytes-per-client", "4194304"}});
    const std::string head = "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n";
    const std::string threeMiB(3 * 1024 * 1024, ' ');
    std::vector<int> greedy;
    for (int i = 0; i < 2; ++i) {
        greedy.push_back(connectTo(port(), std::chrono::seconds(5), "127.0.0.3"));
        sendAll(greedy.back(), head + threeMiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server has read it
    }
    char buf[512];
    const ssize_t n = recv(greedy[1], buf, sizeof buf, 0);
    EXPECT_GT(n, 12);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))).substr(0, 12), "HTTP/1.1 503")
        << "the second body of the address goes over its share";
    // Another address is served meanwhile, a body of its own included.
    const auto r = call("SetCliente", newInterlocutor(budgetWithTwenty, "93"));
    EXPECT_TRUE(r.ok) << r.error.message;
    for (int fd : greedy)
        close(fd);
}

TEST_P(ConnectionLimitTest, BehindATrustedProxyEachDesktopHasItsOwnShare)
{
    server = AppServerProcess::start(
        Backend::Sqlite, {true, 2, {"--body-bytes-per-client", "4194304", "--trusted-proxies", "127.0.0.1"}});
    const std::string threeMiB(3 * 1024 * 1024, ' ');
    auto bodyFrom = [&](const char* desktop) {
        const int fd = connectTo(port(), std::chrono::milliseconds(500));
        sendAll(fd, "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + desktop +
                        "\r\nContent-Length: 8388608\r\n\r\n" + threeMiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server has read it
        return fd;
    };
    auto refused = [](int fd) {
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 12 && std::string(buf, 12) == "HTTP/1.1 503";
    };
    // Two desktops behind the same proxy: each body within its own share.
    const int first = bodyFrom("10.0.0.1");
    const int second = bodyFrom("10.0.0.2");
    EXPECT_FALSE(refused(second));
    // A second body of the first desktop goes over its share.
    const int third = bodyFrom("10.0.0.1");
    EXPECT_TRUE(refused(third));
    for (int fd : {first, second, third})
        close(fd);
}

TEST_P(ConnectionLimitTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTimeout)
{
    server = AppServerProcess::start(Backend::Sqlite, {true, 2, {"--idle-timeout-s", "1"}});
    const int fd = connectTo(port(), std::chrono::seconds(5));
    sendAll(fd, "GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[512];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
    const auto from = Clock::now();
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0) << "closed by the server, not by the 5 s wait";
    std::cout << "[ figure ] idle keep-alive connection closed after " << msSince(from) << " ms (idle timeout 1 s)\n";
    close(fd);
}

//------------------------------------------------------------------------------
// A database disk that fills up: a small file system of the test's own, where it may mount one.

class SmallDisk {
public:
    SmallDisk(const std::string& at, const std::string& size) : at_(at)
    {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] bool mounted() const { return mounted_; }

    // Writes a file until the disk has no room left.
    void fill()
    {
        const int fd = ::open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string chunk(16 * 1024, 'x');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {}
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(at_ + "/filler"); }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST(ServerDisk, HealthIs503WhileWritesFailForLackOfSpaceAnd200OnceOneSucceeds)
{
    klv::testsupport::TempDir dir;
    SmallDisk disk(dir.path(), "4m");
    if (!disk.mounted())
        GTEST_SKIP() << "não foi possível montar um tmpfs pequeno aqui (precisa de root com CAP_SYS_ADMIN)";
    auto server = AppServerProcess::startOn("sqlite:" + dir.path() + "/klv.db");
    ASSERT_EQ(klv::testsupport::httpRequest(server->port(), "GET", "/health").status, 200);

    disk.fill();
    // The log of the database may still hold a few calls; the first that needs the disk is refused.
    klv::data::rpc::Reply refused;
    std::string number;
    bool stored = true;
    for (int i = 0; i < 200 && stored; ++i) {
        number = "60" + std::to_string(10000000 + i);
        refused = klv::testsupport::rpcCall(server->port(), "SetCliente", submission(number));
        stored = refused.ok;
    }
    ASSERT_FALSE(stored) << "every call was stored on a full disk";
    EXPECT_EQ(refused.error.code, -32000);
    EXPECT_NE(refused.error.message.find("disco"), std::string::npos) << refused.error.message;
    const auto full = klv::testsupport::httpRequest(server->port(), "GET", "/health");
    EXPECT_EQ(full.status, 503) << server->log();
    EXPECT_NE(full.body.find("espaço"), std::string::npos) << full.body;

    disk.makeRoom();
    // The next look at readiness writes, finds room, and says so.
    EXPECT_EQ(klv::testsupport::httpRequest(server->port(), "GET", "/health").status, 200);
    const auto again = klv::testsupport::rpcCall(server->port(), "SetCliente", submission(number));
    ASSERT_TRUE(again.ok) << again.error.message;
    std::cout << "[ figure ] full disk: call refused -32000, /health " << full.status << "; room again: /health 200, "
              << "the call sent again stored\n";
}

}  // namespace
}  // namespace klv::servertest
