#pragma once
// Writes that share one transaction and one disk sync. SQLite syncs the disk once per commit
// (synchronous=FULL) and lets one writer in at a time, so writing calls that each commit on their
// own queue behind one sync each. Here the calls that are waiting are applied by one of them in
// one transaction: a refusal or error undoes only that call's changes, as if it had run alone
// after the ones before it (the batch runs first as a whole; when a call of it fails, it runs
// again with each call inside its own savepoint). Every call returns only once
// the shared transaction has committed; when the commit itself fails, no call of it is applied
// and each gets that failure.
//
// A call waiting while another holds the write lock for it holds no connection: on a database
// worker it steps aside (DatabaseWorkers::aside), so the queue goes on meanwhile and the next
// group takes every call that came, not only as many as there are workers. A call that comes
// while a group is being applied joins it, up to a bound, before it commits. A call waiting for a
// write lock nobody has yet keeps its worker: calls held up by another program's lock still hold
// the workers, and the ones queued behind them are refused at their queue allowance as before.

#include "storage/Database.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace klv::appserver {

class DatabaseWorkers;

class GroupCommit {
public:
    explicit GroupCommit(ConnectionPool& pool) : pool_(pool) {}

    using Work = std::function<void(Connection&)>;
    // Runs `work` on a connection inside a write transaction shared with the calls waiting
    // meanwhile; returns once that transaction is durable. Throws what `work` threw (only its
    // own changes undone), or the failure that undid the whole transaction.
    void run(Work work);
    // How many calls wait for a transaction to take them (tests wait on it).
    [[nodiscard]] std::size_t waitingCalls();

private:
    struct Entry {
        Work work;
        DatabaseWorkers* workers;  // the thread's, or none
        std::exception_ptr error;
        bool done = false;
        bool aside = false;  // counted aside on `workers`, under mutex_
    };
    // The calls of one transaction: those waiting when it began and those that came while it
    // was applied (joinLater), no more than this.
    static constexpr std::size_t mostCallsPerBatch = 256;
    // Applies `batch` and the calls that join it meanwhile (added to `batch`).
    void apply(std::vector<Entry*>& batch, const Entry* leader) noexcept;
    // Moves the calls waiting now into `batch` and `later`; false when none may join.
    bool joinLater(std::vector<Entry*>& batch, std::vector<Entry*>& later);
    // The write transaction is open: every call waiting for it steps aside.
    void writingStarted(const Entry* leader);
    // Every call of `batch` in order, without savepoints; false when one of them threw.
    static bool applyTogether(const std::vector<Entry*>& batch, Connection& c);
    // Under mutex_.
    void stepAsideLocked(const std::vector<Entry*>& entries, const Entry* leader);

    ConnectionPool& pool_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Entry*> waiting_;
    std::vector<Entry*> batch_;  // the calls the leader applies, under mutex_
    bool leading_ = false;
    bool writing_ = false;  // the leader holds the write transaction
};

}  // namespace klv::appserver
