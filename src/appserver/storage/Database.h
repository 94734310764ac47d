#pragma once
// The storage behind the server objects: one small interface over SQLite and PostgreSQL.
// Statements are written once with `?` placeholders, prepared once per connection and run with
// bound text values only; a value never becomes part of the SQL text.

#include "storage/CallDeadline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace klv::appserver {

// A bound value or a column read back: null or text (date-times travel as "YYYY-MM-DD HH:MM:SS").
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

// A refusal or failure of the database. `message` is for the operator (Portuguese);
// `detail` is the database's own text, for the log and the reply's data.
class StorageError : public std::runtime_error {
public:
    // Busy: a lock or statement time limit, or the call's deadline, ran out; nothing of the call
    // was applied. NoSpace: the database's disk is full; nothing was applied. Lost: the link to
    // the database broke before the call's commit was sent (a restart, a failover): nothing was
    // applied and the call may be run again on another connection.
    enum class Kind { Failure, Constraint, Busy, NoSpace, Lost };
    StorageError(Kind kind, std::string detail);
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

enum class DatabaseKind { Sqlite, PostgreSql };
[[nodiscard]] std::string_view databaseKindName(DatabaseKind kind);

class Connection;

// Commits only when told; otherwise rolls back when it goes out of scope.
class Transaction {
public:
    Transaction(Connection& c, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& c_;
    bool done_ = false;
};

class Connection {
public:
    virtual ~Connection() = default;
    [[nodiscard]] virtual DatabaseKind kind() const = 0;

    // Prepared on first use and kept for the connection's life.
    virtual std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
    // Number of rows changed.
    virtual std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
    // `sql` once for each set of `params`, in order, inside the caller's transaction. PostgreSQL
    // sends them all in one exchange. On a failure `failedAt` (when given) gets the index of the
    // set that failed, and the StorageError is thrown; what the others did is undone with the
    // caller's transaction.
    virtual void executeEach(std::string_view sql, const std::vector<std::vector<SqlValue>>& params,
                             std::size_t* failedAt = nullptr)
    {
        for (std::size_t i = 0; i < params.size(); ++i) {
            try {
                execute(sql, params[i]);
            } catch (const StorageError&) {
                if (failedAt)
                    *failedAt = i;
                throw;
            }
        }
    }
    // Statements without parameters, run once (schema changes).
    virtual void executeScript(std::string_view sql) = 0;

    // Several reads that must see the same moment, in one read transaction.
    struct Read {
        std::string_view sql;
        std::vector<SqlValue> params;
    };
    virtual std::vector<std::vector<SqlRow>> readTogether(const std::vector<Read>& reads)
    {
        Transaction tx(*this, false);
        std::vector<std::vector<SqlRow>> out;
        for (const Read& r : reads)
            out.push_back(query(r.sql, r.params));
        tx.commit();
        return out;
    }

    // The same reads, each row handed to `row` as the database holds it (read: the index in
    // `reads`) instead of being copied out: for replies written straight from the columns.
    class Columns {
    public:
        // Null, or the column's text; valid only during the call to `row`.
        [[nodiscard]] virtual std::optional<std::string_view> operator[](std::size_t column) const = 0;
        // The first values.size() columns at once, each as operator[] gives it.
        virtual void read(std::span<std::optional<std::string_view>> values) const
        {
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = (*this)[i];
        }

    protected:
        ~Columns() = default;
    };
    using RowSink = std::function<void(std::size_t read, const Columns& row)>;
    virtual void readTogether(const std::vector<Read>& reads, const RowSink& row)
    {
        struct Copied final : Columns {
            const SqlRow* r = nullptr;
            std::optional<std::string_view> operator[](std::size_t i) const override
            {
                return (*r)[i] ? std::optional<std::string_view>(*(*r)[i]) : std::nullopt;
            }
        } columns;
        const auto all = readTogether(reads);
        for (std::size_t i = 0; i < all.size(); ++i)
            for (const SqlRow& r : all[i]) {
                columns.r = &r;
                row(i, columns);
            }
    }

    // `write`: the transaction will write; SQLite then takes the write lock at once, so two
    // writers wait for each other instead of failing on the upgrade from reading to writing.
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    [[nodiscard]] virtual bool inTransaction() const = 0;
    // False once the link to the database is lost; the pool then drops the connection.
    [[nodiscard]] virtual bool usable() const = 0;
    // Looks, without waiting, whether the database has closed the link meanwhile (it restarted
    // or stopped): checked before a pooled connection is given to a call.
    [[nodiscard]] virtual bool alive() { return usable(); }
    // The moment the current call must be over by (none: only the settings' limits). A statement
    // still running then is cancelled, a wait for a lock given up.
    virtual void setDeadline(std::optional<SteadyClock::time_point> at) = 0;
};

// Whether writes fail for lack of disk space, as the last write found: readiness says so until
// a write succeeds again.
class WriteSpace {
public:
    void full(const std::string& detail)
    {
        std::lock_guard lock(mutex_);
        detail_ = detail;
        full_ = true;
    }
    void written()
    {
        if (!full_.load(std::memory_order_relaxed))
            return;
        std::lock_guard lock(mutex_);
        full_ = false;
    }
    [[nodiscard]] std::optional<std::string> shortage() const
    {
        if (!full_.load(std::memory_order_relaxed))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        return full_ ? std::optional<std::string>(detail_) : std::nullopt;
    }

private:
    std::atomic<bool> full_{false};
    mutable std::mutex mutex_;
    std::string detail_;
};

// How connections behave. The time limits keep one call waiting on another's lock from
// holding a connection (and its caller) for long: the call is refused and can be sent again.
struct DatabaseSettings {
    // Only `migrate` and `seed-demo` create a missing SQLite file (and its folder); `serve`
    // refuses it, so a mistyped path leaves nothing behind.
    bool create = false;
    // PostgreSQL lock_timeout; SQLite's busy wait for the write lock.
    std::chrono::milliseconds lockTimeout{5000};
    // PostgreSQL statement_timeout.
    std::chrono::milliseconds statementTimeout{15000};
    // How long a call may wait for a free database worker. A call's deadline is this plus the
    // lock timeout from the moment it was read; one that has not started within this is answered
    // busy at once, without touching the database.
    std::chrono::milliseconds queueAllowance{1000};
    // Connections of the server's pool, each with a database worker of its own.
    std::size_t connections = 8;
    // The sessions of `serve`, whose every statement finds its rows by a key: on PostgreSQL they
    // read through the key's index in its order (see PostgresConnection). The administrator's
    // commands keep the planner's whole choice (their filters may combine indexes).
    bool keyedReads = false;
};

// Opens connections of one database.
class Database {
public:
    // `address` is "sqlite:PATH" or "postgresql://..." (also "postgres://...").
    static std::unique_ptr<Database> fromAddress(const std::string& address, const DatabaseSettings& settings = {});

    virtual ~Database() = default;
    [[nodiscard]] virtual DatabaseKind kind() const = 0;
    [[nodiscard]] virtual std::unique_ptr<Connection> open() = 0;
    // The address with any password masked, safe to log.
    [[nodiscard]] virtual std::string displayName() const = 0;
    [[nodiscard]] WriteSpace& writeSpace() const { return *space_; }
    // After writes failed for lack of space: whether there is room again, found by writing
    // (a row that changes nothing, on `c`). Throws the StorageError of a write that still fails.
    virtual void tryWrite(Connection& c);

protected:
    std::shared_ptr<WriteSpace> space_ = std::make_shared<WriteSpace>();
};

// A bounded pool of connections. A lease gives a connection back when it ends, rolling back
// any transaction left open and dropping a connection that lost its link.
class ConnectionPool {
public:
    ConnectionPool(Database& db, std::size_t maxConnections);
    ~ConnectionPool();

    class Lease {
    public:
        Lease(ConnectionPool* pool, std::unique_ptr<Connection> c) : pool_(pool), c_(std::move(c)) {}
        Lease(Lease&& o) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& operator*() const { return *c_; }
        Connection* operator->() const { return c_.get(); }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Connection> c_;
    };

    [[nodiscard]] Lease acquire();
    [[nodiscard]] DatabaseKind kind() const { return db_.kind(); }

private:
    void giveBack(std::unique_ptr<Connection> c);

    Database& db_;
    std::size_t max_;
    std::size_t open_ = 0;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex mutex_;
    std::condition_variable available_;
};

inline Transaction::Transaction(Connection& c, bool write) : c_(c)
{
    c_.begin(write);
}

inline Transaction::~Transaction()
{
    if (!done_)
        c_.rollback();
}

inline void Transaction::commit()
{
    c_.commit();
    done_ = true;
}

// For a one-row "INSERT INTO T (...) VALUES (?, ...)" of `width` values: the same INSERT of 2, 4,
// ... up to 32 rows (at those counts; the others empty), within `mostParameters`; nothing for
// any other statement.
[[nodiscard]] std::vector<std::string> manyRowInsertTexts(std::string_view sql, std::size_t width,
                                                          std::size_t mostParameters);
// How many of the `left` rows still to insert the next of those INSERTs takes: the most rows
// one of `texts` holds, no more than are left (one when there are no texts).
[[nodiscard]] std::size_t nextInsertRows(const std::vector<std::string>& texts, std::size_t left);

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, const DatabaseSettings& settings);
std::unique_ptr<Database> openPostgresDatabase(const std::string& url, const DatabaseSettings& settings);

}  // namespace klv::appserver
