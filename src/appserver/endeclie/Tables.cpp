/*
 * Builds the SQL text for the budget and client tables from the field layouts, and converts
 * between rows and bound values. A Table composes its statements once, in its constructor;
 * addressTable and interlocutorTable return the same static object on each call, so its address
 * can serve as a map key. Parameters are bound by position, so the statements, keyOf and readRows
 * all depend on the same column order.
 */
#include "endeclie/Tables.h"

#include "endeclie/Values.h"
#include "storage/Schema.h"

#include "klv/data/layouts.h"

namespace klv::appserver {

using data::FieldDef;
using data::Fields;
using data::Row;
namespace layouts = data::layouts;

std::string columnList(const Fields& fields)
{
    std::string s;
    for (const FieldDef& f : fields) {
        s += s.empty() ? "" : ", ";
        s += f.name;
    }
    return s;
}

// placeholders(3) gives "?, ?, ?", and 0 gives an empty string.
std::string placeholders(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += i ? ", ?" : "?";
    return s;
}

Table::Table(std::string n, std::string l, const Fields& fields, std::initializer_list<const char*> keyNames,
             std::initializer_list<const char*> skipOnDelete)
    : name(std::move(n)), label(std::move(l)), layout(&fields)
{
    std::string where;
    for (const char* k : keyNames) {
        // Order matters here: the budget keys must come first, because budgetWhere takes the
        // leading budgetKeyCount entries, and a row's own code last, because the change applier
        // renumbers key.back().
        key.push_back(static_cast<std::size_t>(data::fieldIndex(fields, k)));
        where += where.empty() ? "" : " AND ";
        where += std::string(k) + " = ?";
    }
    for (const char* k : skipOnDelete)
        notCompared.push_back(static_cast<std::size_t>(data::fieldIndex(fields, k)));
    selectSql = "SELECT " + columnList(fields) + " FROM " + name + " WHERE " + where;
    selectForUpdateSql = selectSql + " FOR UPDATE";
    std::string budgetWhere;
    for (std::size_t k = 0; k < budgetKeyCount; ++k) {
        budgetWhere += k ? " AND " : "";
        budgetWhere += fields[key[k]].name + " = ?";
    }
    budgetSql = "SELECT " + columnList(fields) + " FROM " + name + " WHERE " + budgetWhere;
    budgetForUpdateSql = budgetSql + " FOR UPDATE";
    insertSql = "INSERT INTO " + name + " (" + columnList(fields) + ") VALUES (" + placeholders(fields.size()) + ")";
    std::string set;
    // The key columns are set too, which lets one statement renumber a row. Its parameters are the
    // whole new row followed by the key the row is stored under now.
    for (const FieldDef& f : fields) {
        set += set.empty() ? "" : ", ";
        set += f.name + " = ?";
    }
    updateSql = "UPDATE " + name + " SET " + set + " WHERE " + where;
    deleteSql = "DELETE FROM " + name + " WHERE " + where;
}

// Values follow the order of the key names, so the result binds directly to the WHERE of selectSql
// and deleteSql, and its leading part to budgetSql.
std::vector<SqlValue> Table::keyOf(const Row& row) const
{
    std::vector<SqlValue> k;
    for (std::size_t i : key)
        k.push_back(toSql(row[i]));
    return k;
}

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
        // Columns are matched by position, not by name: the query must select the columns of
        // `fields` in their order.
        for (std::size_t i = 0; i < fields.size(); ++i)
            row.push_back(fromSql(r[i], fields[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace statements {

const std::string& interlocutorsOfBudget()
{
    static const std::string sql = [] {
        const Fields& fields = layouts::inteclieOrev();
        // Leaves out the leading budget keys, which the caller already binds; this relies on the
        // layout starting with them.
        const Fields afterKeys(fields.begin() + budgetKeyCount, fields.end());
        return "SELECT " + columnList(afterKeys) + " FROM INTECLIEOREV WHERE " + fields[0].name + " = ? AND " +
               fields[1].name + " = ? AND " + fields[2].name + " = ? ORDER BY CDINTECLIEOREV";
    }();
    return sql;
}

const std::string& upsertClientAddress()
{
    static const std::string sql = [] {
        const Fields& columns = schema::clientAddressColumns();
        std::string set;
        for (const FieldDef& f : columns) {
            set += set.empty() ? "" : ", ";
            // `excluded` is the row the insert proposed, so an address already stored for the
            // client takes the new values.
            set += f.name + " = excluded." + f.name;
        }
        return "INSERT INTO ENDECLIE (CDCLIENTE, " + columnList(columns) + ") VALUES (" +
               placeholders(columns.size() + 1) + ") ON CONFLICT (CDCLIENTE) DO UPDATE SET " + set;
    }();
    return sql;
}

const std::string& copyClientInterlocutors()
{
    static const std::string sql = [] {
        const Fields& columns = schema::clientInterlocutorColumns();
        // The code is bound first, then the three budget keys. The cast length matches the 21 to
        // which clientCodeOf cuts. One column list serves both sides, so those columns must have
        // the same names in both tables.
        return "INSERT INTO INTECLIE (CDCLIENTE, CDINTECLIE, " + columnList(columns) +
               ") SELECT CAST(? AS VARCHAR(21)), CDINTECLIEOREV, " + columnList(columns) +
               " FROM INTECLIEOREV WHERE CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ?";
    }();
    return sql;
}

}  // namespace statements

}  // namespace klv::appserver
