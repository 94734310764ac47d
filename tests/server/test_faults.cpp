// The server under faults: a lock held elsewhere, a database gone, descriptors and memory
// running short, requests that bend HTTP, and calls that would move or cut a row. Each ends
// with a clear refusal, nothing applied, and every other client served.

#include "Fixture.h"
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
// Column layouts for building and reading rows by column name: `A` for address rows, `I` for
// interlocutor rows.
const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();

// "VmHWM" (peak) or "VmRSS" of a process, in MiB.
long memoryMiB(int pid, const std::string& field)
{
    // The line looks like "VmRSS:   102400 kB". stol skips the blanks after the colon and stops at
    // the unit, and dividing by 1024 turns KiB into MiB, here 100. The result is -1 if the field
    // is not found.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1)) / 1024;
    return -1;
}

// CPU time a process has used, in clock ticks.
long cpuTicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses, which may itself hold blanks or
    // parentheses. Splitting starts after the last ")" and its blank, so the first word read is
    // field 3, where the loop starts counting; 14 is user time and 15 system time.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return utime + stime;
}

//------------------------------------------------------------------------------

class FaultTest : public ServerTest {
protected:
    // The short lock timeout lets a blocked call be refused within the test, and four database
    // connections leave others free while one of them waits.
    klv::testsupport::AppServerOptions options() override
    {
        klv::testsupport::AppServerOptions o;
        o.extraArgs = {"--lock-timeout-ms", "1500", "--db-connections", "4"};
        return o;
    }

    // Read through the server each time, so comparing two results shows whether a call changed the
    // row. `at(0)` throws, failing the test, if the budget has no address.
    Row storedAddress()
    {
        auto [address, inter] = endeClie(budgetWithAddress);
        return address.rows.at(0);
    }

    // A session on the same database that bypasses the server, to act as another program. The
    // Database is kept in `db_` while the connection is in use.
    std::unique_ptr<klv::appserver::Connection> directConnection()
    {
        db_ = klv::appserver::Database::fromAddress(server->database());
        return db_->open();
    }

    std::unique_ptr<klv::appserver::Database> db_;
};
KLV_SERVER_TEST_SUITE(FaultTest);

TEST_P(FaultTest, ALockHeldElsewhereStallsOnlyTheCallThatNeedsIt)
{
    const Row before = storedAddress();
    Row after = before;
    set(after, A, "DSENDECLIORE", "Rua das Flores, 12");
    // Addresses come first and interlocutors second; null means no changes of that kind. The same
    // value is sent twice below, so the retry is the identical change set.
    const json::array params{changes(A, {updateOf(before, after)}), nullptr};

    // Another program holds the budget's row (PostgreSQL) or the write lock (SQLite).
    auto holder = directConnection();
    // The transaction stays open until the rollback further down, and the lock with it.
    holder->begin(true);
    if (GetParam() == Backend::PostgreSql)
        (void)holder->query("SELECT NRORCAEVENTO FROM ENDECLIEORCA WHERE CDFILIAL = ? AND NRORCAEVENTO = ? FOR UPDATE",
                            {std::string(budgetWithAddress[0]), std::string(budgetWithAddress[1])});
    klv::data::rpc::Reply locked;
    // `locked` is written by this thread and may be read only after the join. Until then the
    // checks are EXPECTs: an ASSERT would return with the thread still joinable, which terminates
    // the program.
    std::thread waiting([&] { locked = call("SetCliente", params); });
    // Time for the call to reach the lock, well inside its 1500 ms timeout, so that the checks
    // below run while it is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Meanwhile every new connection is answered, and so is an unrelated budget.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(healthWithinASecond(port()), 200) << "connection " << i;
    const std::string read =
        exchange(port(), post(rpcText("GetEndeClie", keys(budgetWithTwenty))), std::chrono::seconds(1));
    EXPECT_EQ(read.rfind("HTTP/1.1 200", 0), 0u) << read;
    EXPECT_NE(read.find("\"result\""), std::string::npos) << read;

    // Joined before the holder rolls back, so the call can only have ended by its timeout.
    // Releasing the lock first could let it succeed.
    waiting.join();
    ASSERT_FALSE(locked.ok);
    EXPECT_EQ(locked.error.code, -32000);
    EXPECT_NE(locked.error.message.find("nada foi gravado"), std::string::npos) << locked.error.message;
    holder->rollback();
    EXPECT_EQ(storedAddress(), before);

    // The desktop sends the same change set again once the lock is gone.
    const auto again = call("SetCliente", params);
    ASSERT_TRUE(again.ok) << again.error.message;
    EXPECT_EQ(storedAddress(), after);
}

TEST_P(FaultTest, ReadinessFollowsTheDatabase)
{
    if (GetParam() != Backend::PostgreSql)
        GTEST_SKIP() << "a SQLite file cannot be taken away from an open connection";
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "GET", "/health").status, 200);
    // The database name is what follows the last slash of the address.
    const std::string name = server->database().substr(server->database().rfind('/') + 1);
    auto admin = klv::appserver::Database::fromAddress(std::getenv("KLV_TEST_PG_ADMIN_URL"))->open();
    // New connections are barred before the existing ones are ended; the other way round, the
    // server could reconnect in between. The admin session must be on another database, since
    // PostgreSQL does not let a session bar connections to its own.
    admin->executeScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
    admin->executeScript("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");

    const auto down = klv::testsupport::httpRequest(port(), "GET", "/health");
    EXPECT_EQ(down.status, 503);
    EXPECT_NE(down.body.find("\"reason\""), std::string::npos) << down.body;
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "GET", "/live").status, 200) << "the process itself is alive";
    const auto refused = call("GetEndeClie", keys(budgetWithAddress));
    EXPECT_EQ(refused.error.code, -32000);

    admin->executeScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
    // No waiting here: the first check after the database returns must already succeed, with the
    // server never restarted.
    EXPECT_EQ(klv::testsupport::httpRequest(port(), "GET", "/health").status, 200);
    EXPECT_TRUE(call("GetEndeClie", keys(budgetWithAddress)).ok);
}

TEST_P(FaultTest, ABodyNotEndingInChunkedIsRefusedAndNeverReadAsARequest)
{
    Row smuggled = emptyRow(I);
    set(smuggled, I, "CDFILIAL", budgetWithAddress[0]);
    set(smuggled, I, "NRORCAEVENTO", budgetWithAddress[1]);
    set(smuggled, I, "NRSEQORCAEVE", budgetWithAddress[2]);
    set(smuggled, I, "CDINTECLIEOREV", "77");
    set(smuggled, I, "NMINTECLIEOREV", "Contrabando");
    // A complete, valid request that would add interlocutor 77 to the budget. It follows the
    // refused header in each case, so a server that went on reading after the refusal would carry
    // it out.
    const std::string inner = post(rpcText("SetCliente", {nullptr, changes(I, {insertOf(smuggled)})}), "");
    const std::string head = "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\n";
    // In the third case the two framings agree: the empty chunked body "0\r\n\r\n" is exactly 5
    // bytes, the stated length. It is the presence of both headers that must be refused, not a
    // mismatch.
    const std::pair<const char*, std::string> cases[] = {
        {"gzip", head + "Transfer-Encoding: gzip\r\n\r\n" + inner},
        {"chunked then gzip", head + "Transfer-Encoding: chunked, gzip\r\n\r\n" + inner},
        {"chunked and a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + inner},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string answer = exchange(port(), bytes);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
        // One status line means one answer: the bytes after the header were not taken as a second
        // request. The rows read below confirm that nothing was stored.
        EXPECT_EQ(count(answer, "HTTP/1.1 "), 1u) << answer;
    }
    auto [address, inter] = endeClie(budgetWithAddress);
    for (const Row& r : inter.rows)
        EXPECT_NE(get(r, I, "CDINTECLIEOREV"), Value("77"));
}

TEST_P(FaultTest, HeadIsAnsweredLikeGetWithoutTheBody)
{
    // Three requests sent together on one connection. Only the last asks to close, so the first
    // two answers must leave the connection usable and carry no body, or the offsets below would
    // not land on a status line.
    const std::string answer =
        exchange(port(), "HEAD /health HTTP/1.1\r\nHost: x\r\n\r\nHEAD " + rpcPath +
                             " HTTP/1.1\r\nHost: x\r\n\r\nGET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Three answers, each header block followed at once by the next one.
    const auto first = answer.find("\r\n\r\n");
    // An ASSERT, because the offsets below are computed from this position.
    ASSERT_NE(first, std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Content-Length: 0"), std::string::npos) << "HEAD tells the length GET would send";
    const auto second = answer.find("\r\n\r\n", first + 4);
    // Twelve characters are exactly the version and status, "HTTP/1.1 405". The four skipped
    // before them are the blank line ending the first header block.
    EXPECT_EQ(answer.substr(first + 4, 12), "HTTP/1.1 405") << answer;
    EXPECT_EQ(answer.substr(second + 4, 12), "HTTP/1.1 200") << answer;
    EXPECT_NE(answer.find("\"status\":\"ok\""), std::string::npos) << answer;
}

TEST_P(FaultTest, AnUpdateNeverMovesARowToAnotherBudget)
{
    const Row before = storedAddress();
    Row moved = before;
    set(moved, A, "NRORCAEVENTO", budgetWithoutAddress[1]);
    // The old values match the stored row, so the changed key column is the only ground for
    // refusal. -32602 is JSON-RPC's code for invalid parameters, and the message must name the
    // column.
    const auto r = call("SetCliente", {changes(A, {updateOf(before, moved)}), nullptr});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, -32602);
    EXPECT_NE(r.error.message.find("NRORCAEVENTO"), std::string::npos) << r.error.message;
    EXPECT_EQ(storedAddress(), before);
    // The target budget is checked as well: the row must be neither moved nor copied there.
    EXPECT_TRUE(endeClie(budgetWithoutAddress).first.rows.empty());
}

TEST_P(FaultTest, ANulInAnOldValueIsRefusedBeforeTheDatabaseSeesIt)
{
    const Row before = storedAddress();
    struct Case {
        const char* column;
        std::string text;
    };
    // The explicit lengths keep the NUL, where a plain literal would end at it: 12 covers ten
    // digits, the NUL and the "x". Text cut at the NUL would read as plain "0000012345", and in
    // the second case as the stored value itself, so the update could match a row.
    const Case cases[] = {
        {"NRORCAEVENTO", std::string("0000012345\0x", 12)},
        {"DSENDECLIORE", get(before, A, "DSENDECLIORE").text() + std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        Row old = before;
        set(old, A, c.column, Value(c.text));
        // Copied from the altered old row, so the NUL is on both sides and the only column that
        // changes is another one. The refusal must therefore come from checking the old values.
        Row changed = old;
        set(changed, A, "NMBAIRCLIORE", "Outro bairro");
        const auto r = call("SetCliente", {changes(A, {updateOf(old, changed)}), nullptr});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, -32602);
        EXPECT_NE(r.error.message.find(c.column), std::string::npos) << r.error.message;
        EXPECT_EQ(storedAddress(), before);
    }
}

// Limits are the same on both databases: these run once.
class LimitTest : public FaultTest {};
// LimitTest is a class of its own so that it can have this separate parameter list; it keeps
// FaultTest's options and helpers.
INSTANTIATE_TEST_SUITE_P(Sqlite, LimitTest, ::testing::Values(Backend::Sqlite), klv::servertest::backendParamName);

TEST_P(LimitTest, ShortOfDescriptorsTheServerWaitsQuietlyAndRecovers)
{
    // Lowered on the running server from outside and not raised again, so the recovery at the end
    // happens with the same 64 descriptors.
    const rlimit few{64, 64};
    ASSERT_EQ(prlimit(server->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    std::vector<int> idle;
    // About twice what the server can hold. The kernel completes connections into the listen queue
    // without the server accepting them, so clients can connect even when it has no descriptor
    // left.
    for (int i = 0; i < 120; ++i)
        idle.push_back(connectTo(port(), std::chrono::seconds(5)));
    const long cpuBefore = cpuTicks(server->pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = cpuTicks(server->pid()) - cpuBefore;
    // With the usual 100 ticks a second this allows 50 in 2 s, a quarter of one core. A loop
    // retrying accept without a pause would use close to 200.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU in 2 s while out of descriptors";
    EXPECT_LE(count(server->log(), "aceitar conexão"), 2u) << server->log().substr(0, 2000);
    for (int fd : idle)
        close(fd);
    const std::string answer = exchange(port(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_P(LimitTest, ConnectionsOverTheLimitAreTold503)
{
    // Replaces the fixture's server with one that takes only four connections.
    server = AppServerProcess::start(Backend::Sqlite, {true, 2, {"--max-connections", "4"}});
    std::vector<int> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(connectTo(port(), std::chrono::seconds(5)));
        sendAll(open.back(), "GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
        char buf[512];
        ASSERT_GT(recv(open.back(), buf, sizeof buf, 0), 0);  // accepted and served
        // Busy with a request whose body is still arriving (the server's 100 Continue says it read
        // the header): an idle connection would make room.
        sendAll(open.back(),
                "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n");
        ASSERT_GT(recv(open.back(), buf, sizeof buf, 0), 0);
    }
    const std::string over = exchange(port(), "GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(over.rfind("HTTP/1.1 503", 0), 0u) << over;
    for (int fd : open)
        close(fd);
    std::string answer;
    // A 503 is accepted while the server has yet to notice the closed connections: up to 50 tries,
    // with at least 20 ms before each.
    for (int i = 0; i < 50 && answer.rfind("HTTP/1.1 200", 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server sees the closes
        answer = exchange(port(), "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_P(LimitTest, SlowLargeBodiesBeyondTheBytesInFlightAre503)
{
    // 16 MiB of bodies in flight from one address by default, counted as they arrive: sixteen of
    // these first MiB fit, the others do not.
    constexpr std::size_t size = 15 * 1024 * 1024;
    // Each request announces 15 MiB but sends only its first 1 MiB, so its body stays unfinished
    // and its bytes remain counted.
    const std::string head = "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                             "\r\n\r\n" + std::string(1024 * 1024, ' ');
    std::vector<int> slow;
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(connectTo(port(), std::chrono::milliseconds(300)));
        sendAll(slow.back(), head);
    }
    // All sockets stay open until every answer is read, as closing one would give its bytes back.
    // An accepted request is still waiting for the rest of its body and gets no answer, so its
    // recv brings nothing to count.
    for (int fd : slow) {
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 12 && std::string(buf, 12) == "HTTP/1.1 503")
            ++refused;
    }
    // 50 requests less the 16 whose first MiB fits in 16 MiB leaves 34 to refuse.
    EXPECT_GE(refused, 34);
    EXPECT_LT(memoryMiB(server->pid(), "VmRSS"), 100);
    for (int fd : slow)
        close(fd);
}

TEST_P(LimitTest, LargeBodiesOfTinyValuesCostASmallMultipleOfThemselves)
{
    // Exactly the 16 MiB a body may have.
    std::string body = "[";
    body.reserve(16 * 1024 * 1024);
    // The size starts at 1 and grows by 2, so it stays odd and stops at exactly 16777213. The
    // three characters of "0 ]" then make 16777216, which is 16 MiB; the blank is there for that
    // last byte.
    while (body.size() < 16 * 1024 * 1024 - 3)
        body += "0,";
    body += "0 ]";
    std::vector<std::thread> senders;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock. They are read only after the joins.
    std::vector<std::string> answers(4);
    for (int i = 0; i < 4; ++i)
        senders.emplace_back(
            [&, i] { answers[static_cast<std::size_t>(i)] = exchange(port(), post(body), std::chrono::seconds(30)); });
    for (auto& t : senders)
        t.join();
    // Four such bodies together exceed the 16 MiB allowed in flight, so a 503 is a proper answer.
    // One that gets through is parsed and refused with -32600, JSON-RPC's invalid request.
    for (const std::string& a : answers)
        EXPECT_TRUE(a.rfind("HTTP/1.1 503", 0) == 0 || a.find("-32600") != std::string::npos)
            << a.substr(0, 300) << "|" << server->log().substr(0, 3000);
    // VmHWM is the highest use the process ever reached, so it still shows the burst after it has
    // passed. The four bodies alone are 64 MiB of text.
    EXPECT_LT(memoryMiB(server->pid(), "VmHWM"), 400);
    EXPECT_LT(memoryMiB(server->pid(), "VmRSS"), 120) << "memory goes back after the burst";
    EXPECT_EQ(healthWithinASecond(port()), 200);
}

}  // namespace
}  // namespace klv::servertest
