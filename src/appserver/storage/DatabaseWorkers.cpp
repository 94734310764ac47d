#include "storage/DatabaseWorkers.h"

namespace klv::appserver {
namespace {

// Rounds of giving the processor away while looking for the next job (a few hundred µs), and
// how many workers look at once.
constexpr int spinRounds = 200;
constexpr int maxSpinning = 2;
// Threads beyond the workers, for jobs waiting aside: enough for every call of a full group
// commit at the connection limits the bench and the desktop reach, bounded all the same.
constexpr std::size_t mostExtraThreads = 256;

thread_local DatabaseWorkers* currentWorkers = nullptr;

}  // namespace

DatabaseWorkers::DatabaseWorkers(Database& db, const DatabaseSettings& settings)
    : pool_(db, settings.connections ? settings.connections : 1), queueAllowance_(settings.queueAllowance),
      lockTimeout_(settings.lockTimeout), target_(settings.connections ? settings.connections : 1)
{
    for (std::size_t i = 0; i < target_; ++i)
        threads_.emplace_back([this] { work(); });
    watcher_ = std::thread([this] { watchQueue(); });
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
    watch_.notify_all();
    placeFree_.notify_all();
    // No thread is added once stopping_ is set (under mutex_).
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    if (watcher_.joinable())
        watcher_.join();
}

void DatabaseWorkers::post(std::function<void()> job, std::function<void()> expire)
{
    const auto now = SteadyClock::now();
    bool sleeper;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(
            {std::move(job), std::move(expire), now + queueAllowance_, now + queueAllowance_ + lockTimeout_});
        ++queued_;
        sleeper = sleeping_ > 0;
    }
    // A worker looking for work takes it; only otherwise is a sleeping one woken.
    if (sleeper && spinning_.load() == 0)
        wake_.notify_one();
}

std::optional<DatabaseWorkers::Job> DatabaseWorkers::takeLocked(std::vector<Job>& late)
{
    const auto now = SteadyClock::now();
    while (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        --queued_;
        if (job.expire && now >= job.startBy) {
            late.push_back(std::move(job));
            continue;
        }
        return job;
    }
    return std::nullopt;
}

std::optional<DatabaseWorkers::Job> DatabaseWorkers::take()
{
    std::vector<Job> late;
    std::optional<Job> job;
    {
        std::lock_guard lock(mutex_);
        job = takeLocked(late);
    }
    refuse(late);
    return job;
}

DatabaseWorkers* DatabaseWorkers::current()
{
    return currentWorkers;
}

void DatabaseWorkers::aside(std::size_t n)
{
    if (n == 0)
        return;
    std::lock_guard lock(mutex_);
    aside_ += n;
    surplus_ -= static_cast<std::ptrdiff_t>(n);
    fillPlacesLocked();
}

void DatabaseWorkers::back(std::size_t n)
{
    if (n == 0)
        return;
    std::lock_guard lock(mutex_);
    aside_ -= n;
    // A thread too many parks after its job (parkIfSurplus).
    surplus_ += static_cast<std::ptrdiff_t>(n);
}

void DatabaseWorkers::fillPlacesLocked()
{
    while (surplus_.load() < 0 && !stopping_) {
        if (parked_ > unparked_) {
            ++unparked_;
            placeFree_.notify_one();
        } else if (threads_.size() < target_ + mostExtraThreads) {
            threads_.emplace_back([this] { work(); });
        } else {
            return;
        }
        ++surplus_;
    }
}

bool DatabaseWorkers::parkIfSurplus()
{
    if (surplus_.load(std::memory_order_relaxed) <= 0)
        return true;
    std::unique_lock lock(mutex_);
    if (surplus_.load() <= 0)
        return true;
    --surplus_;
    ++parked_;
    placeFree_.wait(lock, [&] { return unparked_ > 0 || stopping_; });
    --parked_;
    if (unparked_ > 0) {
        --unparked_;  // its place was counted when it was handed over
        return true;
    }
    return false;
}

void DatabaseWorkers::refuse(std::vector<Job>& late)
{
    for (Job& j : late)
        j.expire();
    late.clear();
}

// Jobs reach the workers in arrival order, so the front of the queue is always the one whose
// allowance ends first. The watcher looks at it a few times a second (a post does not wake it:
// the hand-over to a worker stays as cheap as it was) and refuses whatever waited too long; a
// job without a refusal waits its turn however long it takes.
void DatabaseWorkers::watchQueue()
{
    const auto tick = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(25),
                                                          queueAllowance_ / 4 + std::chrono::milliseconds(1));
    std::unique_lock lock(mutex_);
    std::vector<Job> late;
    while (!stopping_) {
        watch_.wait_for(lock, tick);
        const auto now = SteadyClock::now();
        while (!queue_.empty() && queue_.front().expire && queue_.front().startBy <= now) {
            late.push_back(std::move(queue_.front()));
            queue_.pop_front();
            --queued_;
        }
        if (late.empty())
            continue;
        lock.unlock();
        refuse(late);
        lock.lock();
    }
}

// Under load the next request comes within microseconds. A worker out of work first looks for
// more a little while (at most two do), yielding the processor meanwhile, before it sleeps:
// that saves most requests the wake-up of a sleeping thread, which on these machines cost a
// few hundred µs and, at 64 connections, more than the rest of the hand-over (measured with
// bench_server: SetCliente(null, null) at 64 connections 18,000/s with sleeping workers,
// 42,000/s with yielding ones).
void DatabaseWorkers::work()
{
    currentWorkers = this;
    for (;;) {
        if (!parkIfSurplus())
            return;
        std::optional<Job> job = take();
        if (!job) {
            if (spinning_.fetch_add(1) < maxSpinning)
                for (int i = 0; i < spinRounds && queued_.load(std::memory_order_relaxed) == 0 && !stopping_; ++i)
                    std::this_thread::yield();
            spinning_.fetch_sub(1);
            job = take();
        }
        if (!job) {
            std::vector<Job> late;
            {
                std::unique_lock lock(mutex_);
                ++sleeping_;
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                --sleeping_;
                if (queue_.empty())
                    return;
                job = takeLocked(late);
            }
            refuse(late);
            if (!job)
                continue;
        }
        // More is waiting and nobody is looking: wake a sleeper for it.
        if (queued_.load() > 0 && spinning_.load() == 0)
            wake_.notify_one();
        const CallDeadline deadline(job->deadline);
        job->run();
    }
}

}  // namespace klv::appserver
