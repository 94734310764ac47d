#include "endeclie/ChangeApplier.h"

#include "Rpc.h"
#include "endeclie/Values.h"

#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

namespace klv::appserver {
namespace {

namespace json = boost::json;
using data::ChangeOp;
using data::FieldDef;
using data::Row;
using data::Value;

class Applier {
public:
    Applier(Connection& c, PreparedValues* prepared)
        : c_(c), lock_(c.kind() == DatabaseKind::PostgreSql), prepared_(prepared)
    {
    }

    void apply(const Changes& set)
    {
        readBudgets(set);
        // Deletes first, then updates, then inserts: codes renumbered by the screen are freed
        // before they are taken again.
        for (std::size_t i = 0; i < set.changes.size(); ++i)
            if (set.changes[i].op == ChangeOp::Delete)
                remove(ChangeAt{set.table, i + 1}, set);
        flush();
        applyUpdates(set);
        for (std::size_t i = 0; i < set.changes.size(); ++i)
            if (set.changes[i].op == ChangeOp::Insert)
                insert(ChangeAt{set.table, i + 1}, set.changes[i].newRow);
        flush();
    }

    [[nodiscard]] const Counts& counts() const { return counts_; }
    [[nodiscard]] std::vector<RowChange>& changed() { return changed_; }
    [[nodiscard]] const std::set<std::vector<SqlValue>>& budgets() const { return budgets_; }

private:
    struct ChangeAt {
        const Table* table;
        std::size_t change;  // 1-based, in the packet's order
        [[nodiscard]] std::string text() const { return "Alteração " + std::to_string(change) + " do " + table->label; }
    };

    using Key = std::vector<SqlValue>;

    // The stored rows of the budgets a call touches, read with one statement per budget and
    // table (locked on PostgreSQL) and kept up to date as the call writes: the rules then look
    // rows up here instead of asking the database once per row.
    struct StoredRows {
        std::set<Key> budgets;
        // Absent from a known budget, or null: no such row. The rows point into the call's own
        // changes or into `kept` (rows read, rows moved aside), which outlive the call's work.
        std::map<Key, const Row*> rows;
        std::deque<Row> kept;
        const Key* lastBudget = nullptr;  // in `budgets`: the one a look-up found last
    };

    static Key budgetOf(const Key& key) { return Key(key.begin(), key.begin() + budgetKeyCount); }
    static bool sameBudget(const Key& a, const Key& b)
    {
        return std::equal(a.begin(), a.begin() + budgetKeyCount, b.begin());
    }

    // Whether the rows of the budget of `key` were read. A call's rows are mostly of one budget:
    // the one found last is looked at first, without making its key.
    static bool knowsBudget(StoredRows& known, const Key& key)
    {
        if (known.lastBudget && sameBudget(*known.lastBudget, key))
            return true;
        const auto it = known.budgets.find(budgetOf(key));
        if (it == known.budgets.end())
            return false;
        known.lastBudget = &*it;
        return true;
    }

    void readBudgets(const Changes& set)
    {
        const Table& t = *set.table;
        StoredRows& known = known_[&t];
        auto read = [&](const Row& row) {
            if (row.size() != t.layout->size())
                return;
            for (std::size_t k = 0; k < budgetKeyCount; ++k)
                if (blank(row[t.key[k]]))
                    return;  // refused by requireKey before anything is looked up
            const Key budget = budgetOf(t.keyOf(row));
            if (!known.budgets.insert(budget).second)
                return;
            for (Row& r : readRows(c_, lock_ ? t.budgetForUpdateSql : t.budgetSql, budget, *t.layout)) {
                Key k = t.keyOf(r);
                known.rows[std::move(k)] = &known.kept.emplace_back(std::move(r));
            }
        };
        for (const data::Change& ch : set.changes) {
            if (ch.op != ChangeOp::Insert)
                read(ch.oldRow);
            if (ch.op != ChangeOp::Delete)
                read(ch.newRow);
        }
    }

    // The stored row under `key`, or null; valid for the call's work.
    const Row* storedRow(const Table& t, const Key& key)
    {
        StoredRows& known = known_[&t];
        if (knowsBudget(known, key)) {
            const auto it = known.rows.find(key);
            return it == known.rows.end() ? nullptr : it->second;
        }
        flush();  // what this call wrote so far is in the database before it is read
        auto rows = readRows(c_, lock_ ? t.selectForUpdateSql : t.selectSql, key, *t.layout);
        if (rows.empty())
            return nullptr;
        return &known.kept.emplace_back(std::move(rows.front()));
    }

    std::optional<Row> stored(const Table& t, const Key& key)
    {
        const Row* r = storedRow(t, key);
        return r ? std::optional<Row>(*r) : std::nullopt;
    }

    // `row` (null: none) is now stored under `key`; it must outlive the call's work.
    void remember(const Table& t, const Key& key, const Row* row)
    {
        StoredRows& known = known_[&t];
        if (knowsBudget(known, key))
            known.rows[key] = row;
    }

    // A row made here (a row moved aside), kept for the call's work.
    const Row* keep(const Table& t, Row row) { return &known_[&t].kept.emplace_back(std::move(row)); }

    // Writes wait here and go out together (one exchange on PostgreSQL) when the statement
    // changes or a step of the rules ends; a later step then reads what they left.
    void write(const std::string& sql, std::vector<SqlValue> params, const ChangeAt& at, bool insert)
    {
        if (pendingSql_ && *pendingSql_ != sql)
            flush();
        pendingSql_ = &sql;
        pendingInsert_ = insert;
        pending_.push_back(std::move(params));
        pendingAt_.push_back(at);
    }

    void flush()
    {
        if (pending_.empty())
            return;
        std::size_t failedAt = 0;
        const std::string sql = *pendingSql_;
        std::vector<std::vector<SqlValue>> params = std::move(pending_);
        std::vector<ChangeAt> at = std::move(pendingAt_);
        pending_.clear();
        pendingAt_.clear();
        pendingSql_ = nullptr;
        try {
            c_.executeEach(sql, params, &failedAt);
        } catch (const StorageError& e) {
            // PostgreSQL: another server stored the same key between our look-up and this insert.
            if (pendingInsert_ && e.kind() == StorageError::Kind::Constraint && failedAt < at.size())
                conflict(at[failedAt]);
            throw;
        }
    }

    // The row's key, once none of its columns is blank.
    Key requireKey(const ChangeAt& at, const Row& row)
    {
        for (std::size_t i : at.table->key)
            if (blank(row[i]))
                throw RpcError(data::rpc::InvalidParams, at.text() + ": a coluna " + (*at.table->layout)[i].name +
                                                             " identifica o registro e não pode ser vazia.");
        Key k = at.table->keyOf(row);
        if (!lastBudget_ || !sameBudget(*lastBudget_, k))
            lastBudget_ = &*budgets_.insert(budgetOf(k)).first;
        return k;
    }

    // The screen never moves a stored row to another budget; only the row's own code (an
    // interlocutor renumbered) may change. Anything else would take the row from its budget.
    static void requireSameBudget(const ChangeAt& at, const data::Change& ch)
    {
        for (std::size_t k = 0; k < budgetKeyCount; ++k) {
            const std::size_t i = at.table->key[k];
            if (!sameValue(ch.oldRow[i], ch.newRow[i]))
                throw RpcError(data::rpc::InvalidParams,
                               at.text() + ": a coluna " + (*at.table->layout)[i].name +
                                   " é chave do orçamento e não pode mudar numa alteração.",
                               json::object{{"column", (*at.table->layout)[i].name}, {"change", at.change}});
        }
    }

    // Widths count characters; SQLite would store anything, so the server checks before writing.
    void checkWidths(const ChangeAt& at, const Row& row)
    {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const FieldDef& f = (*at.table->layout)[i];
            if (!row[i].isText())
                continue;
            const std::string& t = row[i].text();
            // Most texts are plain ASCII without NUL: valid, and as many characters as bytes.
            if (std::all_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) - 1u < 0x7Fu; })) {
                if (f.size > 0 && t.size() > static_cast<std::size_t>(f.size))
                    throw RpcError(data::rpc::InvalidParams,
                                   at.text() + ": a coluna " + f.name + " tem " + std::to_string(t.size()) +
                                       " caracteres; o máximo é " + std::to_string(f.size) + ".",
                                   json::object{{"column", f.name}, {"change", at.change}});
                continue;
            }
            if (!data::utf8Valid(t))
                throw RpcError(data::rpc::InvalidParams,
                               at.text() + ": a coluna " + f.name + " não é texto UTF-8 válido.");
            if (t.find('\0') != std::string::npos)
                throw RpcError(data::rpc::InvalidParams,
                               at.text() + ": a coluna " + f.name + " contém o caractere nulo.");
            const std::size_t n = data::utf8Length(t);
            if (f.size > 0 && n > static_cast<std::size_t>(f.size))
                throw RpcError(data::rpc::InvalidParams,
                               at.text() + ": a coluna " + f.name + " tem " + std::to_string(n) +
                                   " caracteres; o máximo é " + std::to_string(f.size) + ".",
                               json::object{{"column", f.name}, {"change", at.change}});
        }
    }

    [[noreturn]] void conflict(const ChangeAt& at)
    {
        throw RpcError(data::rpc::Conflict, "Registro alterado por outro usuário.",
                       json::object{{"table", at.table->name}, {"change", at.change}});
    }

    static std::vector<SqlValue> sqlRow(const Row& row) { return valuesOf(row); }

    // The values of a row of the call's changes.
    std::vector<SqlValue> changeValues(const Row& row) { return prepared_ ? prepared_->take(row) : valuesOf(row); }

    static bool compared(const Table& t, std::size_t i)
    {
        return std::find(t.notCompared.begin(), t.notCompared.end(), i) == t.notCompared.end();
    }

    static bool sameRow(const Table& t, const Row& a, const Row& b)
    {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (compared(t, i) && !sameValue(a[i], b[i]))
                return false;
        return true;
    }

    void insert(const ChangeAt& at, const Row& row)
    {
        const Key key = requireKey(at, row);
        const Table& t = *at.table;
        if (const Row* s = storedRow(t, key)) {
            for (std::size_t i = 0; i < row.size(); ++i)
                if (!sameValue((*s)[i], row[i]))
                    conflict(at);
            ++counts_.unchanged;  // sent again after it was stored
            return;
        }
        checkWidths(at, row);
        write(t.insertSql, changeValues(row), at, true);
        remember(t, key, &row);
        changed_.push_back({&t, ChangeOp::Insert, {}, &row});
        ++counts_.inserted;
    }

    // An update to write: where it stands in the packet, the change, whether its code changes,
    // and the row as stored.
    struct PlannedUpdate {
        ChangeAt at;
        const data::Change* change;
        bool moves;
        Row before;
    };

    // All updates are judged against the rows as the deletes left them, then written: rows
    // that change their code first move aside, so a chain of renumbered codes (02 to 01, 03 to
    // 02) applies in any order.
    void applyUpdates(const Changes& set)
    {
        const Table& t = *set.table;
        std::vector<PlannedUpdate> plan = planUpdates(set);
        const std::vector<std::vector<SqlValue>> where = parkMovingRows(t, plan);
        flush();
        writeUpdates(t, plan, where);
        flush();
    }

    // The set's updates still to write. One already stored counts as unchanged; one that finds
    // its row otherwise than it expects is a conflict.
    std::vector<PlannedUpdate> planUpdates(const Changes& set)
    {
        const Table& t = *set.table;
        std::vector<PlannedUpdate> plan;
        for (std::size_t i = 0; i < set.changes.size(); ++i) {
            const data::Change& ch = set.changes[i];
            if (ch.op != ChangeOp::Update)
                continue;
            const ChangeAt at{&t, i + 1};
            const Key oldKey = requireKey(at, ch.oldRow);
            const Key newKey = requireKey(at, ch.newRow);
            requireSameBudget(at, ch);
            if (auto s = stored(t, oldKey)) {
                bool pending = false;
                bool matches = true;
                for (std::size_t k = 0; k < s->size(); ++k) {
                    if (sameValue((*s)[k], ch.newRow[k]))
                        continue;
                    if (!sameValue((*s)[k], ch.oldRow[k]))
                        matches = false;
                    pending = true;
                }
                if (matches && !pending) {
                    ++counts_.unchanged;
                    continue;
                }
                if (matches) {
                    checkWidths(at, ch.newRow);
                    plan.push_back({at, &ch, newKey != oldKey, std::move(*s)});
                    continue;
                }
            }
            // Renumbered and already applied: the row waits under its new code.
            if (newKey != oldKey) {
                if (auto s = stored(t, newKey); s && sameRow(t, *s, ch.newRow)) {
                    ++counts_.unchanged;
                    continue;
                }
            }
            conflict(at);
        }
        return plan;
    }

    // Each row whose code changes moves aside under a code no row has ("~1", "~2", ...); the
    // key each planned update then finds its row under.
    std::vector<std::vector<SqlValue>> parkMovingRows(const Table& t, const std::vector<PlannedUpdate>& plan)
    {
        std::size_t aside = 0;
        std::vector<std::vector<SqlValue>> where(plan.size());
        for (std::size_t p = 0; p < plan.size(); ++p) {
            where[p] = t.keyOf(plan[p].change->oldRow);
            if (!plan[p].moves)
                continue;
            Row parked = plan[p].change->oldRow;
            parked[t.key.back()] = Value("~" + std::to_string(++aside));
            std::vector<SqlValue> params = sqlRow(parked);
            params.insert(params.end(), where[p].begin(), where[p].end());
            write(t.updateSql, std::move(params), plan[p].at, false);
            remember(t, where[p], nullptr);
            where[p] = t.keyOf(parked);
            remember(t, where[p], keep(t, std::move(parked)));
        }
        return where;
    }

    void writeUpdates(const Table& t, std::vector<PlannedUpdate>& plan, const std::vector<std::vector<SqlValue>>& where)
    {
        for (std::size_t p = 0; p < plan.size(); ++p) {
            std::vector<SqlValue> params = changeValues(plan[p].change->newRow);
            params.insert(params.end(), where[p].begin(), where[p].end());
            write(t.updateSql, std::move(params), plan[p].at, false);
            remember(t, where[p], nullptr);
            remember(t, t.keyOf(plan[p].change->newRow), &plan[p].change->newRow);
            changed_.push_back({&t, ChangeOp::Update, std::move(plan[p].before), &plan[p].change->newRow});
            ++counts_.updated;
        }
    }

    void remove(const ChangeAt& at, const Changes& set)
    {
        const Row& oldRow = set.changes[at.change - 1].oldRow;
        const Key key = requireKey(at, oldRow);
        const Table& t = *at.table;
        auto s = stored(t, key);
        if (!s) {
            ++counts_.unchanged;  // already gone
            return;
        }
        if (!sameRow(t, *s, oldRow)) {
            // Deleted before, and the code since taken by a row this same call renumbers.
            for (const data::Change& ch : set.changes)
                if (ch.op == ChangeOp::Update && t.keyOf(ch.newRow) == key && t.keyOf(ch.oldRow) != key &&
                    sameRow(t, *s, ch.newRow)) {
                    ++counts_.unchanged;
                    return;
                }
            conflict(at);
        }
        write(t.deleteSql, key, at, false);
        remember(t, key, nullptr);
        changed_.push_back({&t, ChangeOp::Delete, std::move(*s), nullptr});
        ++counts_.deleted;
    }

    Connection& c_;
    bool lock_;
    PreparedValues* prepared_;
    std::map<const Table*, StoredRows> known_;
    const std::string* pendingSql_ = nullptr;
    bool pendingInsert_ = false;
    std::vector<std::vector<SqlValue>> pending_;
    std::vector<ChangeAt> pendingAt_;
    Counts counts_;
    std::set<std::vector<SqlValue>> budgets_;
    const Key* lastBudget_ = nullptr;  // in `budgets_`: the one a key named last
    std::vector<RowChange> changed_;
};

}  // namespace

std::vector<SqlValue> PreparedValues::take(const Row& row)
{
    const auto it = rows_.find(&row);
    if (it == rows_.end() || it->second.taken)
        return valuesOf(row);
    it->second.taken = true;
    return std::move(it->second.values);
}

void PreparedValues::prepare(const Row& row)
{
    rows_[&row] = Entry{valuesOf(row), false};
}

PreparedValues prepareValues(std::initializer_list<const Changes*> sets)
{
    PreparedValues prepared;
    for (const Changes* s : sets)
        for (const data::Change& ch : s->changes)
            if (ch.op != ChangeOp::Delete)
                prepared.prepare(ch.newRow);
    return prepared;
}

Applied applyChanges(Connection& c, std::initializer_list<const Changes*> sets, PreparedValues* prepared)
{
    Applier applier(c, prepared);
    for (const Changes* s : sets)
        applier.apply(*s);
    return {applier.counts(), std::move(applier.changed()), applier.budgets()};
}

void keepToBudget(Changes& set, const std::vector<Value>& budget)
{
    const Table& t = *set.table;
    for (std::size_t i = 0; i < set.changes.size(); ++i) {
        data::Change& ch = set.changes[i];
        if (ch.op == ChangeOp::Insert) {
            Row& r = ch.newRow;
            bool unnamed = false;
            for (std::size_t k = 0; k < budgetKeyCount; ++k)
                unnamed = unnamed || blank(r[t.key[k]]);
            for (std::size_t k = 0; unnamed && k < budgetKeyCount; ++k)
                r[t.key[k]] = budget[k];
        }
        for (const Row* r : {&ch.oldRow, &ch.newRow}) {
            if ((r == &ch.oldRow && ch.op == ChangeOp::Insert) || (r == &ch.newRow && ch.op == ChangeOp::Delete))
                continue;  // an insert has no old values, a delete no new ones
            for (std::size_t k = 0; k < budgetKeyCount; ++k)
                if (!sameValue((*r)[t.key[k]], budget[k]))
                    throw RpcError(data::rpc::InvalidParams,
                                   "Alteração " + std::to_string(i + 1) + " do " + t.label +
                                       ": o registro é de outro orçamento que o da chamada.",
                                   json::object{{"column", (*t.layout)[t.key[k]].name}, {"change", i + 1}});
        }
    }
}

void fillBudgetKeys(Changes& interlocutors, const Changes& address)
{
    std::optional<std::vector<Value>> keys;
    for (const data::Change& ch : address.changes) {
        const Row& r = ch.op == ChangeOp::Delete ? ch.oldRow : ch.newRow;
        if (!blank(r[0]) && !blank(r[1]) && !blank(r[2])) {
            keys = std::vector<Value>{r[0], r[1], r[2]};
            break;
        }
    }
    for (std::size_t i = 0; i < interlocutors.changes.size(); ++i) {
        data::Change& ch = interlocutors.changes[i];
        if (ch.op != ChangeOp::Insert)
            continue;
        Row& r = ch.newRow;
        if (!blank(r[0]) && !blank(r[1]) && !blank(r[2]))
            continue;
        if (!keys)
            throw RpcError(data::rpc::InvalidParams,
                           "Alteração " + std::to_string(i + 1) +
                               " do interlocutor: inclusão sem as chaves do orçamento (CDFILIAL, NRORCAEVENTO, "
                               "NRSEQORCAEVE) e sem alteração de endereço na mesma chamada de onde tomá-las.");
        r[0] = (*keys)[0];
        r[1] = (*keys)[1];
        r[2] = (*keys)[2];
    }
}

}  // namespace klv::appserver
