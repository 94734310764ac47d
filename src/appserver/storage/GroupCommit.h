#pragma once
// Writes that share one transaction and one disk sync. SQLite syncs the disk once per commit
// (synchronous=FULL) and lets one writer in at a time, so writing calls that each commit on their
// own queue behind one sync each. Here the calls that are waiting are applied by one of them in
// one transaction: each call inside its own savepoint, so a refusal or error undoes only that
// call's changes, as if it had run alone after the ones before it. Every call returns only once
// the shared transaction has committed; when the commit itself fails, no call of it is applied
// and each gets that failure.

#include "storage/Database.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace klv::appserver {

class GroupCommit {
public:
    explicit GroupCommit(ConnectionPool& pool) : pool_(pool) {}

    using Work = std::function<void(Connection&)>;
    // Runs `work` on a connection inside a write transaction shared with the calls waiting
    // meanwhile; returns once that transaction is durable. Throws what `work` threw (only its
    // own changes undone), or the failure that undid the whole transaction.
    void run(Work work);

private:
    struct Entry {
        Work work;
        std::exception_ptr error;
        bool done = false;
    };
    void apply(const std::vector<Entry*>& batch) noexcept;

    ConnectionPool& pool_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Entry*> waiting_;
    bool leading_ = false;
};

}  // namespace klv::appserver
