// The group commit on its own, on a fresh SQLite file: calls that come while a transaction is
// being applied for others join it before it commits, and a refused one among them still
// leaves every other call stored and itself not.

#include "storage/GroupCommit.h"
#include "support/AppServerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace klv::servertest {
namespace {

using klv::appserver::Connection;
using klv::appserver::ConnectionPool;
using klv::appserver::Database;
using klv::appserver::DatabaseSettings;
using klv::appserver::GroupCommit;

// A fresh database file with one table T of keys K.
std::unique_ptr<Database> freshTable(const klv::testsupport::TempDir& dir)
{
    DatabaseSettings settings;
    settings.create = true;
    auto db = Database::fromAddress("sqlite:" + dir.path() + "/group.db", settings);
    db->open()->executeScript("CREATE TABLE T (K VARCHAR(10) PRIMARY KEY)");
    return db;
}

// The keys stored in T, in order.
std::vector<std::string> storedKeys(Database& db)
{
    std::vector<std::string> keys;
    for (const auto& row : db.open()->query("SELECT K FROM T ORDER BY K"))
        keys.push_back(row[0].value_or("(null)"));
    return keys;
}

TEST(GroupCommit, CallsThatComeWhileATransactionIsAppliedJoinItAndARefusedOneUndoesOnlyItself)
{
    klv::testsupport::TempDir dir;
    const auto db = freshTable(dir);
    ConnectionPool pool(*db, 2);
    GroupCommit commits(pool);

    // The first call holds its transaction open until three more wait for theirs.
    std::atomic<int> firstRuns{0};
    std::atomic<bool> firstStarted{false};
    std::thread first([&] {
        commits.run([&](Connection& c) {
            c.execute("INSERT INTO T (K) VALUES ('first')");
            if (firstRuns++ > 0)
                return;
            firstStarted = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (commits.waitingCalls() < 3 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        });
    });
    while (!firstStarted)
        std::this_thread::yield();

    std::atomic<int> refusals{0};
    std::vector<std::thread> later;
    for (const std::string key : {"second", "refused", "third"})
        later.emplace_back([&, key] {
            try {
                commits.run([&](Connection& c) {
                    c.execute("INSERT INTO T (K) VALUES (?)", {key});
                    if (key == "refused")
                        throw std::runtime_error("recusada");
                });
            } catch (const std::runtime_error&) {
                ++refusals;
            }
        });
    first.join();
    for (auto& t : later)
        t.join();

    EXPECT_EQ(commits.waitingCalls(), 0u);
    EXPECT_EQ(refusals.load(), 1);
    // The first call ran twice: with the three in one transaction, then again in its savepoint
    // once the refused one had undone that transaction.
    EXPECT_EQ(firstRuns.load(), 2);
    EXPECT_EQ(storedKeys(*db), (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace klv::servertest
