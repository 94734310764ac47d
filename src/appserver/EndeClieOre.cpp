#include "EndeClieOre.h"

#include "storage/Schema.h"

#include "klv/data/inlayout.h"
#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <algorithm>
#include <set>
#include <tuple>

namespace klv::appserver {
namespace {

namespace json = boost::json;
namespace layouts = data::layouts;
using data::ChangeOp;
using data::FieldDef;
using data::Fields;
using data::FieldType;
using data::Row;
using data::Value;

//------------------------------------------------------------------------------
// Values between packets and columns

SqlValue toSql(const Value& v)
{
    if (v.isText())
        return v.text();
    if (v.isDateTime()) {
        std::string iso = v.dateTime().toIso();
        iso[10] = ' ';
        return iso;
    }
    return std::nullopt;
}

Value fromSql(const SqlValue& v, const FieldDef& f)
{
    if (!v)
        return Value();
    if (f.type == FieldType::DateTime) {
        // PostgreSQL may add fractions of a second; the packets carry whole seconds.
        auto dt = data::DateTime::parse(std::string_view(*v).substr(0, 19));
        if (!dt)
            throw StorageError(StorageError::Kind::Failure, "data inválida armazenada na coluna " + f.name);
        return Value(*dt);
    }
    return Value(*v);
}

bool blank(const Value& v)
{
    if (v.isNull())
        return true;
    if (!v.isText())
        return false;
    return std::all_of(v.text().begin(), v.text().end(), [](char c) { return c == ' '; });
}

// Null and the empty text mean the same to the screen: an empty box.
bool sameValue(const Value& a, const Value& b)
{
    const bool ea = a.isNull() || (a.isText() && a.text().empty());
    const bool eb = b.isNull() || (b.isText() && b.text().empty());
    if (ea || eb)
        return ea && eb;
    return a == b;
}

std::string columnList(const Fields& fields, const char* prefix = "")
{
    std::string s;
    for (const FieldDef& f : fields) {
        s += s.empty() ? "" : ", ";
        s += prefix;
        s += f.name;
    }
    return s;
}

std::string marks(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += i ? ", ?" : "?";
    return s;
}

//------------------------------------------------------------------------------
// The two budget tables, described once

struct Table {
    std::string name;       // ENDECLIEORCA, INTECLIEOREV
    std::string label;      // for the operator: "endereço", "interlocutor"
    const Fields* layout;   // the packet layout, which is also the table's columns
    std::vector<std::size_t> key;
    std::vector<std::size_t> notCompared;  // columns a delete does not compare
    std::string selectSql, selectForUpdateSql, insertSql, updateSql, deleteSql;

    Table(std::string n, std::string l, const Fields& fields, std::initializer_list<const char*> keyNames,
          std::initializer_list<const char*> skipOnDelete)
        : name(std::move(n)), label(std::move(l)), layout(&fields)
    {
        std::string where;
        for (const char* k : keyNames) {
            key.push_back(static_cast<std::size_t>(data::fieldIndex(fields, k)));
            where += where.empty() ? "" : " AND ";
            where += std::string(k) + " = ?";
        }
        for (const char* k : skipOnDelete)
            notCompared.push_back(static_cast<std::size_t>(data::fieldIndex(fields, k)));
        selectSql = "SELECT " + columnList(fields) + " FROM " + name + " WHERE " + where;
        selectForUpdateSql = selectSql + " FOR UPDATE";
        insertSql = "INSERT INTO " + name + " (" + columnList(fields) + ") VALUES (" + marks(fields.size()) + ")";
        std::string set;
        for (const FieldDef& f : fields) {
            set += set.empty() ? "" : ", ";
            set += f.name + " = ?";
        }
        updateSql = "UPDATE " + name + " SET " + set + " WHERE " + where;
        deleteSql = "DELETE FROM " + name + " WHERE " + where;
    }

    [[nodiscard]] std::vector<SqlValue> keyOf(const Row& row) const
    {
        std::vector<SqlValue> k;
        for (std::size_t i : key)
            k.push_back(toSql(row[i]));
        return k;
    }
};

const Table& addressTable()
{
    static const Table t("ENDECLIEORCA", "endereço", layouts::endeNovoClie(),
                         {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"}, {});
    return t;
}

// CDCLIENTE is written onto every interlocutor by the screen itself at each submission while
// its change log still holds the values loaded before; a delete therefore does not compare it.
const Table& interlocutorTable()
{
    static const Table t("INTECLIEOREV", "interlocutor", layouts::inteclieOrev(),
                         {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "CDINTECLIEOREV"}, {"CDCLIENTE"});
    return t;
}

std::vector<Row> readRows(Connection& c, const std::string& sql, const std::vector<SqlValue>& params,
                          const Fields& fields)
{
    std::vector<Row> rows;
    for (const SqlRow& r : c.query(sql, params)) {
        Row row;
        row.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
            row.push_back(fromSql(r[i], fields[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

//------------------------------------------------------------------------------
// Arguments

std::string textArgument(const json::array& params, std::size_t i, const char* name, const char* method)
{
    const json::value& v = params[i];
    if (!v.is_string())
        throw RpcError(data::rpc::InvalidParams, std::string("Argumento ") + std::to_string(i + 1) + " (" + name + ") de "
                                                     + method + " deve ser texto.");
    std::string text(v.get_string().data(), v.get_string().size());
    // PostgreSQL ends a text at a NUL; "0001\u0000x" must not read budget "0001".
    if (text.find('\0') != std::string::npos)
        throw RpcError(data::rpc::InvalidParams, std::string("Argumento ") + std::to_string(i + 1) + " (" + name + ") de "
                                                     + method + " contém o caractere nulo.");
    return text;
}

void expectCount(const json::array& params, std::size_t n, const char* method)
{
    if (params.size() != n)
        throw RpcError(data::rpc::InvalidParams, std::string(method) + " espera " + std::to_string(n) + " argumento"
                                                     + (n == 1 ? "" : "s") + "; recebeu " + std::to_string(params.size())
                                                     + ".");
}

//------------------------------------------------------------------------------
// GetEndeClie, GetParamOrcaEven

// The data packet of `rows` read with the columns of `fields`, as data::toJson writes it,
// built straight from the database's text.
json::value packetJson(const Fields& fields, const std::vector<SqlRow>& rows)
{
    json::array out;
    out.reserve(rows.size());
    for (const SqlRow& r : rows) {
        json::array a;
        a.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!r[i])
                a.emplace_back(nullptr);
            else if (fields[i].type == FieldType::DateTime)
                a.emplace_back(fromSql(r[i], fields[i]).dateTime().toIso());
            else
                a.emplace_back(json::string_view(*r[i]));
        }
        out.emplace_back(std::move(a));
    }
    json::object packet;
    packet.reserve(2);
    packet.emplace("fields", data::toJson(fields));
    packet.emplace("rows", std::move(out));
    return packet;
}

json::value getEndeClie(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 3, "GetEndeClie");
    std::vector<SqlValue> key = {textArgument(params, 0, "CDFILIAL", "GetEndeClie"),
                                 textArgument(params, 1, "NRORCAEVENTO", "GetEndeClie"),
                                 textArgument(params, 2, "NRSEQORCAEVE", "GetEndeClie")};
    static const std::string listSql =
        "SELECT " + columnList(layouts::inteclieOrev())
        + " FROM INTECLIEOREV WHERE CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ? ORDER BY CDINTECLIEOREV";
    // Both packets come from the same moment.
    const auto rows = pool.acquire()->readTogether({{addressTable().selectSql, key}, {listSql, key}});
    json::array out;
    out.reserve(2);
    out.emplace_back(packetJson(layouts::endeNovoClie(), rows.at(0)));
    out.emplace_back(packetJson(layouts::inteclieOrev(), rows.at(1)));
    return out;
}

json::value getParamOrcaEven(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 0, "GetParamOrcaEven");
    auto rows = pool.acquire()->query("SELECT IDETAPENDCLIINF FROM PARAMORCAEVEN");
    if (rows.size() > 1)
        rows.resize(1);
    return packetJson(layouts::paramOrcaEven(), rows);
}

//------------------------------------------------------------------------------
// SetCliente

struct Changes {
    const Table* table;
    std::vector<data::Change> changes;  // rows in the table's column order
};

Changes changesArgument(json::array& params, std::size_t i, const Table& table)
{
    Changes out{&table, {}};
    const json::value& v = params[i];
    if (v.is_null())
        return out;
    const std::string where = "Argumento " + std::to_string(i + 1) + " de SetCliente (alterações do " + table.label + ")";
    if (!v.is_object())
        throw RpcError(data::rpc::InvalidParams, where + " deve ser um pacote de alterações ou nulo.");
    try {
        out.changes = data::inLayout(*table.layout, data::changePacketFromJson(v)).changes;
    } catch (const data::PacketError& e) {
        throw RpcError(data::rpc::InvalidParams, where + ": " + e.what());
    }
    return out;
}

struct Counts {
    int inserted = 0, updated = 0, deleted = 0, unchanged = 0;
};

// Applies the changes of one call inside its transaction.
//
// A change is matched against the stored row with the same identifying columns:
// - insert: no row yet, it is stored; the same row already stored, nothing to do; another row
//   under that key is another operator's work (conflict);
// - update: every column of the stored row must hold either the change's old value (not
//   applied yet) or its new one (applied before); the row then takes the new values. A row
//   holding anything else is a conflict, and so is a row that is gone;
// - delete: the stored row must hold the old values; a row already gone is nothing to do.
// Applying the same changes again therefore changes nothing, and a conflict throws before the
// transaction commits, so nothing of the call is kept.
class Applier {
public:
    explicit Applier(Connection& c) : c_(c), lock_(c.kind() == DatabaseKind::PostgreSql) {}

    void apply(const Changes& set)
    {
        // Deletes first, then updates, then inserts: codes renumbered by the screen are freed
        // before they are taken again.
        for (std::size_t i = 0; i < set.changes.size(); ++i)
            if (set.changes[i].op == ChangeOp::Delete)
                remove(Where{set.table, i + 1}, set);
        applyUpdates(set);
        for (std::size_t i = 0; i < set.changes.size(); ++i)
            if (set.changes[i].op == ChangeOp::Insert)
                insert(Where{set.table, i + 1}, set.changes[i].newRow);
    }

    [[nodiscard]] const Counts& counts() const { return counts_; }
    [[nodiscard]] const std::set<std::vector<SqlValue>>& budgets() const { return budgets_; }

private:
    struct Where {
        const Table* table;
        std::size_t change;  // 1-based, in the packet's order
        [[nodiscard]] std::string text() const
        {
            return "Alteração " + std::to_string(change) + " do " + table->label;
        }
    };

    std::optional<Row> stored(const Table& t, const std::vector<SqlValue>& key)
    {
        auto rows = readRows(c_, lock_ ? t.selectForUpdateSql : t.selectSql, key, *t.layout);
        if (rows.empty())
            return std::nullopt;
        return std::move(rows.front());
    }

    void requireKey(const Where& at, const Row& row)
    {
        for (std::size_t i : at.table->key)
            if (blank(row[i]))
                throw RpcError(data::rpc::InvalidParams, at.text() + ": a coluna " + (*at.table->layout)[i].name
                                                             + " identifica o registro e não pode ser vazia.");
        const std::vector<SqlValue> k = at.table->keyOf(row);
        budgets_.insert({k[0], k[1], k[2]});
    }

    // Widths count characters; SQLite would store anything, so the server checks before writing.
    void checkWidths(const Where& at, const Row& row)
    {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const FieldDef& f = (*at.table->layout)[i];
            if (!row[i].isText())
                continue;
            const std::string& t = row[i].text();
            if (!data::utf8Valid(t))
                throw RpcError(data::rpc::InvalidParams, at.text() + ": a coluna " + f.name + " não é texto UTF-8 válido.");
            if (t.find('\0') != std::string::npos)
                throw RpcError(data::rpc::InvalidParams, at.text() + ": a coluna " + f.name + " contém o caractere nulo.");
            const std::size_t n = data::utf8Length(t);
            if (f.size > 0 && n > static_cast<std::size_t>(f.size))
                throw RpcError(data::rpc::InvalidParams,
                               at.text() + ": a coluna " + f.name + " tem " + std::to_string(n)
                                   + " caracteres; o máximo é " + std::to_string(f.size) + ".",
                               json::object{{"column", f.name}, {"change", at.change}});
        }
    }

    [[noreturn]] void conflict(const Where& at)
    {
        throw RpcError(data::rpc::Conflict, "Registro alterado por outro usuário.",
                       json::object{{"table", at.table->name}, {"change", at.change}});
    }

    static std::vector<SqlValue> sqlRow(const Row& row)
    {
        std::vector<SqlValue> v;
        v.reserve(row.size());
        for (const Value& x : row)
            v.push_back(toSql(x));
        return v;
    }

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

    void insert(const Where& at, const Row& row)
    {
        requireKey(at, row);
        const Table& t = *at.table;
        if (auto s = stored(t, t.keyOf(row))) {
            for (std::size_t i = 0; i < row.size(); ++i)
                if (!sameValue((*s)[i], row[i]))
                    conflict(at);
            ++counts_.unchanged;  // sent again after it was stored
            return;
        }
        checkWidths(at, row);
        try {
            c_.execute(t.insertSql, sqlRow(row));
        } catch (const StorageError& e) {
            // PostgreSQL: another server stored the same key between our look-up and this insert.
            if (e.kind() == StorageError::Kind::Constraint)
                conflict(at);
            throw;
        }
        ++counts_.inserted;
    }

    // All updates are judged against the rows as the deletes left them, then written: rows
    // that change their code first move aside, so a chain of renumbered codes (02 to 01, 03 to
    // 02) applies in any order.
    void applyUpdates(const Changes& set)
    {
        const Table& t = *set.table;
        struct Planned {
            Where at;
            const data::Change* change;
            bool moves;
        };
        std::vector<Planned> plan;
        for (std::size_t i = 0; i < set.changes.size(); ++i) {
            const data::Change& ch = set.changes[i];
            if (ch.op != ChangeOp::Update)
                continue;
            const Where at{&t, i + 1};
            requireKey(at, ch.oldRow);
            requireKey(at, ch.newRow);
            const auto oldKey = t.keyOf(ch.oldRow);
            const auto newKey = t.keyOf(ch.newRow);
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
                    plan.push_back({at, &ch, newKey != oldKey});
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
            c_.execute(t.updateSql, params);
            where[p] = t.keyOf(parked);
        }
        for (std::size_t p = 0; p < plan.size(); ++p) {
            std::vector<SqlValue> params = sqlRow(plan[p].change->newRow);
            params.insert(params.end(), where[p].begin(), where[p].end());
            c_.execute(t.updateSql, params);
            ++counts_.updated;
        }
    }

    void remove(const Where& at, const Changes& set)
    {
        const Row& oldRow = set.changes[at.change - 1].oldRow;
        requireKey(at, oldRow);
        const Table& t = *at.table;
        const auto key = t.keyOf(oldRow);
        auto s = stored(t, key);
        if (!s) {
            ++counts_.unchanged;  // already gone
            return;
        }
        if (!sameRow(t, *s, oldRow)) {
            // Deleted before, and the code since taken by a row this same call renumbers.
            for (const data::Change& ch : set.changes)
                if (ch.op == ChangeOp::Update && t.keyOf(ch.newRow) == key && t.keyOf(ch.oldRow) != key
                    && sameRow(t, *s, ch.newRow)) {
                    ++counts_.unchanged;
                    return;
                }
            conflict(at);
        }
        c_.execute(t.deleteSql, key);
        ++counts_.deleted;
    }

    Connection& c_;
    bool lock_;
    Counts counts_;
    std::set<std::vector<SqlValue>> budgets_;
};

// Interlocutors inserted in dialog mode arrive without the budget keys; they belong to the
// budget whose address travels in the same call.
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
                           "Alteração " + std::to_string(i + 1)
                               + " do interlocutor: inclusão sem as chaves do orçamento (CDFILIAL, NRORCAEVENTO, "
                                 "NRSEQORCAEVE) e sem alteração de endereço na mesma chamada de onde tomá-las.");
        r[0] = (*keys)[0];
        r[1] = (*keys)[1];
        r[2] = (*keys)[2];
    }
}

// The client register follows the budget's address once it carries an inscription: CLIENTE,
// its address ENDECLIE and its interlocutors INTECLIE (the budget's, under the client's code).
void updateClientRegister(Connection& c, const std::vector<SqlValue>& budget)
{
    const Fields& layout = layouts::endeNovoClie();
    auto rows = readRows(c, addressTable().selectSql, budget, layout);
    if (rows.empty())
        return;
    const Row& a = rows.front();
    auto col = [&](const char* name) -> const Value& { return a[static_cast<std::size_t>(data::fieldIndex(layout, name))]; };
    if (blank(col("NRINSJURORCA")))
        return;
    const std::string code = data::utf8Truncate(col("IDTPINJUORCA").asText() + col("NRINSJURORCA").asText(), 21);
    c.execute("INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, NMFANTCLIE) VALUES (?, ?, ?, ?, ?) "
              "ON CONFLICT (CDCLIENTE) DO UPDATE SET IDTPIJURCLIE = excluded.IDTPIJURCLIE, "
              "NRINSJURCLIE = excluded.NRINSJURCLIE, NMRAZSOCCLIE = excluded.NMRAZSOCCLIE, NMFANTCLIE = excluded.NMFANTCLIE",
              {code, toSql(col("IDTPINJUORCA")), toSql(col("NRINSJURORCA")), toSql(col("NMRAZSOCCLIE")),
               toSql(col("NMFANTCLIE"))});

    const Fields& addressCols = schema::clientAddressColumns();
    static const std::string endeSql = [&] {
        std::string set;
        for (const FieldDef& f : addressCols) {
            set += set.empty() ? "" : ", ";
            set += f.name + " = excluded." + f.name;
        }
        return "INSERT INTO ENDECLIE (CDCLIENTE, " + columnList(addressCols) + ") VALUES (" + marks(addressCols.size() + 1)
               + ") ON CONFLICT (CDCLIENTE) DO UPDATE SET " + set;
    }();
    std::vector<SqlValue> ende{code};
    for (const FieldDef& f : addressCols)
        ende.push_back(toSql(col(f.name.c_str())));
    c.execute(endeSql, ende);

    const Fields& interCols = schema::clientInterlocutorColumns();
    static const std::string interSql = "INSERT INTO INTECLIE (CDCLIENTE, CDINTECLIE, " + columnList(interCols)
                                        + ") SELECT CAST(? AS VARCHAR(21)), CDINTECLIEOREV, " + columnList(interCols)
                                        + " FROM INTECLIEOREV WHERE CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ?";
    c.execute("DELETE FROM INTECLIE WHERE CDCLIENTE = ?", {code});
    c.execute(interSql, {code, budget[0], budget[1], budget[2]});
}

json::value setCliente(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 2, "SetCliente");
    Changes address = changesArgument(params, 0, addressTable());
    Changes interlocutors = changesArgument(params, 1, interlocutorTable());
    fillBudgetKeys(interlocutors, address);

    Counts counts;
    if (!address.changes.empty() || !interlocutors.changes.empty()) {
        auto c = pool.acquire();
        Transaction tx(*c, true);
        Applier applier(*c);
        applier.apply(address);
        applier.apply(interlocutors);
        for (const auto& budget : applier.budgets())
            updateClientRegister(*c, budget);
        tx.commit();
        counts = applier.counts();
    }
    return json::object{{"inserted", counts.inserted},
                        {"updated", counts.updated},
                        {"deleted", counts.deleted},
                        {"unchanged", counts.unchanged}};
}

}  // namespace

ServerObject makeEndeClieOre(ConnectionPool& pool)
{
    ServerObject o;
    o.name = endeClieOreName;
    o.methods["GetEndeClie"] = [&pool](json::array& p) { return getEndeClie(pool, p); };
    o.methods["GetParamOrcaEven"] = [&pool](json::array& p) { return getParamOrcaEven(pool, p); };
    o.methods["SetCliente"] = [&pool](json::array& p) { return setCliente(pool, p); };
    return o;
}

void setParamOrcaEven(Connection& c, const std::string& value)
{
    if (data::utf8Length(value) > 1 || !data::utf8Valid(value))
        throw std::invalid_argument("IDETAPENDCLIINF tem um caractere no máximo");
    Transaction tx(c, true);
    c.execute("DELETE FROM PARAMORCAEVEN");
    c.execute("INSERT INTO PARAMORCAEVEN (IDETAPENDCLIINF) VALUES (?)", {value});
    tx.commit();
}

}  // namespace klv::appserver
