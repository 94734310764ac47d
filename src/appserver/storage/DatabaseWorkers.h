#pragma once
// The threads that do the database work of requests, one per pooled connection, so the I/O
// threads only accept, read, write and time out: a call waiting on a lock holds one worker and
// its connection, never a connection of another client. The number of connections is a setting.
//
// Every call has one deadline from the moment it is handed over: the queue allowance plus the
// lock timeout. A call that has not reached a worker within its queue allowance could no longer
// have its whole lock wait before that deadline: it is refused at once (its `expire`, run by the
// queue's own watcher even while every worker is held) and never touches the database. A call
// that starts runs under its deadline (CallDeadline).

#include "storage/Database.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace klv::appserver {

class DatabaseWorkers {
public:
    DatabaseWorkers(Database& db, const DatabaseSettings& settings);
    ~DatabaseWorkers();  // stop()
    // Runs what is queued, then ends the threads; idempotent.
    void stop();
    DatabaseWorkers(const DatabaseWorkers&) = delete;
    DatabaseWorkers& operator=(const DatabaseWorkers&) = delete;

    // As many connections as workers: a worker's lease never waits for another's.
    [[nodiscard]] ConnectionPool& pool() { return pool_; }
    // Runs `job` on a worker, in arrival order, under its deadline; or `expire` instead, on the
    // queue's watcher, when no worker took it within the queue allowance. Neither may throw,
    // and `expire` must not wait.
    void post(std::function<void()> job, std::function<void()> expire = {});

    // The workers whose thread this is, or none (a thread of something else).
    [[nodiscard]] static DatabaseWorkers* current();
    // `n` running jobs now wait for the work of others without holding a connection (calls
    // whose writes a call of the same group commit applies while it holds the write lock):
    // other threads take queued jobs meanwhile, so those calls do not keep the queue waiting
    // and the next group can grow past the number of workers. `back` when they go on.
    void aside(std::size_t n);
    void back(std::size_t n);

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> expire;
        SteadyClock::time_point startBy;
        SteadyClock::time_point deadline;
    };
    void work();
    void watchQueue();
    // The next job that may still start, or none; the ones whose queue allowance is over go to
    // `late`. Under mutex_.
    std::optional<Job> takeLocked(std::vector<Job>& late);
    std::optional<Job> take();
    static void refuse(std::vector<Job>& late);
    // Under mutex_: a thread more takes jobs (a parked one, else a new one) while fewer than
    // `target_` do.
    void fillPlacesLocked();
    // A thread beyond `target_` parks until a place is free again; false when stopping.
    bool parkIfSurplus();

    ConnectionPool pool_;
    std::chrono::milliseconds queueAllowance_;
    std::chrono::milliseconds lockTimeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable watch_;
    std::deque<Job> queue_;
    std::atomic<std::size_t> queued_{0};
    std::size_t sleeping_ = 0;  // under mutex_
    std::atomic<int> spinning_{0};
    std::atomic<bool> stopping_{false};
    // Threads: `target_` take jobs; `aside_` wait for others' work; `parked_` wait for a place.
    std::size_t target_;
    std::size_t aside_ = 0;                   // under mutex_
    std::size_t parked_ = 0;                  // under mutex_
    std::size_t unparked_ = 0;                // places handed to parked threads not yet taken, under mutex_
    std::atomic<std::ptrdiff_t> surplus_{0};  // threads taking jobs beyond target_
    std::condition_variable placeFree_;
    std::vector<std::thread> threads_;  // grows under mutex_ until stopping
    std::thread watcher_;
};

}  // namespace klv::appserver
