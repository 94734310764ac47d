/*
 * Answers readiness requests from one thread that owns its database connection. check() queues a
 * callback and wakes the thread; watch() takes the whole queue, looks once and gives that state to
 * each callback taken. The mutex guards the queue and the stop flag, not the connection.
 */
#include "Readiness.h"

#include "storage/Schema.h"

#include <future>

namespace klv::appserver {

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
Readiness::Readiness(Database& db) : db_(db), thread_([this] { watch(); })
{
}

Readiness::~Readiness()
{
    stop();
}

void Readiness::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    asked_.notify_all();
    if (thread_.joinable())
        thread_.join();
    waiting_.clear();
}

void Readiness::check(Done done)
{
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(done));
    }
    asked_.notify_one();
}

Readiness::State Readiness::checkNow()
{
    // Must not be called on the readiness thread, which would wait for itself.
    std::promise<State> p;
    check([&p](const State& s) { p.set_value(s); });
    return p.get_future().get();
}

void Readiness::watch()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        std::vector<Done> answered;
        // Callbacks queued after this swap wait for the next look. The lock is released meanwhile,
        // so check() does not wait on the database.
        answered.swap(waiting_);
        lock.unlock();
        const State s = look();
        for (const Done& d : answered)
            d(s);
        lock.lock();
    }
}

// A cheap read of the schema's version: the database answers, and holds this server's tables.
Readiness::State Readiness::look()
{
    State s;
    try {
        if (connection_ && !connection_->alive())
            connection_.reset();
        if (!connection_)
            connection_ = db_.open();
        const auto rows = connection_->query("SELECT MAX(VERSION) FROM KLV_SCHEMA_VERSION");
        // MAX over an empty table is null, taken as version 0.
        const int v = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
        if (v < schema::currentVersion) {
            s.reason = "o banco está na versão " + std::to_string(v) + " do esquema; rode 'klv-appserver migrate'";
            s.outcome = "banco sem o esquema";
            return s;
        }
        if (db_.writeSpace().shortage()) {
            db_.tryWrite(*connection_);
            db_.writeSpace().written();
        }
        s.ready = true;
        s.outcome = "ok";
    } catch (const StorageError& e) {
        if (e.kind() == StorageError::Kind::NoSpace || db_.writeSpace().shortage()) {
            s.reason = "sem espaço em disco para gravar no banco de dados: " + e.detail();
            s.outcome = "banco sem espaço em disco";
        } else {
            s.reason = "o banco de dados não responde: " + e.detail();
            s.outcome = "banco indisponível";
        }
        s.detail = e.detail();
        // A connection that is still usable is kept; otherwise the next look opens a new one.
        if (connection_ && !connection_->usable())
            connection_.reset();
    }
    return s;
}

}  // namespace klv::appserver
