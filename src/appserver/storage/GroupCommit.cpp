#include "storage/GroupCommit.h"

namespace klv::appserver {

void GroupCommit::run(Work work)
{
    Entry entry{std::move(work), nullptr, false};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&entry);
    while (!entry.done) {
        if (leading_) {
            finished_.wait(lock);
            continue;
        }
        // Nobody is writing: this call applies everything waiting, itself included.
        leading_ = true;
        std::vector<Entry*> batch;
        batch.swap(waiting_);
        lock.unlock();
        apply(batch);
        lock.lock();
        for (Entry* e : batch)
            e->done = true;
        leading_ = false;
        finished_.notify_all();
    }
    if (entry.error)
        std::rethrow_exception(entry.error);
}

void GroupCommit::apply(const std::vector<Entry*>& batch) noexcept
{
    try {
        auto c = pool_.acquire();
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

}  // namespace klv::appserver
