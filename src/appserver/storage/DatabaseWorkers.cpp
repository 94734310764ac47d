#include "storage/DatabaseWorkers.h"

namespace klv::appserver {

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
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DatabaseWorkers::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace klv::appserver
