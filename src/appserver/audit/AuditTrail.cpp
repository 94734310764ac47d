/*
 * Keeps the trail of changed rows in KLV_AUDIT and gives it back. On the way in, record turns each
 * changed row into one INSERT whose CHANGES column is a JSON object of old and new values;
 * prepareInserts can work out that text for inserted rows beforehand, and record then takes it by
 * the row's address. On the way out, read builds entries from the filtered rows, and toJson or
 * toLine formats them. purge deletes the entries older than a given time.
 */
#include "audit/AuditTrail.h"

#include "UtcTime.h"
#include "endeclie/ClientRegister.h"
#include "endeclie/Values.h"

#include "klv/data/json_string.h"
#include "klv/data/layouts.h"

#include <boost/json.hpp>

namespace klv::appserver::audit {
namespace {

namespace json = boost::json;
using data::ChangeOp;
using data::Row;

// Must match the column list and the ? marks in insertSql and the values record pushes for each
// row, in the same order.
constexpr std::size_t auditColumns = 12;
// One row's INSERT; executeEach writes a call's rows as INSERTs of 32, 16, ... 1 rows of it.
const std::string& insertSql()
{
    static const std::string sql =
        "INSERT INTO KLV_AUDIT (CHANGED_AT, OPERATOR_NAME, REMOTE_ADDRESS, CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, "
        "TABLE_NAME, OPERATION, ROW_KEY, CDCLIENTE, CDCLIENTE_BEFORE, CHANGES) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)";
    return sql;
}

const char* operationName(ChangeOp op)
{
    switch (op) {
    case ChangeOp::Insert: return "inclusão";
    case ChangeOp::Update: return "alteração";
    case ChangeOp::Delete: return "exclusão";
    }
    return "";
}

// The value as the changes object holds it: its stored text as a JSON string, or null.
void appendJson(std::string& out, const data::Value& v)
{
    if (v.isText()) {
        data::appendJsonString(out, v.text());
        return;
    }
    const SqlValue s = toSql(v);
    if (s)
        data::appendJsonString(out, *s);
    else
        out += "null";
}

// {"COLUMN": [old, new], ...} for the columns whose value changed, in the table's order, written
// straight to text (the same text Boost.JSON writes for that object).
std::string changedColumns(const Table& t, const Row& before, const Row* after)
{
    // An empty `before` stands for an insert and a null `after` for a delete; the absent side is
    // written as null. Otherwise a row needs a value for every column of the layout, since both
    // are read by its positions. A column COL changed from A to B gives {"COL":["A","B"]}.
    std::string out;
    out.reserve(512);
    out += '{';
    const data::Value none;
    for (std::size_t i = 0; i < t.layout->size(); ++i) {
        const data::Value& was = before.empty() ? none : before[i];
        const data::Value& is = after ? (*after)[i] : none;
        if (sameValue(was, is))
            continue;
        if (out.size() > 1)
            out += ',';
        data::appendJsonString(out, (*t.layout)[i].name);
        out += ":[";
        appendJson(out, was);
        out += ',';
        appendJson(out, is);
        out += ']';
    }
    out += '}';
    return out;
}

// The client a row names: the address's inscription, an interlocutor's CDCLIENTE.
std::optional<std::string> clientOf(const Table& t, const Row& row)
{
    if (row.empty())
        return std::nullopt;
    const data::Fields& f = *t.layout;
    auto col = [&](const char* name) -> const data::Value& {
        return row[static_cast<std::size_t>(data::fieldIndex(f, name))];
    };
    // Tables are told apart by address, so `t` must be the object addressTable() returns, not a
    // copy.
    if (&t == &addressTable())
        return clientCodeOf(col("IDTPINJUORCA"), col("NRINSJURORCA"));
    if (blank(col("CDCLIENTE")))
        return std::nullopt;
    return col("CDCLIENTE").asText();
}

SqlValue orNull(const std::string& s)
{
    return s.empty() ? SqlValue() : SqlValue(s);
}

}  // namespace

// Finds a text by the row's address, not its contents, and gives it out once, since it is moved
// away; a second call for the same row gets nothing, and record works the text out again.
std::optional<std::string> PreparedInserts::take(const Row& row)
{
    const auto it = rows_.find(&row);
    if (it == rows_.end() || it->second.taken)
        return std::nullopt;
    it->second.taken = true;
    return std::move(it->second.changes);
}

// The keys are addresses of the rows inside `sets`, so those rows must stay where they are until
// record has used the result. Inserted rows whose length differs from the layout's are passed
// over.
PreparedInserts prepareInserts(std::initializer_list<const Changes*> sets)
{
    PreparedInserts prepared;
    const Row none;
    for (const Changes* set : sets)
        for (const data::Change& ch : set->changes)
            if (ch.op == ChangeOp::Insert && ch.newRow.size() == set->table->layout->size())
                prepared.rows_[&ch.newRow] = {changedColumns(*set->table, none, &ch.newRow), false};
    return prepared;
}

// Insert and update need a non-null `after`. No transaction is opened here: whether the trail is
// kept or undone together with the changes themselves rests with the caller.
void record(Connection& c, const Origin& origin, const std::vector<RowChange>& changed,
            const std::map<std::vector<SqlValue>, std::string>& clients, PreparedInserts* prepared)
{
    if (changed.empty())
        return;
    const std::string now = utcNowText();
    // In order, in as few statements as the sizes allow (on PostgreSQL in one exchange): the rows
    // keep the order of their IDs.
    std::vector<std::vector<SqlValue>> rows(changed.size());
    for (std::size_t r = 0; r < changed.size(); ++r) {
        std::vector<SqlValue>& params = rows[r];
        params.reserve(auditColumns);
        const RowChange& ch = changed[r];
        const Table& t = *ch.table;
        const Row& current = ch.op == ChangeOp::Delete ? ch.before : *ch.after;
        // The first three values must be the budget's keys, as they fill their own columns below.
        // The whole key is also joined into one text: 0001, 0000012345, 01, 2 gives
        // 0001/0000012345/01/2.
        std::vector<SqlValue> key = t.keyOf(current);
        std::string rowKey;
        for (const SqlValue& k : key) {
            if (!rowKey.empty())
                rowKey += '/';
            rowKey += k.value_or("");
        }
        std::optional<std::string> client = clientOf(t, current);
        // A row that names no client gets the one `clients` holds for its budget, or NULL if there
        // is none.
        if (!client) {
            const std::vector<SqlValue> budget(key.begin(), key.begin() + budgetKeyCount);
            const auto it = clients.find(budget);
            if (it != clients.end())
                client = it->second;
        }
        // Set only when an update moved the row to another client: from F1 to J2 stores J2 in
        // CDCLIENTE and F1 here, so that a search for either finds the entry.
        std::optional<std::string> before;
        if (ch.op == ChangeOp::Update)
            if (auto b = clientOf(t, ch.before); b && b != client)
                before = b;
        std::optional<std::string> changes;
        if (prepared && ch.op == ChangeOp::Insert)
            changes = prepared->take(*ch.after);
        if (!changes)
            changes = changedColumns(t, ch.before, ch.after);
        params.emplace_back(now);
        params.push_back(orNull(origin.operatorName));
        params.push_back(orNull(origin.address));
        // Moved only now: the row key and the client lookup above needed these values intact.
        params.push_back(std::move(key[0]));
        params.push_back(std::move(key[1]));
        params.push_back(std::move(key[2]));
        params.emplace_back(t.name);
        params.emplace_back(operationName(ch.op));
        params.emplace_back(std::move(rowKey));
        params.push_back(std::move(client));
        params.push_back(std::move(before));
        params.push_back(std::move(changes));
    }
    c.executeEach(insertSql(), rows);
}

std::vector<Entry> read(Connection& c, const Filter& filter)
{
    // The constant condition lets each filter add its own AND. Values must be pushed in the order
    // of their ? marks.
    std::string sql = "SELECT ID, CHANGED_AT, OPERATOR_NAME, REMOTE_ADDRESS, CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, "
                      "TABLE_NAME, OPERATION, ROW_KEY, CDCLIENTE, CDCLIENTE_BEFORE, CHANGES FROM KLV_AUDIT WHERE 1 = 1";
    std::vector<SqlValue> params;
    if (filter.budget) {
        sql += " AND CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ?";
        params.insert(params.end(), filter.budget->begin(), filter.budget->end());
    }
    if (filter.client) {
        sql += " AND (CDCLIENTE = ? OR CDCLIENTE_BEFORE = ?)";
        params.push_back(filter.client);
        params.push_back(filter.client);
    }
    if (filter.operatorName) {
        sql += " AND OPERATOR_NAME = ?";
        params.push_back(filter.operatorName);
    }
    if (filter.since) {
        // Comparing as text works as long as `since` has the stored YYYY-MM-DD HH:MM:SS form; the
        // given second is included.
        sql += " AND CHANGED_AT >= ?";
        params.push_back(filter.since);
    }
    sql += " ORDER BY CHANGED_AT DESC, ID DESC";
    std::vector<Entry> out;
    for (const SqlRow& r : c.query(sql, params)) {
        Entry e;
        e.id = r[0].value_or("");
        e.changedAt = r[1].value_or("");
        e.operatorName = r[2];
        e.address = r[3];
        // Columns 4 to 6 of the SELECT are the budget's keys, so the table name follows at 7; a
        // change to that list shifts these indexes.
        for (int k = 0; k < 3; ++k)
            e.budget[k] = r[4 + static_cast<std::size_t>(k)].value_or("");
        e.table = r[7].value_or("");
        e.operation = r[8].value_or("");
        e.rowKey = r[9].value_or("");
        e.client = r[10];
        e.clientBefore = r[11];
        e.changes = r[12].value_or("{}");
        out.push_back(std::move(e));
    }
    return out;
}

json::object toJson(const Entry& e)
{
    auto opt = [](const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); };
    json::value changes;
    try {
        // Text that doesn't parse as JSON is passed on as a plain string, so one such entry
        // doesn't stop the whole listing.
        changes = json::parse(e.changes);
    } catch (const std::exception&) {
        changes = e.changes;
    }
    return json::object{{"id", e.id},
                        {"time", e.changedAt},
                        {"operator", opt(e.operatorName)},
                        {"address", opt(e.address)},
                        {"budget", json::array{e.budget[0], e.budget[1], e.budget[2]}},
                        {"table", e.table},
                        {"operation", e.operation},
                        {"key", e.rowKey},
                        {"client", opt(e.client)},
                        {"clientBefore", opt(e.clientBefore)},
                        {"changes", std::move(changes)}};
}

std::string toLine(const Entry& e)
{
    std::string line = e.changedAt + "  " + e.operatorName.value_or("-") + "  " + e.address.value_or("-") + "  " +
                       e.budget[0] + "/" + e.budget[1] + "/" + e.budget[2] + "  " + e.table + "  " + e.operation +
                       "  " + e.rowKey;
    json::value changes;
    try {
        changes = json::parse(e.changes);
    } catch (const std::exception&) {
        return line + "  " + e.changes;
    }
    if (!changes.is_object())
        return line;
    // Strings keep their JSON quotes, so an empty one shows as "" and differs from (vazio), which
    // stands for null.
    auto text = [](const json::value& v) { return v.is_null() ? std::string("(vazio)") : json::serialize(v); };
    for (const auto& [column, pair] : changes.as_object()) {
        if (!pair.is_array() || pair.as_array().size() != 2)
            continue;
        line += "  " + std::string(column) + ": " + text(pair.as_array()[0]) + " -> " + text(pair.as_array()[1]);
    }
    return line;
}

std::int64_t purge(Connection& c, const std::string& before)
{
    Transaction tx(c, true);
    // Strictly earlier: with 2024-01-01 00:00:00, an entry of that very second stays. The count is
    // returned only after the commit.
    const auto n = c.execute("DELETE FROM KLV_AUDIT WHERE CHANGED_AT < ?", {before});
    tx.commit();
    return n;
}

}  // namespace klv::appserver::audit
