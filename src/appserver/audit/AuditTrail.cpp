#include "audit/AuditTrail.h"

#include "UtcTime.h"
#include "endeclie/ClientRegister.h"
#include "endeclie/Values.h"

#include "klv/data/layouts.h"

#include <boost/json.hpp>

namespace klv::appserver::audit {
namespace {

namespace json = boost::json;
using data::ChangeOp;
using data::Row;

constexpr const char* insertSql =
    "INSERT INTO KLV_AUDIT (CHANGED_AT, OPERATOR_NAME, REMOTE_ADDRESS, CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, "
    "TABLE_NAME, OPERATION, ROW_KEY, CDCLIENTE, CDCLIENTE_BEFORE, CHANGES) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* operationName(ChangeOp op)
{
    switch (op) {
    case ChangeOp::Insert:
        return "inclusão";
    case ChangeOp::Update:
        return "alteração";
    case ChangeOp::Delete:
        return "exclusão";
    }
    return "";
}

json::value jsonOf(const data::Value& v)
{
    const SqlValue s = toSql(v);
    return s ? json::value(*s) : json::value(nullptr);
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

void record(Connection& c, const Origin& origin, const std::vector<RowChange>& changed,
            const std::map<std::vector<SqlValue>, std::string>& clients)
{
    if (changed.empty())
        return;
    const std::string now = utcNowText();
    std::vector<std::vector<SqlValue>> rows;
    rows.reserve(changed.size());
    for (const RowChange& ch : changed) {
        const Table& t = *ch.table;
        const Row& current = ch.op == ChangeOp::Delete ? ch.before : ch.after;
        const std::vector<SqlValue> key = t.keyOf(current);
        std::string rowKey;
        for (const SqlValue& k : key)
            rowKey += (rowKey.empty() ? "" : "/") + k.value_or("");
        json::object columns;
        for (std::size_t i = 0; i < t.layout->size(); ++i) {
            const data::Value none;
            const data::Value& was = ch.before.empty() ? none : ch.before[i];
            const data::Value& is = ch.after.empty() ? none : ch.after[i];
            if (!sameValue(was, is))
                columns[(*t.layout)[i].name] = json::array{jsonOf(was), jsonOf(is)};
        }
        std::optional<std::string> client = clientOf(t, current);
        const std::vector<SqlValue> budget(key.begin(), key.begin() + budgetKeyCount);
        if (!client) {
            const auto it = clients.find(budget);
            if (it != clients.end())
                client = it->second;
        }
        std::optional<std::string> before;
        if (ch.op == ChangeOp::Update)
            if (auto b = clientOf(t, ch.before); b && b != client)
                before = b;
        rows.push_back({now, orNull(origin.operatorName), orNull(origin.address), key[0], key[1], key[2], t.name,
                        std::string(operationName(ch.op)), rowKey, client, before, json::serialize(columns)});
    }
    c.executeEach(insertSql, rows);
}

std::vector<Entry> read(Connection& c, const Filter& filter)
{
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
    std::string line = e.changedAt + "  " + e.operatorName.value_or("-") + "  " + e.address.value_or("-") + "  "
                       + e.budget[0] + "/" + e.budget[1] + "/" + e.budget[2] + "  " + e.table + "  " + e.operation
                       + "  " + e.rowKey;
    json::value changes;
    try {
        changes = json::parse(e.changes);
    } catch (const std::exception&) {
        return line + "  " + e.changes;
    }
    if (!changes.is_object())
        return line;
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
    const auto n = c.execute("DELETE FROM KLV_AUDIT WHERE CHANGED_AT < ?", {before});
    tx.commit();
    return n;
}

}  // namespace klv::appserver::audit
