#include "storage/GroupCommit.h"

#include "storage/DatabaseWorkers.h"

#include <algorithm>

namespace klv::appserver {

void GroupCommit::run(Work work)
{
    Entry entry{std::move(work), DatabaseWorkers::current(), nullptr};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&entry);
    if (writing_ && entry.workers) {
        entry.aside = true;
        entry.workers->aside(1);
    }
    while (!entry.done) {
        if (leading_) {
            finished_.wait(lock);
            continue;
        }
        // Nobody is writing: this call applies everything waiting, itself included.
        leading_ = true;
        if (entry.aside) {
            entry.aside = false;  // it takes a connection now
            entry.workers->back(1);
        }
        batch_.swap(waiting_);
        std::vector<Entry*> batch = batch_;
        lock.unlock();
        apply(batch, &entry);
        lock.lock();
        for (Entry* e : batch)
            e->done = true;
        batch_.clear();
        leading_ = false;
        writing_ = false;
        finished_.notify_all();
    }
    const bool wasAside = entry.aside;
    lock.unlock();
    if (wasAside)
        entry.workers->back(1);
    if (entry.error)
        std::rethrow_exception(entry.error);
}

std::size_t GroupCommit::waitingCalls()
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void GroupCommit::stepAsideLocked(const std::vector<Entry*>& entries, const Entry* leader)
{
    for (Entry* e : entries)
        if (e != leader && e->workers && !e->aside) {
            e->aside = true;
            e->workers->aside(1);
        }
}

void GroupCommit::apply(std::vector<Entry*>& batch, const Entry* leader) noexcept
{
    try {
        auto c = pool_.acquire();
        {
            Transaction tx(*c, true);
            writingStarted(leader);
            bool applied = applyTogether(batch, *c);
            for (std::vector<Entry*> later; applied && joinLater(batch, later);)
                applied = applyTogether(later, *c);
            if (applied) {
                tx.commit();
                return;
            }
        }  // one call failed: nothing of the batch is kept, and each call runs again in its savepoint
        Transaction tx(*c, true);
        for (Entry* e : batch) {
            c->execute("SAVEPOINT klv_call");
            try {
                e->work(*c);
            } catch (...) {
                e->error = std::current_exception();
                // Undoes this call only. Had the database given up the whole transaction, the
                // savepoint is gone, this throws, and the whole batch fails below.
                c->execute("ROLLBACK TO klv_call");
            }
            c->execute("RELEASE klv_call");
        }
        tx.commit();
    } catch (...) {
        // Nothing of the batch is stored: a call that had succeeded gets this failure instead.
        const std::exception_ptr whole = std::current_exception();
        for (Entry* e : batch)
            if (!e->error)
                e->error = whole;
    }
}

// The calls that came while the batch was being applied go into the same transaction before it
// commits: their callers were answered by the commit before, so they would otherwise wait a
// whole apply and commit for the next one, and every commit would carry about half the calls
// that write at the same time. Bounded, so the first call of a batch waits a bounded time.
bool GroupCommit::joinLater(std::vector<Entry*>& batch, std::vector<Entry*>& later)
{
    later.clear();
    std::lock_guard lock(mutex_);
    if (waiting_.empty() || batch.size() >= mostCallsPerBatch)
        return false;
    const std::size_t n = std::min(waiting_.size(), mostCallsPerBatch - batch.size());
    later.assign(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    // They stepped aside when they came (the write lock was held for them).
    batch.insert(batch.end(), later.begin(), later.end());
    batch_.insert(batch_.end(), later.begin(), later.end());
    return true;
}

void GroupCommit::writingStarted(const Entry* leader)
{
    std::lock_guard lock(mutex_);
    writing_ = true;
    stepAsideLocked(batch_, leader);
    stepAsideLocked(waiting_, leader);
}

// Calls are refused or fail seldom, and a savepoint makes SQLite copy every page a call touches
// before it changes it: the batch first runs without any, and only when a call fails is it all
// undone and run again with one per call. The work of each call reads what it writes on, so
// running it again gives what it would have given in its savepoint.
bool GroupCommit::applyTogether(const std::vector<Entry*>& batch, Connection& c)
{
    try {
        for (Entry* e : batch)
            e->work(c);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace klv::appserver
