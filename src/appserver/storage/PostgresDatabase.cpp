// PostgreSQL through libpq: statements prepared once per connection, values sent as bound text.

#include "storage/Database.h"

#include <libpq-fe.h>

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

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(const std::string& url, const std::string& display)
    {
        conn_ = PQconnectdb(url.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string detail = "conectar a " + display + ": " + (conn_ ? PQerrorMessage(conn_) : "sem memória");
            PQfinish(conn_);
            conn_ = nullptr;
            throw StorageError(StorageError::Kind::Failure, detail);
        }
        checked(PQexec(conn_, "SET client_encoding TO 'UTF8'; SET DateStyle TO 'ISO, YMD'"), "configurar sessão");
    }

    ~PostgresConnection() override { PQfinish(conn_); }

    DatabaseKind kind() const override { return DatabaseKind::PostgreSql; }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        ResultPtr r = run(sql, params);
        std::vector<SqlRow> rows;
        const int n = PQntuples(r.get());
        const int columns = PQnfields(r.get());
        rows.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int k = 0; k < columns; ++k) {
                if (PQgetisnull(r.get(), i, k))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(r.get(), i, k),
                                                 static_cast<std::size_t>(PQgetlength(r.get(), i, k))));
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
        checked(PQexec(conn_, std::string(sql).c_str()), "executar script");
    }

    void begin(bool write) override
    {
        checked(PQexec(conn_, write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), "iniciar transação");
    }

    void commit() override { checked(PQexec(conn_, "COMMIT"), "confirmar transação"); }

    void rollback() noexcept override
    {
        if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }

    bool inTransaction() const override
    {
        const PGTransactionStatusType s = PQtransactionStatus(conn_);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
    }

    bool usable() const override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

private:
    ResultPtr run(std::string_view sql, const std::vector<SqlValue>& params)
    {
        auto it = names_.find(std::string(sql));
        if (it == names_.end()) {
            const std::string name = "klv" + std::to_string(names_.size() + 1);
            checked(PQprepare(conn_, name.c_str(), numberedPlaceholders(sql).c_str(), 0, nullptr), "preparar comando");
            it = names_.emplace(std::string(sql), name).first;
        }
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const SqlValue& p : params)
            values.push_back(p ? p->c_str() : nullptr);
        return checked(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                      nullptr, 0),
                       "executar comando");
    }

    ResultPtr checked(PGresult* raw, std::string_view what)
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
            else if (code == "40001" || code == "40P01" || code == "55P03")
                kind = StorageError::Kind::Busy;
            detail += PQresultErrorMessage(r.get());
        } else {
            detail += PQerrorMessage(conn_);
        }
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
            detail.pop_back();
        throw StorageError(kind, detail);
    }

    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> names_;
};

class PostgresDatabase final : public Database {
public:
    explicit PostgresDatabase(std::string url) : url_(std::move(url)), display_(maskPassword(url_)) {}
    DatabaseKind kind() const override { return DatabaseKind::PostgreSql; }
    std::unique_ptr<Connection> open() override { return std::make_unique<PostgresConnection>(url_, display_); }
    std::string displayName() const override { return display_; }

private:
    std::string url_;
    std::string display_;
};

}  // namespace

std::unique_ptr<Database> openPostgresDatabase(const std::string& url)
{
    return std::make_unique<PostgresDatabase>(url);
}

}  // namespace klv::appserver
