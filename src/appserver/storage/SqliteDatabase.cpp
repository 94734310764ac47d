// SQLite: one file in WAL mode; every connection keeps its prepared statements.

#include "storage/Database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace klv::appserver {
namespace {

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what)
{
    const int primary = rc & 0xFF;
    auto kind = StorageError::Kind::Failure;
    if (primary == SQLITE_CONSTRAINT)
        kind = StorageError::Kind::Constraint;
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT)
        kind = StorageError::Kind::Busy;
    else if (primary == SQLITE_FULL)
        kind = StorageError::Kind::NoSpace;
    std::string detail(what);
    detail += ": ";
    detail += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw StorageError(kind, detail);
}

// The library's process-wide settings, before its first use: no memory statistics (their
// mutex is taken by every allocation of every connection: with one worker per connection it
// is the one lock they all share), and a larger lookaside per connection, so a statement's
// small allocations come from its connection's own slots; and the copies of the pages a
// statement or a savepoint changes are kept in memory up to a few megabytes instead of 64 KiB
// before they go to a temporary file (a group commit's batch that runs again with a savepoint
// per call copies every page each call touches). In a process that used SQLite
// before (a test, say) the settings are refused and the defaults stay: nothing else changes.
void configureLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 512, 256);
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 * 1024 * 1024);
    });
}

// Statements by their text, found without making a string of the text at each call.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::string& path, std::shared_ptr<std::timed_mutex> writers,
                     std::shared_ptr<WriteSpace> space, const DatabaseSettings& settings)
        : writers_(std::move(writers)), space_(std::move(space)), busyWait_(settings.lockTimeout)
    {
        configureLibrary();
        const int rc = sqlite3_open_v2(
            path.c_str(), &db_,
            SQLITE_OPEN_READWRITE | (settings.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string detail = "abrir " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
            sqlite3_close(db_);
            db_ = nullptr;
            throw StorageError(StorageError::Kind::Failure, detail);
        }
        sqlite3_extended_result_codes(db_, 1);
        // Writers of other processes are waited for rather than failed at once, for a while, and
        // never past the call's deadline; nor does a statement run past it.
        sqlite3_busy_handler(db_, &SqliteConnection::busy, this);
        sqlite3_progress_handler(db_, 1000, &SqliteConnection::progress, this);
        // WAL is kept in the file: set where the file is made (migrate, seed-demo), so opening a
        // file to serve writes nothing into it. FULL: a submission the server answered survives
        // a power cut.
        if (settings.create)
            executeScript("PRAGMA journal_mode=WAL;");
        executeScript("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }

    ~SqliteConnection() override
    {
        statements_.clear();
        sqlite3_close(db_);
    }

    DatabaseKind kind() const override { return DatabaseKind::Sqlite; }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        sqlite3_stmt* s = bound(sql, params);
        std::vector<SqlRow> rows;
        const int columns = sqlite3_column_count(s);
        for (;;) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                sqlite3_reset(s);
                fail(db_, rc, "consulta");
            }
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                if (sqlite3_column_type(s, i) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(s);
        return rows;
    }

    using Connection::readTogether;

    void readTogether(const std::vector<Read>& reads, const RowSink& row) override
    {
        struct Stepped final : Columns {
            sqlite3_stmt* s = nullptr;
            std::optional<std::string_view> operator[](std::size_t i) const override
            {
                const int k = static_cast<int>(i);
                // No text is a null column, or memory short while converting a number.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, k));
                if (!text) {
                    if (sqlite3_column_type(s, k) == SQLITE_NULL)
                        return std::nullopt;
                    throw std::bad_alloc();
                }
                return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, k)));
            }
            // Each column's value taken once: its type, text and length are then read from it
            // without the statement's checks a column call makes for each of them.
            void read(std::span<std::optional<std::string_view>> values) const override
            {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    sqlite3_value* v = sqlite3_column_value(s, static_cast<int>(i));
                    if (sqlite3_value_type(v) == SQLITE_NULL) {
                        values[i] = std::nullopt;
                        continue;
                    }
                    // No text is memory short while converting a number.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
                    if (!text)
                        throw std::bad_alloc();
                    values[i] = std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
                }
            }
        } columns;
        Transaction tx(*this, false);
        for (std::size_t i = 0; i < reads.size(); ++i) {
            sqlite3_stmt* s = bound(reads[i].sql, reads[i].params);
            columns.s = s;
            try {
                for (;;) {
                    const int rc = sqlite3_step(s);
                    if (rc == SQLITE_DONE)
                        break;
                    if (rc != SQLITE_ROW)
                        fail(db_, rc, "consulta");
                    row(i, columns);
                }
            } catch (...) {
                sqlite3_reset(s);
                throw;
            }
            sqlite3_reset(s);
        }
        tx.commit();
    }

    std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        return step(bound(sql, params));
    }

    // A one-row INSERT for many rows goes in as INSERTs of 32, 16, ... 1 rows: one statement
    // (its cursors opened and closed once) for many rows. A multi-row INSERT that fails is
    // undone whole by SQLite, so on a refused row its rows go in again one by one, and the one
    // refused fails as it would have alone (and `failedAt` names it).
    void executeEach(std::string_view sql, const std::vector<std::vector<SqlValue>>& params,
                     std::size_t* failedAt) override
    {
        const std::size_t width = params.empty() ? 0 : params.front().size();
        const std::vector<std::string>* texts = params.size() < 2 ? nullptr : manyRowInserts(sql, width);
        if (!texts)
            return Connection::executeEach(sql, params, failedAt);
        for (std::size_t done = 0; done < params.size();) {
            const std::size_t n = nextInsertRows(*texts, params.size() - done);
            auto oneByOne = [&] {
                for (std::size_t i = done; i < done + n; ++i) {
                    try {
                        execute(sql, params[i]);
                    } catch (const StorageError&) {
                        if (failedAt)
                            *failedAt = i;
                        throw;
                    }
                }
            };
            if (n == 1) {
                oneByOne();
            } else {
                try {
                    executeRows(texts->at(n), params, done, n, width);
                } catch (const StorageError& e) {
                    if (e.kind() != StorageError::Kind::Constraint)
                        throw;
                    oneByOne();
                    throw;  // no row refused alone: the statement's own failure
                }
            }
            done += n;
        }
    }

    void executeScript(std::string_view sql) override
    {
        char* err = nullptr;
        const std::string text(sql);
        const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string detail = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            fail(nullptr, rc, detail);
        }
    }

    // SQLite lets one writer in at a time. Writers of this process queue on a mutex, in
    // turn, instead of polling the file lock with growing sleeps; no longer than the busy wait.
    void begin(bool write) override
    {
        if (write) {
            writing_ = std::unique_lock(*writers_, std::defer_lock);
            if (!writing_.try_lock_until(waitUntil(SteadyClock::now())))
                throw StorageError(StorageError::Kind::Busy, "esperar a vez de gravar: tempo esgotado");
        }
        try {
            execute(write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED", {});
        } catch (...) {
            if (writing_.owns_lock())
                writing_.unlock();
            throw;
        }
        inTransaction_ = true;
    }

    void commit() override
    {
        if (deadline_ && SteadyClock::now() >= *deadline_)
            throw StorageError(StorageError::Kind::Busy, "confirmar transação: prazo da chamada esgotado");
        // The commit itself is not interrupted: it ends as SQLite ends it.
        committing_ = true;
        try {
            execute("COMMIT", {});
        } catch (...) {
            committing_ = false;
            throw;
        }
        committing_ = false;
        inTransaction_ = false;
        if (writing_.owns_lock()) {
            writing_.unlock();
            space_->written();
        }
    }

    void rollback() noexcept override
    {
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
        if (writing_.owns_lock())
            writing_.unlock();
    }

    bool inTransaction() const override { return inTransaction_ || !sqlite3_get_autocommit(db_); }
    bool usable() const override { return db_ != nullptr; }
    void setDeadline(std::optional<SteadyClock::time_point> at) override { deadline_ = at; }

private:
    // The end of a wait for the write lock begun at `since`.
    SteadyClock::time_point waitUntil(SteadyClock::time_point since) const
    {
        const auto own = since + busyWait_;
        return deadline_ ? std::min(own, *deadline_) : own;
    }

    static int busy(void* self, int count)
    {
        auto* c = static_cast<SqliteConnection*>(self);
        const auto now = SteadyClock::now();
        if (count == 0)
            c->busySince_ = now;
        const auto until = c->waitUntil(c->busySince_);
        if (now >= until)
            return 0;
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(std::chrono::milliseconds(5), until - now));
        return 1;
    }

    static int progress(void* self)
    {
        const auto* c = static_cast<SqliteConnection*>(self);
        return c->deadline_ && !c->committing_ && SteadyClock::now() >= *c->deadline_ ? 1 : 0;
    }

    // The values are bound where they are, not copied: every caller keeps them until the
    // statement is reset, and the next use binds its own before it steps.
    sqlite3_stmt* bound(std::string_view sql, const std::vector<SqlValue>& params)
    {
        sqlite3_stmt* s = prepared(sql);
        sqlite3_clear_bindings(s);
        if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(s))
            throw StorageError(StorageError::Kind::Failure, "número de parâmetros não confere com o comando");
        for (std::size_t i = 0; i < params.size(); ++i)
            bindAt(s, static_cast<int>(i + 1), params[i]);
        return s;
    }

    sqlite3_stmt* prepared(std::string_view sql)
    {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            sqlite3_stmt* raw = nullptr;
            const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                              &raw, nullptr);
            if (rc != SQLITE_OK)
                fail(db_, rc, "preparar comando");
            it = statements_.emplace(std::string(sql), StatementPtr(raw)).first;
        }
        return it->second.get();
    }

    void bindAt(sqlite3_stmt* s, int idx, const SqlValue& v)
    {
        const int rc = v ? sqlite3_bind_text64(s, idx, v->data(), v->size(), SQLITE_STATIC, SQLITE_UTF8)
                         : sqlite3_bind_null(s, idx);
        if (rc != SQLITE_OK)
            fail(db_, rc, "associar parâmetro");
    }

    const std::vector<std::string>* manyRowInserts(std::string_view sql, std::size_t width)
    {
        auto it = manyRows_.find(sql);
        if (it == manyRows_.end()) {
            const int limit = sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
            it = manyRows_
                     .emplace(std::string(sql),
                              manyRowInsertTexts(sql, width, static_cast<std::size_t>(std::max(limit, 0))))
                     .first;
        }
        return it->second.empty() ? nullptr : &it->second;
    }

    // Runs a bound statement to its end; the number of rows it changed.
    std::int64_t step(sqlite3_stmt* s)
    {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {}
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            if ((rc & 0xFF) == SQLITE_FULL)
                space_->full(sqlite3_errmsg(db_));
            fail(db_, rc, "comando");
        }
        return sqlite3_changes64(db_);
    }

    // `n` rows of `params` from `from` in one statement of `sql`, bound where they are.
    void executeRows(const std::string& sql, const std::vector<std::vector<SqlValue>>& params, std::size_t from,
                     std::size_t n, std::size_t width)
    {
        sqlite3_stmt* s = prepared(sql);
        sqlite3_clear_bindings(s);
        if (static_cast<int>(n * width) != sqlite3_bind_parameter_count(s))
            throw StorageError(StorageError::Kind::Failure, "número de parâmetros não confere com o comando");
        int idx = 0;
        for (std::size_t r = from; r < from + n; ++r) {
            if (params[r].size() != width)
                throw StorageError(StorageError::Kind::Failure, "número de parâmetros não confere com o comando");
            for (const SqlValue& v : params[r])
                bindAt(s, ++idx, v);
        }
        step(s);
    }

    sqlite3* db_ = nullptr;
    bool inTransaction_ = false;
    std::shared_ptr<std::timed_mutex> writers_;
    std::unique_lock<std::timed_mutex> writing_;
    std::shared_ptr<WriteSpace> space_;
    std::chrono::milliseconds busyWait_;
    std::optional<SteadyClock::time_point> deadline_;
    SteadyClock::time_point busySince_;
    bool committing_ = false;
    std::unordered_map<std::string, StatementPtr, TextHash, std::equal_to<>> statements_;
    std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> manyRows_;
};

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(std::string path, const DatabaseSettings& settings) : path_(std::move(path)), settings_(settings) {}
    DatabaseKind kind() const override { return DatabaseKind::Sqlite; }
    std::unique_ptr<Connection> open() override
    {
        std::error_code ec;
        if (settings_.create) {
            const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
            if (!parent.empty())
                std::filesystem::create_directories(parent, ec);
        } else if (!std::filesystem::exists(path_, ec)) {
            throw StorageError(StorageError::Kind::Failure,
                               "o arquivo " + path_ + " não existe; rode 'klv-appserver migrate' para criá-lo");
        }
        return std::make_unique<SqliteConnection>(path_, writers_, space_, settings_);
    }
    std::string displayName() const override { return "sqlite:" + path_; }

    // A small write may still fit in the room the log already has; a megabyte beside the file
    // tells whether the disk has room for calls again.
    void tryWrite(Connection& c) override
    {
        const std::string probe = path_ + "-room";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int rc = fd < 0 ? errno : posix_fallocate(fd, 0, 1024 * 1024);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
        if (rc == ENOSPC)
            throw StorageError(StorageError::Kind::NoSpace, "reservar espaço ao lado de " + path_ + ": disco cheio");
        Database::tryWrite(c);
    }

private:
    std::string path_;
    DatabaseSettings settings_;
    std::shared_ptr<std::timed_mutex> writers_ = std::make_shared<std::timed_mutex>();
};

}  // namespace

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, const DatabaseSettings& settings)
{
    return std::make_unique<SqliteDatabase>(path, settings);
}

}  // namespace klv::appserver
