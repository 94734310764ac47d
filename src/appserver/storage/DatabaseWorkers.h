#pragma once
// The threads that do the database work of requests, one per pooled connection, so the I/O
// threads only accept, read, write and time out: a call waiting on a lock holds one worker and
// its connection, never a connection of another client. The number of connections is a setting.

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
    DatabaseWorkers(Database& db, std::size_t connections);
    ~DatabaseWorkers();  // stop()
    // Runs what is queued, then ends the threads; idempotent.
    void stop();
    DatabaseWorkers(const DatabaseWorkers&) = delete;
    DatabaseWorkers& operator=(const DatabaseWorkers&) = delete;

    // As many connections as workers: a worker's lease never waits for another's.
    [[nodiscard]] ConnectionPool& pool() { return pool_; }
    // Runs `job` on a worker, in arrival order. The job must not throw.
    void post(std::function<void()> job);

private:
    void work();
    std::function<void()> take();  // the next job, or none

    ConnectionPool pool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0};
    std::size_t sleeping_ = 0;  // under mutex_
    std::atomic<int> spinning_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace klv::appserver
