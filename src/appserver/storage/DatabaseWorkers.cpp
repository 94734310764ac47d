#include "storage/DatabaseWorkers.h"

namespace klv::appserver {
namespace {

// Rounds of giving the processor away while looking for the next job (a few hundred µs), and
// how many workers look at once.
constexpr int spinRounds = 200;
constexpr int maxSpinning = 2;

}  // namespace

DatabaseWorkers::DatabaseWorkers(Database& db, std::size_t connections) : pool_(db, connections ? connections : 1)
{
    for (std::size_t i = 0; i < (connections ? connections : 1); ++i)
        threads_.emplace_back([this] { work(); });
}

DatabaseWorkers::~DatabaseWorkers()
{
    stop();
}

void DatabaseWorkers::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

void DatabaseWorkers::post(std::function<void()> job)
{
    bool sleeper;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ++queued_;
        sleeper = sleeping_ > 0;
    }
    // A worker looking for work takes it; only otherwise is a sleeping one woken.
    if (sleeper && spinning_.load() == 0)
        wake_.notify_one();
}

std::function<void()> DatabaseWorkers::take()
{
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return {};
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    --queued_;
    return job;
}

// Under load the next request comes within microseconds. A worker out of work first looks for
// more a little while (at most two do), yielding the processor meanwhile, before it sleeps:
// that saves most requests the wake-up of a sleeping thread, which on these machines cost a
// few hundred µs and, at 64 connections, more than the rest of the hand-over (measured with
// bench_server: SetCliente(null, null) at 64 connections 18,000/s with sleeping workers,
// 42,000/s with yielding ones).
void DatabaseWorkers::work()
{
    for (;;) {
        std::function<void()> job = take();
        if (!job) {
            if (spinning_.fetch_add(1) < maxSpinning)
                for (int i = 0; i < spinRounds && queued_.load(std::memory_order_relaxed) == 0 && !stopping_; ++i)
                    std::this_thread::yield();
            spinning_.fetch_sub(1);
            job = take();
        }
        if (!job) {
            std::unique_lock lock(mutex_);
            ++sleeping_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --sleeping_;
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            --queued_;
        }
        // More is waiting and nobody is looking: wake a sleeper for it.
        if (queued_.load() > 0 && spinning_.load() == 0)
            wake_.notify_one();
        job();
    }
}

}  // namespace klv::appserver
