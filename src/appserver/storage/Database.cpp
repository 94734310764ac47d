/*
 * Turns an address into a SQLite or PostgreSQL database, shares its connections through a bounded
 * pool, and plans INSERTs of several rows. A caller acquires a Lease, waiting at most until its
 * thread's deadline if one is set, and the Lease's destructor hands the connection back for reuse
 * or drops it. mutex_ guards idle_ and open_ but is released while a connection is checked or
 * opened.
 */
#include "storage/Database.h"

#include <algorithm>

namespace klv::appserver {

namespace {
std::string operatorMessage(StorageError::Kind kind)
{
    switch (kind) {
    case StorageError::Kind::Constraint: return "O banco de dados recusou a gravação (registro duplicado ou inválido).";
    case StorageError::Kind::Busy:
        return "O banco de dados não atendeu a tempo (registro bloqueado por outra operação); nada foi gravado. "
               "Tente novamente.";
    case StorageError::Kind::NoSpace:
        return "O disco do banco de dados está cheio; nada foi gravado. Avise o administrador.";
    case StorageError::Kind::Lost:
        return "A conexão com o banco de dados caiu antes da gravação; nada foi gravado. Tente novamente.";
    case StorageError::Kind::Failure: break;
    }
    return "Falha no banco de dados do servidor de aplicação.";
}
}  // namespace

StorageError::StorageError(Kind kind, std::string detail)
    : std::runtime_error(operatorMessage(kind)), kind_(kind), detail_(std::move(detail))
{
}

std::string_view databaseKindName(DatabaseKind kind)
{
    return kind == DatabaseKind::Sqlite ? "sqlite" : "postgresql";
}

std::unique_ptr<Database> Database::fromAddress(const std::string& address, const DatabaseSettings& settings)
{
    if (address.rfind("sqlite:", 0) == 0) {
        const std::string path = address.substr(7);
        if (path.empty())
            throw std::invalid_argument("sqlite: sem o caminho do arquivo");
        return openSqliteDatabase(path, settings);
    }
    if (address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0)
        return openPostgresDatabase(address, settings);
    throw std::invalid_argument("banco de dados desconhecido (use sqlite:CAMINHO ou postgresql://...)");
}

void Database::tryWrite(Connection& c)
{
    Transaction tx(c, true);
    // VERSION is set to itself, so a write is tried while the data stays the same.
    c.execute("UPDATE KLV_SCHEMA_VERSION SET VERSION = VERSION WHERE VERSION = (SELECT MAX(VERSION) FROM "
              "KLV_SCHEMA_VERSION)");
    tx.commit();
}

//------------------------------------------------------------------------------

ConnectionPool::ConnectionPool(Database& db, std::size_t maxConnections)
    : db_(db), max_(maxConnections ? maxConnections : 1)
{
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::acquire()
{
    const auto deadline = CallDeadline::current();
    std::unique_lock lock(mutex_);
    // open_ counts idle, leased and still opening connections, so open_ < max_ means one more may
    // be opened.
    const auto ready = [&] { return !idle_.empty() || open_ < max_; };
    if (!deadline)
        available_.wait(lock, ready);
    else if (!available_.wait_until(lock, *deadline, ready))
        throw StorageError(StorageError::Kind::Busy, "esperar uma conexão ao banco: tempo esgotado");
    while (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        // A connection the database closed meanwhile (it restarted) is replaced before the call
        // sends anything on it.
        if (c->alive()) {
            c->setDeadline(deadline);
            return Lease(this, std::move(c));
        }
        // Closed outside the mutex; until the lock is held again it still counts in open_.
        c.reset();
        lock.lock();
        --open_;
    }
    // The place is reserved before unlocking, or two callers could both take the last one.
    ++open_;
    lock.unlock();
    try {
        auto c = db_.open();
        c->setDeadline(deadline);
        return Lease(this, std::move(c));
    } catch (...) {
        // A failed open returns its place and wakes a waiter, which could otherwise sleep on while
        // there is room.
        lock.lock();
        --open_;
        available_.notify_one();
        throw;
    }
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> c)
{
    // Cleared first, since the call's deadline may already have passed and the rollback should not
    // run under it.
    c->setDeadline(std::nullopt);
    if (c->inTransaction())
        c->rollback();
    std::lock_guard lock(mutex_);
    // rollback is noexcept, so a transaction still open is the sign that it failed; such a
    // connection is dropped.
    if (c->usable() && !c->inTransaction())
        idle_.push_back(std::move(c));
    else
        --open_;
    available_.notify_one();
}

ConnectionPool::Lease::~Lease()
{
    if (c_)
        pool_->giveBack(std::move(c_));
}

std::vector<std::string> manyRowInsertTexts(std::string_view sql, std::size_t width, std::size_t mostParameters)
{
    std::vector<std::string> texts;
    std::string row = "(";
    for (std::size_t i = 0; i < width; ++i)
        row += i ? ", ?" : "?";
    row += ")";
    constexpr std::string_view values = "VALUES ";
    // The row must end the text and hold all its placeholders: a trailing ON CONFLICT clause or a
    // literal among the values gives no texts.
    const bool oneRow = width > 0 && sql.rfind("INSERT INTO ", 0) == 0 && sql.size() > row.size() + values.size() &&
                        sql.substr(sql.size() - row.size()) == row &&
                        sql.substr(sql.size() - row.size() - values.size(), values.size()) == values &&
                        static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')) == width;
    if (!oneRow || mostParameters < 2 * width)
        return texts;
    // With 5 values a row and a limit of 100, 32 rows need 160 and 16 need 80, so most becomes 16.
    std::size_t most = 32;
    while (most * width > mostParameters)
        most /= 2;
    texts.resize(most + 1);
    std::string text(sql);
    for (std::size_t n = 2; n <= most; ++n) {
        text += ", " + row;
        if ((n & (n - 1)) == 0)
            texts[n] = text;
    }
    return texts;
}

std::size_t nextInsertRows(const std::vector<std::string>& texts, std::size_t left)
{
    // The last index is the largest row count. From 32 with 13 rows left, successive calls give 8,
    // 4 and 1; with none left, 0.
    std::size_t n = texts.empty() ? 1 : texts.size() - 1;
    while (n > left)
        n /= 2;
    return n;
}

}  // namespace klv::appserver
