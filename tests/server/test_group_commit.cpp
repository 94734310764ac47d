// The group commit on its own, on a fresh SQLite file: calls that come while a transaction is
// being applied for others join it before it commits, and a refused one among them still
// leaves every other call stored and itself not; a call returns only after the sync of the
// log its transaction was written to, and the next group is applied while that sync runs.

#include "storage/GroupCommit.h"
#include "support/AppServerProcess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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

// SQLite's own files, with the syncs of the write-ahead log held back while `hold` is set: a
// sync waits there, counted, until it is let go.
class HeldLogSyncs {
public:
    HeldLogSyncs()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "klv-held-log-syncs";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &HeldLogSyncs::open;
        self() = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~HeldLogSyncs()
    {
        sqlite3_vfs_unregister(&vfs_);
        self() = nullptr;
    }
    HeldLogSyncs(const HeldLogSyncs&) = delete;
    HeldLogSyncs& operator=(const HeldLogSyncs&) = delete;

    void hold(bool on)
    {
        std::lock_guard lock(mutex_);
        held_ = on;
        changed_.notify_all();
    }
    // How many log syncs wait now.
    int waiting()
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool log;
    };
    static HeldLogSyncs*& self()
    {
        static HeldLogSyncs* current = nullptr;
        return current;
    }
    static sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        HeldLogSyncs& me = *self();
        auto* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->log = (flags & SQLITE_OPEN_WAL) != 0;
        f->base.pMethods = nullptr;
        const int rc = me.real_->xOpen(me.real_, name, f->real, flags, outFlags);
        if (f->real->pMethods) {
            me.methods_ = *f->real->pMethods;
            me.methods_.xClose = [](sqlite3_file* x) { return realOf(x)->pMethods->xClose(realOf(x)); };
            me.methods_.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 at) {
                return realOf(x)->pMethods->xRead(realOf(x), b, n, at);
            };
            me.methods_.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 at) {
                return realOf(x)->pMethods->xWrite(realOf(x), b, n, at);
            };
            me.methods_.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) {
                return realOf(x)->pMethods->xTruncate(realOf(x), n);
            };
            me.methods_.xSync = &HeldLogSyncs::sync;
            me.methods_.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) {
                return realOf(x)->pMethods->xFileSize(realOf(x), n);
            };
            me.methods_.xLock = [](sqlite3_file* x, int l) { return realOf(x)->pMethods->xLock(realOf(x), l); };
            me.methods_.xUnlock = [](sqlite3_file* x, int l) { return realOf(x)->pMethods->xUnlock(realOf(x), l); };
            me.methods_.xCheckReservedLock = [](sqlite3_file* x, int* r) {
                return realOf(x)->pMethods->xCheckReservedLock(realOf(x), r);
            };
            me.methods_.xFileControl = [](sqlite3_file* x, int op, void* arg) {
                return realOf(x)->pMethods->xFileControl(realOf(x), op, arg);
            };
            me.methods_.xSectorSize = [](sqlite3_file* x) { return realOf(x)->pMethods->xSectorSize(realOf(x)); };
            me.methods_.xDeviceCharacteristics = [](sqlite3_file* x) {
                return realOf(x)->pMethods->xDeviceCharacteristics(realOf(x));
            };
            me.methods_.xShmMap = [](sqlite3_file* x, int i, int n, int extend, void volatile** p) {
                return realOf(x)->pMethods->xShmMap(realOf(x), i, n, extend, p);
            };
            me.methods_.xShmLock = [](sqlite3_file* x, int at, int n, int flags) {
                return realOf(x)->pMethods->xShmLock(realOf(x), at, n, flags);
            };
            me.methods_.xShmBarrier = [](sqlite3_file* x) { realOf(x)->pMethods->xShmBarrier(realOf(x)); };
            me.methods_.xShmUnmap = [](sqlite3_file* x, int del) {
                return realOf(x)->pMethods->xShmUnmap(realOf(x), del);
            };
            me.methods_.xFetch = [](sqlite3_file* x, sqlite3_int64 at, int n, void** p) {
                return realOf(x)->pMethods->xFetch(realOf(x), at, n, p);
            };
            me.methods_.xUnfetch = [](sqlite3_file* x, sqlite3_int64 at, void* p) {
                return realOf(x)->pMethods->xUnfetch(realOf(x), at, p);
            };
            f->base.pMethods = &me.methods_;
        }
        return rc;
    }

    static int sync(sqlite3_file* x, int flags)
    {
        HeldLogSyncs& me = *self();
        if (reinterpret_cast<File*>(x)->log) {
            std::unique_lock lock(me.mutex_);
            ++me.waiting_;
            me.changed_.wait(lock, [&] { return !me.held_; });
            --me.waiting_;
        }
        return realOf(x)->pMethods->xSync(realOf(x), flags);
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
};

// Waits for `done` (spinning), at most 30 seconds; whether it came.
template <class Done> bool comes(Done done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(GroupCommit, ACallReturnsOnlyAfterItsLogIsSyncedAndTheNextIsAppliedMeanwhile)
{
    klv::testsupport::TempDir dir;
    HeldLogSyncs syncs;
    {
        const auto db = freshTable(dir);
        ConnectionPool pool(*db, 2);
        GroupCommit commits(pool);

        // The log's first write also syncs its header, inside the commit: that one is not held.
        commits.run([](Connection& c) { c.execute("INSERT INTO T (K) VALUES ('before')"); });
        syncs.hold(true);
        std::atomic<bool> firstReturned{false}, secondApplied{false}, secondReturned{false};
        std::thread first([&] {
            commits.run([&](Connection& c) { c.execute("INSERT INTO T (K) VALUES ('first')"); });
            firstReturned = true;
        });
        const bool firstHeld = comes([&] { return syncs.waiting() == 1; });
        EXPECT_TRUE(firstHeld);
        EXPECT_FALSE(firstReturned.load());

        // While the first call's log waits for the disk, a second call is applied and committed.
        std::thread second([&] {
            commits.run([&](Connection& c) {
                c.execute("INSERT INTO T (K) VALUES ('second')");
                secondApplied = true;
            });
            secondReturned = true;
        });
        const bool appliedMeanwhile = comes([&] { return secondApplied.load(); });
        const bool bothWait = comes([&] { return syncs.waiting() == 2; });
        const bool noneReturned = !firstReturned && !secondReturned;
        syncs.hold(false);
        first.join();
        second.join();
        EXPECT_TRUE(appliedMeanwhile);
        EXPECT_TRUE(bothWait);
        EXPECT_TRUE(noneReturned);

        EXPECT_EQ(storedKeys(*db), (std::vector<std::string>{"before", "first", "second"}));
    }
}

}  // namespace
}  // namespace klv::servertest
