// PostgreSQL through libpq: statements prepared once per connection, values sent as bound text.

#include "storage/Database.h"

#include "klv/data/config.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace klv::appserver {
namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// `?` placeholders become `$1`, `$2`, ...; our statements hold no `?` inside literals.
std::string numberedPlaceholders(std::string_view sql)
{
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (char c : sql) {
        if (c == '?') {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Cancels the statement of a connection whose call's deadline has come. A connection arms it
// for the length of a call; the cancel and the disarming exclude each other, so a cancel never
// reaches the next call on the same connection.
class Watchdog {
public:
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Every call arms it: the watching thread is woken only when the new deadline comes before
    // the one it sleeps towards (rarely: deadlines come in the order calls arrive).
    void arm(const void* key, SteadyClock::time_point at, PGcancel* cancel)
    {
        bool sooner;
        {
            std::lock_guard lock(mutex_);
            armed_[key] = {at, cancel};
            if (!thread_.joinable())
                thread_ = std::thread([this] { watch(); });
            sooner = at < wakeAt_;
        }
        if (sooner)
            changed_.notify_all();
    }

    // The connection's entry stays, unarmed, for its next call: a call arms and disarms it without
    // a node made and freed in the map each time.
    void disarm(const void* key)
    {
        std::lock_guard lock(mutex_);
        if (const auto it = armed_.find(key); it != armed_.end())
            it->second.at = unarmed;
    }

    // The connection is gone.
    void forget(const void* key)
    {
        std::lock_guard lock(mutex_);
        armed_.erase(key);
    }

private:
    struct Armed {
        SteadyClock::time_point at;
        PGcancel* cancel;
    };
    static constexpr SteadyClock::time_point unarmed = SteadyClock::time_point::max();

    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            auto next = SteadyClock::time_point::max();
            for (const auto& [key, a] : armed_)
                next = std::min(next, a.at);
            wakeAt_ = next;
            if (next == SteadyClock::time_point::max()) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, next) != std::cv_status::timeout)
                continue;
            const auto now = SteadyClock::now();
            for (auto& [key, a] : armed_) {
                if (a.at > now)
                    continue;
                char error[256];
                PQcancel(a.cancel, error, sizeof error);
                a.at = unarmed;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const void*, Armed> armed_;
    SteadyClock::time_point wakeAt_ = SteadyClock::time_point::min();  // under mutex_
    bool stopping_ = false;
    std::thread thread_;
};

class PostgresConnection final : public Connection {
public:
    PostgresConnection(const std::string& url, const std::string& display, const DatabaseSettings& settings,
                       std::shared_ptr<Watchdog> watchdog)
        : watchdog_(std::move(watchdog)), workers_(settings.connections)
    {
        // The address first, then what this server adds to it: a bounded wait to connect, and
        // TCP keepalive so a database that vanished is noticed in about a minute.
        const char* keys[] = {
            "dbname", "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
            nullptr};
        const char* values[] = {url.c_str(), "5", "1", "30", "10", "3", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string detail = "conectar a " + display + ": " + (conn_ ? PQerrorMessage(conn_) : "sem memória");
            PQfinish(conn_);
            conn_ = nullptr;
            throw StorageError(StorageError::Kind::Failure, detail);
        }
        // The time limits bound a call that waits on another's lock; the keepalive settings
        // make the database end this session's transaction (and free its locks) soon after
        // this server dies, instead of after the system's default of hours.
        // Every statement prepared here finds its rows by a key (or by filters each with its
        // index): one plan made without the values serves every call. Left to choose, the
        // database plans a budget's interlocutor read again at every call (one budget holding
        // many of the rows makes each value's own plan look cheaper), which costs more than
        // the read itself.
        // That one plan is made from the statistics of the whole table: when one budget holds
        // most of the interlocutors, every budget's read is then planned as a bitmap of the key's
        // index, its rows fetched in table order and sorted again, which costs the database a
        // fifth more per call than walking the key's index in its order (the same rows in the
        // same order). The server's statements look up a key's few rows, stored together, where the
        // bitmap only adds work. Nor is a table read whole when a key's index can find the rows:
        // from those statistics a budget's locked read (no order asked) was planned as a scan of
        // every interlocutor of every budget, at each SetCliente, growing with the table. A
        // table without an index for a statement is still read whole.
        // A transaction this server does not begin itself (the statements of one exchange up
        // to its sync) sees one moment: the reads that go together need no BEGIN and COMMIT
        // of their own. Writes begin theirs as before, at READ COMMITTED.
        const std::string setup =
            std::string("SET client_encoding TO 'UTF8'; SET DateStyle TO 'ISO, YMD'; "
                        "SET plan_cache_mode = force_generic_plan; ") +
            (settings.keyedReads ? "SET enable_bitmapscan = off; SET enable_seqscan = off; " : "") +
            "SET default_transaction_isolation = 'repeatable read'; SET lock_timeout = " +
            std::to_string(settings.lockTimeout.count()) +
            "; SET statement_timeout = " + std::to_string(settings.statementTimeout.count()) +
            "; SET idle_in_transaction_session_timeout = 60000; SET tcp_keepalives_idle = 30; "
            "SET tcp_keepalives_interval = 10; SET tcp_keepalives_count = 3";
        checked(PQexec(conn_, setup.c_str()), "configurar sessão");
        cancel_ = PQgetCancel(conn_);
    }

    ~PostgresConnection() override
    {
        watchdog_->forget(this);
        if (cancel_)
            PQfreeCancel(cancel_);
        PQfinish(conn_);
    }

    DatabaseKind kind() const override { return DatabaseKind::PostgreSql; }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        ResultPtr r = run(sql, params);
        return rowsOf(r.get());
    }

    static std::vector<SqlRow> rowsOf(const PGresult* r)
    {
        std::vector<SqlRow> rows;
        const int n = PQntuples(r);
        const int columns = PQnfields(r);
        rows.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int k = 0; k < columns; ++k) {
                if (PQgetisnull(r, i, k))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(r, i, k), static_cast<std::size_t>(PQgetlength(r, i, k))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        ResultPtr r = run(sql, params);
        const char* n = PQcmdTuples(r.get());
        return n && *n ? std::stoll(n) : 0;
    }

    void executeScript(std::string_view sql) override
    {
        sendPendingBegin();
        checked(PQexec(conn_, std::string(sql).c_str()), "executar script");
    }

    // Every read goes out together in pipeline mode and comes back in one exchange: one round
    // trip, in one transaction (see pipelinedReads).
    std::vector<std::vector<SqlRow>> readTogether(const std::vector<Read>& reads) override
    {
        std::vector<std::vector<SqlRow>> out(reads.size());
        pipelinedReads(reads, [&](std::size_t i, const PGresult* r) { out[i] = rowsOf(r); });
        return out;
    }

    void readTogether(const std::vector<Read>& reads, const RowSink& row) override
    {
        struct Held final : Columns {
            const PGresult* r = nullptr;
            int at = 0;
            std::optional<std::string_view> operator[](std::size_t i) const override
            {
                return value(static_cast<int>(i));
            }
            // The row's values straight into `values`, without a virtual call per value.
            void read(std::span<std::optional<std::string_view>> values) const override
            {
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = value(static_cast<int>(i));
            }
            // Only an empty text can be a null: the null test is left for those.
            std::optional<std::string_view> value(int k) const
            {
                const int length = PQgetlength(r, at, k);
                if (length == 0 && PQgetisnull(r, at, k))
                    return std::nullopt;
                return std::string_view(PQgetvalue(r, at, k), static_cast<std::size_t>(length));
            }
        } columns;
        pipelinedReads(reads, [&](std::size_t i, const PGresult* r) {
            columns.r = r;
            for (columns.at = 0; columns.at < PQntuples(r); ++columns.at)
                row(i, columns);
        });
    }

    // The statements go out together in pipeline mode (after the write transaction's BEGIN when
    // it has not gone out yet): one exchange. A one-row INSERT for many rows goes as INSERTs of
    // 32, 16, ... 1 rows, or, for many rows inside a transaction already begun, as one COPY;
    // when one of them is refused for a key already stored, the row is the one whose key the
    // database names.
    void executeEach(std::string_view sql, const std::vector<std::vector<SqlValue>>& params,
                     std::size_t* failedAt) override
    {
        if (params.size() < 2)
            return Connection::executeEach(sql, params, failedAt);
        const std::size_t width = params.front().size();
        auto many = manyRows_.find(sql);
        if (many == manyRows_.end())
            many = manyRows_.emplace(std::string(sql), ManyRows(sql, width)).first;
        if (params.size() >= copiedFromRows && !many->second.copy.empty() && !beginPending_ &&
            PQtransactionStatus(conn_) == PQTRANS_INTRANS)
            return copyRows(many->second.copy, sql, params, failedAt);
        const std::vector<std::string>& texts = many->second.texts;
        struct Sent {
            const std::string* name;
            std::size_t from, rows;
        };
        std::vector<Sent> sent;
        for (std::size_t done = 0; done < params.size();) {
            const std::size_t n = nextInsertRows(texts, params.size() - done);
            for (std::size_t r = done; r < done + n; ++r)
                if (params[r].size() != width)
                    throw StorageError(StorageError::Kind::Failure, "número de parâmetros não confere com o comando");
            sent.push_back({&prepared(n == 1 ? sql : std::string_view(texts[n])), done, n});
            done += n;
        }
        const std::string* begin = beginPending_ ? &prepared(beginWriteSql) : nullptr;
        checkDeadline("executar comandos");
        if (PQenterPipelineMode(conn_) != 1)
            return Connection::executeEach(sql, params, failedAt);
        beginPending_ = false;
        const PipelineExit leaving(*this);
        bool ok = !begin || PQsendQueryPrepared(conn_, begin->c_str(), 0, nullptr, nullptr, nullptr, 0) == 1;
        std::vector<const char*> values;
        for (std::size_t i = 0; ok && i < sent.size(); ++i) {
            values.clear();
            for (std::size_t r = sent[i].from; r < sent[i].from + sent[i].rows; ++r)
                for (const SqlValue& p : params[r])
                    values.push_back(p ? p->c_str() : nullptr);
            ok = PQsendQueryPrepared(conn_, sent[i].name->c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0) == 1;
        }
        ok = ok && PQpipelineSync(conn_) == 1;
        if (!ok) {
            broken_ = true;
            throw linkError(std::string("enviar comandos: ") + PQerrorMessage(conn_));
        }
        std::optional<StorageError> failure;
        const std::size_t first = begin ? 1 : 0;
        collect(
            sent.size() + first,
            [&](std::size_t i, ResultPtr r) {
                if (i < first) {
                    try {
                        checked(r.release(), "iniciar transação");
                    } catch (const StorageError& e) {
                        failure = e;
                    }
                    return;
                }
                i -= first;
                const std::size_t row = refusedRow(sql, params, sent[i].from, sent[i].rows, r.get());
                try {
                    checked(r.release(), "executar comando");
                } catch (const StorageError& e) {
                    failure = e;
                    if (failedAt)
                        *failedAt = row;
                }
            },
            failure);
        if (failure)
            throw *failure;  // the caller's transaction is aborted and rolls back
    }

    // From this many rows a one-row INSERT goes in as one COPY. Its data is read by each column's
    // input function, as a bound value is, without the VALUES list of an INSERT of many rows,
    // whose every value is an expression the database sets up and runs again at each call; that
    // costs it more than the COPY's own exchange (the command, answered before the rows go).
    static constexpr std::size_t copiedFromRows = 8;

    // The rows of a one-row INSERT as the data of `copy` (COPY ... FROM STDIN, text format):
    // one line a row, the values apart by tabs, a null as \N. The database reads them in order, as
    // the INSERTs would have stored them; when it refuses one for a key already stored, the row
    // is the one whose key it names.
    void copyRows(const std::string& copy, std::string_view sql, const std::vector<std::vector<SqlValue>>& params,
                  std::size_t* failedAt)
    {
        const std::size_t width = params.front().size();
        std::string data;
        data.reserve(params.size() * width * 16);
        for (const std::vector<SqlValue>& row : params) {
            if (row.size() != width)
                throw StorageError(StorageError::Kind::Failure, "número de parâmetros não confere com o comando");
            for (std::size_t i = 0; i < width; ++i) {
                if (i)
                    data += '\t';
                if (row[i])
                    appendCopyText(data, *row[i]);
                else
                    data += "\\N";
            }
            data += '\n';
        }
        checkDeadline("executar comandos");
        if (PQsendQuery(conn_, copy.c_str()) != 1) {
            broken_ = true;
            throw linkError(std::string("enviar comandos: ") + PQerrorMessage(conn_));
        }
        awaitReply();
        ResultPtr start(PQgetResult(conn_));
        if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
            // Refused before any row was read: its results end with a null.
            while (PGresult* end = PQgetResult(conn_))
                PQclear(end);
            if (!start)
                broken_ = true;
            checked(start.release(), "executar comando");
            broken_ = true;  // an answer no COPY gives: the pool drops this connection
            throw linkError("executar comando: resposta inesperada do banco");
        }
        start.reset();
        if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1 ||
            PQputCopyEnd(conn_, nullptr) != 1) {
            broken_ = true;
            throw linkError(std::string("enviar comandos: ") + PQerrorMessage(conn_));
        }
        awaitReply();
        ResultPtr r(PQgetResult(conn_));
        if (!r) {
            broken_ = true;
            throw linkError(std::string("ler resultado: ") + PQerrorMessage(conn_));
        }
        while (PGresult* end = PQgetResult(conn_))
            PQclear(end);
        if (failedAt)
            *failedAt = refusedRow(sql, params, 0, params.size(), r.get());
        // The database's message about a refused row names its line and may quote the line
        // itself: only what an INSERT's refusal says is kept.
        checked(r.release(), "executar comando", false);
    }

    // `value` as a value of COPY's text format: a backslash, a tab, a newline and a carriage
    // return escaped, everything else as it is.
    static void appendCopyText(std::string& out, std::string_view value)
    {
        std::size_t from = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            const char* escaped = c == '\\'   ? "\\\\"
                                  : c == '\t' ? "\\t"
                                  : c == '\n' ? "\\n"
                                  : c == '\r' ? "\\r"
                                              : nullptr;
            if (!escaped)
                continue;
            out.append(value, from, i - from);
            out += escaped;
            from = i + 1;
        }
        out.append(value, from, value.size() - from);
    }

    // A write transaction's BEGIN goes out with its first statement, in the same exchange: one
    // round trip less for every writing call.
    void begin(bool write) override
    {
        checkDeadline("iniciar transação");
        if (write) {
            beginPending_ = true;
            return;
        }
        checked(PQexec(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), "iniciar transação");
    }

    void commit() override
    {
        checkDeadline("confirmar transação");
        if (beginPending_) {
            beginPending_ = false;  // nothing was sent: nothing to commit
            return;
        }
        // A link lost during the commit leaves the outcome unknown: not a call to run again.
        committing_ = true;
        try {
            checked(PQexec(conn_, "COMMIT"), "confirmar transação");
        } catch (...) {
            committing_ = false;
            throw;
        }
        committing_ = false;
    }

    void rollback() noexcept override
    {
        beginPending_ = false;
        if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }

    bool inTransaction() const override
    {
        if (beginPending_)
            return true;
        const PGTransactionStatusType s = PQtransactionStatus(conn_);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
    }

    bool usable() const override { return !broken_ && conn_ && PQstatus(conn_) == CONNECTION_OK; }

    // An idle connection receives nothing unless the database speaks first: when it stopped or
    // restarted, its goodbye and the end of the stream are waiting to be read.
    bool alive() override
    {
        for (int i = 0; usable() && i < 4; ++i) {
            pollfd p{PQsocket(conn_), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return true;
            if (PQconsumeInput(conn_) != 1)
                broken_ = true;
        }
        return usable();
    }

    void setDeadline(std::optional<SteadyClock::time_point> at) override
    {
        deadline_ = at;
        if (at && cancel_)
            watchdog_->arm(this, *at, cancel_);
        else
            watchdog_->disarm(this);
    }

private:
    void checkDeadline(std::string_view what) const
    {
        if (deadline_ && SteadyClock::now() >= *deadline_)
            throw StorageError(StorageError::Kind::Busy, std::string(what) + ": prazo da chamada esgotado");
    }

    // A failure of the link itself: Lost while nothing can have been applied (before a commit).
    StorageError linkError(std::string detail) const
    {
        const bool lost = PQstatus(conn_) == CONNECTION_BAD && !committing_;
        return StorageError(lost ? StorageError::Kind::Lost : StorageError::Kind::Failure, std::move(detail));
    }

    static constexpr std::string_view beginWriteSql = "BEGIN ISOLATION LEVEL READ COMMITTED";

    // A write transaction's BEGIN not sent yet goes out alone, before a statement that cannot take
    // it along.
    void sendPendingBegin()
    {
        if (!beginPending_)
            return;
        beginPending_ = false;
        checked(PQexec(conn_, std::string(beginWriteSql).c_str()), "iniciar transação");
    }

    // Every read goes out together in pipeline mode and comes back in one exchange. Without a
    // BEGIN of its own, the database runs the statements up to the sync as one transaction, at
    // the session's REPEATABLE READ: every read sees the moment of the first (inside a
    // transaction already begun, they are part of it). `take` gets each read's result as it
    // arrives.
    template <class Take> void pipelinedReads(const std::vector<Read>& reads, Take take)
    {
        sendPendingBegin();
        std::vector<const std::string*> names;
        names.reserve(reads.size());
        for (const Read& r : reads)
            names.push_back(&prepared(r.sql));
        checkDeadline("executar leitura");
        if (PQenterPipelineMode(conn_) != 1)
            throw linkError(std::string("modo pipeline: ") + PQerrorMessage(conn_));
        const PipelineExit leaving(*this);
        std::optional<StorageError> failure;
        bool sent = true;
        for (std::size_t i = 0; sent && i < reads.size(); ++i) {
            const std::vector<const char*> values = bound(reads[i].params);
            sent = PQsendQueryPrepared(conn_, names[i]->c_str(), static_cast<int>(values.size()), values.data(),
                                       nullptr, nullptr, 0) == 1;
        }
        sent = sent && PQpipelineSync(conn_) == 1;
        if (!sent) {
            broken_ = true;  // what was sent is unknown: the pool drops this connection
            throw linkError(std::string("enviar leitura: ") + PQerrorMessage(conn_));
        }
        std::exception_ptr takeFailed;
        collect(
            reads.size(),
            [&](std::size_t i, ResultPtr r) {
                try {
                    r = checked(r.release(), "executar leitura");
                    if (!takeFailed)
                        take(i, r.get());
                } catch (const StorageError& e) {
                    failure = e;
                } catch (...) {
                    takeFailed = std::current_exception();  // the results are still read to the end
                }
            },
            failure);
        if (failure) {
            rollback();
            throw *failure;
        }
        if (takeFailed)
            std::rethrow_exception(takeFailed);
    }

    // Whatever ends a pipelined exchange, a connection still in pipeline mode (an exception
    // between entering and reading the sync) is not handed to the next call: the pool drops it.
    struct PipelineExit {
        PostgresConnection& connection;
        explicit PipelineExit(PostgresConnection& c) : connection(c) {}
        PipelineExit(const PipelineExit&) = delete;
        PipelineExit& operator=(const PipelineExit&) = delete;
        ~PipelineExit()
        {
            if (PQpipelineStatus(connection.conn_) != PQ_PIPELINE_OFF)
                connection.broken_ = true;
        }
    };

    // Reads the results of `count` statements sent in pipeline mode and its sync, handing each
    // statement's result to `take` until one failed (`failure` set); the rest were skipped by the
    // database. Leaves pipeline mode.
    template <class Take> void collect(std::size_t count, Take take, const std::optional<StorageError>& failure)
    {
        awaitReply();
        for (std::size_t i = 0; i < count; ++i) {
            ResultPtr r(PQgetResult(conn_));
            if (!r) {
                broken_ = true;
                throw linkError(std::string("ler resultado: ") + PQerrorMessage(conn_));
            }
            while (PGresult* end = PQgetResult(conn_))  // each statement's results end with a null
                PQclear(end);
            if (!failure && PQresultStatus(r.get()) != PGRES_PIPELINE_ABORTED)
                take(i, std::move(r));
        }
        ResultPtr sync(PQgetResult(conn_));
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) != 1) {
            broken_ = true;
            throw linkError(std::string("encerrar envio: ") + PQerrorMessage(conn_));
        }
    }

    // Under load the database answers within a few hundred µs, and waking a thread that slept on
    // the socket meanwhile is slow on these machines (as for the workers' jobs, DatabaseWorkers).
    // With processors to spare the worker looks for the answer a little while first, yielding
    // the processor between looks, before libpq sleeps on the socket (measured with bench_server,
    // GetEndeClie (20) at 64 connections: a third to a half more calls a second). With no more
    // processors than workers (a server held to a few of them) the looking would take a
    // processor from the threads with work, and the worker sleeps at once.
    void awaitReply()
    {
        if (!processorsToSpare())
            return;
        for (int i = 0; i < replyLooks && PQisBusy(conn_); ++i) {
            if (PQconsumeInput(conn_) != 1)
                return;  // the result that follows says what failed
            if (PQisBusy(conn_))
                std::this_thread::yield();
        }
    }
    static constexpr int replyLooks = 100;

    // Whether this thread may run on more processors than there are workers, asked again every
    // so many calls (a server may be held to fewer processors after it started).
    bool processorsToSpare() const
    {
        thread_local unsigned calls = 0;
        thread_local bool spare = false;
        if (calls++ % 1024 == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            spare = sched_getaffinity(0, sizeof set, &set) == 0 && static_cast<std::size_t>(CPU_COUNT(&set)) > workers_;
        }
        return spare;
    }

    // Which of the `rows` rows from `from` an INSERT of them all was refused for: the one whose
    // values are the key the database names ("(col, ...)=(value, ...)"); the first when it names
    // none of them (or the statement was not refused).
    static std::size_t refusedRow(std::string_view sql, const std::vector<std::vector<SqlValue>>& params,
                                  std::size_t from, std::size_t rows, const PGresult* r)
    {
        if (rows < 2 || !r || PQresultStatus(r) != PGRES_FATAL_ERROR)
            return from;
        const char* detailText = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
        const std::string_view detail = detailText ? detailText : "";
        const std::size_t equals = detail.find(")=(");
        const std::size_t open = equals == std::string_view::npos ? equals : detail.rfind('(', equals);
        if (open == std::string_view::npos)
            return from;
        // The key's columns, by their place in the INSERT's column list.
        auto lower = [](std::string_view s) {
            std::string out(s);
            for (char& ch : out)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return out;
        };
        auto split = [](std::string_view list) {
            std::vector<std::string_view> out;
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(", ", at), list.size());
                out.push_back(list.substr(at, comma - at));
                at = comma + 2;
            }
            return out;
        };
        const std::size_t listOpen = sql.find('(');
        const std::size_t listClose = sql.find(')', listOpen);
        if (listOpen == std::string_view::npos || listClose == std::string_view::npos)
            return from;
        const std::vector<std::string_view> columns = split(sql.substr(listOpen + 1, listClose - listOpen - 1));
        std::vector<std::size_t> places;
        for (std::string_view k : split(detail.substr(open + 1, equals - open - 1))) {
            const auto at =
                std::find_if(columns.begin(), columns.end(), [&](std::string_view c) { return lower(c) == lower(k); });
            if (at == columns.end())
                return from;
            places.push_back(static_cast<std::size_t>(at - columns.begin()));
        }
        const std::string_view named = detail.substr(open);
        for (std::size_t row = from; row < from + rows; ++row) {
            std::string key = std::string(detail.substr(open, equals + 3 - open));
            for (std::size_t i = 0; i < places.size(); ++i) {
                key += i ? ", " : "";
                key += params[row][places[i]].value_or("null");
            }
            key += ')';
            if (named.rfind(key, 0) == 0)
                return row;
        }
        return from;
    }

    // The name `sql` is prepared under on this connection, preparing it on first use.
    const std::string& prepared(std::string_view sql)
    {
        auto it = names_.find(sql);
        if (it == names_.end()) {
            const std::string name = "klv" + std::to_string(names_.size() + 1);
            checked(PQprepare(conn_, name.c_str(), numberedPlaceholders(sql).c_str(), 0, nullptr), "preparar comando");
            it = names_.emplace(std::string(sql), name).first;
        }
        return it->second;
    }

    static std::vector<const char*> bound(const std::vector<SqlValue>& params)
    {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const SqlValue& p : params)
            values.push_back(p ? p->c_str() : nullptr);
        return values;
    }

    ResultPtr run(std::string_view sql, const std::vector<SqlValue>& params)
    {
        checkDeadline("executar comando");
        const std::string& name = prepared(sql);
        const std::vector<const char*> values = bound(params);
        if (beginPending_)
            return runAfterBegin(name, values);
        return checked(
            PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0),
            "executar comando");
    }

    // The write transaction's BEGIN and its first statement in one exchange.
    ResultPtr runAfterBegin(const std::string& name, const std::vector<const char*>& values)
    {
        const std::string& begin = prepared(beginWriteSql);
        if (PQenterPipelineMode(conn_) != 1)
            throw linkError(std::string("modo pipeline: ") + PQerrorMessage(conn_));
        beginPending_ = false;
        const PipelineExit leaving(*this);
        const bool sent = PQsendQueryPrepared(conn_, begin.c_str(), 0, nullptr, nullptr, nullptr, 0) == 1 &&
                          PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                                              nullptr, nullptr, 0) == 1 &&
                          PQpipelineSync(conn_) == 1;
        if (!sent) {
            broken_ = true;  // what was sent is unknown: the pool drops this connection
            throw linkError(std::string("enviar comando: ") + PQerrorMessage(conn_));
        }
        std::optional<StorageError> failure;
        ResultPtr out;
        collect(
            2,
            [&](std::size_t i, ResultPtr r) {
                try {
                    r = checked(r.release(), i == 0 ? "iniciar transação" : "executar comando");
                    if (i == 1)
                        out = std::move(r);
                } catch (const StorageError& e) {
                    failure = e;
                }
            },
            failure);
        if (failure)
            throw *failure;
        return out;
    }

    // The result when it succeeded; otherwise the StorageError of its failure, the database's
    // message with its context or without it.
    ResultPtr checked(PGresult* raw, std::string_view what, bool withContext = true)
    {
        ResultPtr r(raw);
        const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return r;
        auto kind = StorageError::Kind::Failure;
        std::string detail(what);
        detail += ": ";
        if (r) {
            const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
            const std::string code = state ? state : "";
            if (code.rfind("23", 0) == 0)
                kind = StorageError::Kind::Constraint;
            else if (code == "40001" || code == "40P01" || code == "55P03" || code == "57014")
                kind = StorageError::Kind::Busy;
            else if (code == "53100")
                kind = StorageError::Kind::NoSpace;
            if (withContext) {
                detail += PQresultErrorMessage(r.get());
            } else if (char* message = PQresultVerboseErrorMessage(r.get(), PQERRORS_DEFAULT, PQSHOW_CONTEXT_NEVER)) {
                detail += message;
                PQfreemem(message);
            }
        } else {
            detail += PQerrorMessage(conn_);
        }
        if (PQstatus(conn_) == CONNECTION_BAD)
            kind = linkError({}).kind();
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
            detail.pop_back();
        throw StorageError(kind, detail);
    }

    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    std::shared_ptr<Watchdog> watchdog_;
    std::size_t workers_;  // the pool's connections, one worker each
    std::optional<SteadyClock::time_point> deadline_;
    bool broken_ = false;
    bool committing_ = false;
    bool beginPending_ = false;  // a write transaction begun whose BEGIN has not gone out yet
    // Statements by their text, found without making a string of the text at each call.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names_;
    // A one-row INSERT's texts for many rows: its INSERTs of 2, 4, ... 32 rows, and its COPY (none
    // for another statement).
    struct ManyRows {
        ManyRows(std::string_view sql, std::size_t width) : texts(manyRowInsertTexts(sql, width, 65535))
        {
            constexpr std::string_view insertInto = "INSERT INTO ";
            const std::size_t values = sql.rfind(" VALUES (");
            if (!texts.empty() && values != std::string_view::npos)
                copy = "COPY " + std::string(sql.substr(insertInto.size(), values - insertInto.size())) + " FROM STDIN";
        }
        std::vector<std::string> texts;
        std::string copy;
    };
    std::unordered_map<std::string, ManyRows, TextHash, std::equal_to<>> manyRows_;
};

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(std::string url, const DatabaseSettings& settings)
        : url_(std::move(url)), display_(data::config::maskPassword(url_)), settings_(settings)
    {
    }
    DatabaseKind kind() const override { return DatabaseKind::PostgreSql; }
    std::unique_ptr<Connection> open() override
    {
        return std::make_unique<PostgresConnection>(url_, display_, settings_, watchdog_);
    }
    std::string displayName() const override { return display_; }

private:
    std::string url_;
    std::string display_;
    DatabaseSettings settings_;
    std::shared_ptr<Watchdog> watchdog_ = std::make_shared<Watchdog>();
};

}  // namespace

std::unique_ptr<Database> openPostgresDatabase(const std::string& url, const DatabaseSettings& settings)
{
    return std::make_unique<PostgresDatabase>(url, settings);
}

}  // namespace klv::appserver
