/*
 * Builds the server's SQL tables and brings a database up to the newest schema version. Column
 * definitions are turned into CREATE TABLE text, the text is grouped into one script per version,
 * and migrate runs the scripts a database still lacks, in order. The number reached is kept in
 * KLV_SCHEMA_VERSION, which storedVersion can read without creating anything. The client tables
 * take their columns from the same layouts as the budget tables, through two filtered lists that
 * callers outside can use too.
 */
#include "storage/Schema.h"

#include "klv/data/layouts.h"

#include <algorithm>

namespace klv::appserver::schema {
namespace {

using data::FieldDef;
using data::Fields;
using data::FieldType;

// The size counts only for columns that are not DateTime: a String of size 30 gives VARCHAR(30),
// while a DateTime gives TIMESTAMP whatever its size.
std::string columnType(const FieldDef& f)
{
    return f.type == FieldType::DateTime ? "TIMESTAMP" : "VARCHAR(" + std::to_string(f.size) + ")";
}

bool isIn(const std::string& name, std::initializer_list<const char*> names)
{
    // Compares text, not pointers, because name is a std::string; the match is exact and
    // case-sensitive.
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// CREATE TABLE from column definitions; key columns are NOT NULL.
std::string createTable(const std::string& table, const Fields& columns, std::initializer_list<const char*> key)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (\n";
    for (const FieldDef& f : columns) {
        sql += "  " + f.name + " " + columnType(f);
        if (isIn(f.name, key))
            sql += " NOT NULL";
        // A comma after the last column is right too, because the PRIMARY KEY clause always
        // follows.
        sql += ",\n";
    }
    sql += "  PRIMARY KEY (";
    bool first = true;
    for (const char* k : key) {
        sql += first ? "" : ", ";
        sql += k;
        first = false;
    }
    sql += ")\n);\n";
    return sql;
}

FieldDef text(const char* name, int size)
{
    return FieldDef{name, FieldType::String, size, false, data::DefaultProviderFlags};
}

// Takes the first list by value, so appending never alters the caller's list.
Fields concat(Fields a, const Fields& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parts of this script come from the shared layouts, so a layout change reaches only databases
// created afterwards. One already at version 1 or higher skips this step and needs a new migration
// to get the column.
std::string version1()
{
    std::string sql;
    sql += createTable("PAIS", {text("CDPAIS", 4), text("NMPAIS", 30)}, {"CDPAIS"});
    sql +=
        createTable("ESTADO", {text("CDPAIS", 4), text("SGESTADO", 2), text("NMESTADO", 30)}, {"CDPAIS", "SGESTADO"});
    sql += createTable("MUNICIPIO",
                       {text("CDPAIS", 4), text("SGESTADO", 2), text("CDMUNICIPIO", 4), text("NMMUNICIPIO", 30)},
                       {"CDPAIS", "SGESTADO", "CDMUNICIPIO"});
    sql += createTable(
        "BAIRRO",
        {text("CDPAIS", 4), text("SGESTADO", 2), text("CDMUNICIPIO", 4), text("CDBAIRRO", 10), text("NMBAIRRO", 50)},
        {"CDPAIS", "SGESTADO", "CDMUNICIPIO", "CDBAIRRO"});
    sql += createTable("CLIENTE",
                       {text("CDCLIENTE", 21), text("IDTPIJURCLIE", 1), text("NRINSJURCLIE", 21),
                        text("NMRAZSOCCLIE", 50), text("NMFANTCLIE", 50)},
                       {"CDCLIENTE"});
    // With NRINSJURCLIE first, the index serves a search by that column alone as well as by both.
    sql += "CREATE INDEX IF NOT EXISTS CLIENTE_INSCRICAO ON CLIENTE (NRINSJURCLIE, IDTPIJURCLIE);\n";
    sql += createTable("ENDECLIE", concat({text("CDCLIENTE", 21)}, clientAddressColumns()), {"CDCLIENTE"});
    sql += createTable("INTECLIE", concat({text("CDCLIENTE", 21), text("CDINTECLIE", 20)}, clientInterlocutorColumns()),
                       {"CDCLIENTE", "CDINTECLIE"});
    sql += createTable("ORCAEVENTO",
                       {text("CDFILIAL", 4), text("NRORCAEVENTO", 10), text("NRSEQORCAEVE", 2),
                        text("DSORCAEVENTO", 60), FieldDef{"DTEVENTO", FieldType::DateTime, 0, false, 0}},
                       {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"});
    sql += createTable("ENDECLIEORCA", data::layouts::endeNovoClie(), {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"});
    sql += createTable("INTECLIEOREV", data::layouts::inteclieOrev(),
                       {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "CDINTECLIEOREV"});
    // The interlocutors of a client's budgets are copied to its register by client code.
    sql += "CREATE INDEX IF NOT EXISTS INTECLIEOREV_CLIENTE ON INTECLIEOREV (CDCLIENTE);\n";
    sql += "CREATE TABLE IF NOT EXISTS PARAMORCAEVEN (\n  IDETAPENDCLIINF VARCHAR(1)\n);\n";
    return sql;
}

// Operators and their keys (only a key's hash is kept; its prefix finds it), and the audit
// trail of the changes SetCliente makes, written in the same transaction as the change.
std::string version2(DatabaseKind kind)
{
    std::string sql;
    sql += "CREATE TABLE IF NOT EXISTS KLV_OPERATOR (\n"
           "  KEY_PREFIX VARCHAR(16) NOT NULL PRIMARY KEY,\n"
           "  OPERATOR_NAME VARCHAR(60) NOT NULL,\n"
           "  ROLE_NAME VARCHAR(10) NOT NULL,\n"
           "  KEY_HASH VARCHAR(64) NOT NULL,\n"
           "  CREATED_AT TIMESTAMP NOT NULL,\n"
           "  LAST_USED_AT TIMESTAMP,\n"
           "  REVOKED_AT TIMESTAMP\n"
           ");\n";
    // A revoked operator stays listed; the name is free again for a new key.
    sql += "CREATE UNIQUE INDEX IF NOT EXISTS KLV_OPERATOR_ACTIVE ON KLV_OPERATOR (OPERATOR_NAME) "
           "WHERE REVOKED_AT IS NULL;\n";
    // The two databases number rows differently: SQLite fills an INTEGER PRIMARY KEY by itself
    // when no value is given, while PostgreSQL needs an identity column.
    sql += std::string("CREATE TABLE IF NOT EXISTS KLV_AUDIT (\n  ID ") +
           (kind == DatabaseKind::Sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY") +
           ",\n"
           "  CHANGED_AT TIMESTAMP NOT NULL,\n"
           "  OPERATOR_NAME VARCHAR(60),\n"
           "  REMOTE_ADDRESS VARCHAR(64),\n"
           "  CDFILIAL VARCHAR(4) NOT NULL,\n"
           "  NRORCAEVENTO VARCHAR(10) NOT NULL,\n"
           "  NRSEQORCAEVE VARCHAR(2) NOT NULL,\n"
           "  TABLE_NAME VARCHAR(30) NOT NULL,\n"
           "  OPERATION VARCHAR(10) NOT NULL,\n"
           "  ROW_KEY VARCHAR(120) NOT NULL,\n"
           "  CDCLIENTE VARCHAR(21),\n"
           "  CDCLIENTE_BEFORE VARCHAR(21),\n"
           "  CHANGES TEXT NOT NULL\n"
           ");\n";
    sql += "CREATE INDEX IF NOT EXISTS KLV_AUDIT_TIME ON KLV_AUDIT (CHANGED_AT);\n";
    sql += "CREATE INDEX IF NOT EXISTS KLV_AUDIT_BUDGET ON KLV_AUDIT (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE);\n";
    sql += "CREATE INDEX IF NOT EXISTS KLV_AUDIT_CLIENT ON KLV_AUDIT (CDCLIENTE);\n";
    sql += "CREATE INDEX IF NOT EXISTS KLV_AUDIT_CLIENT_BEFORE ON KLV_AUDIT (CDCLIENTE_BEFORE);\n";
    return sql;
}

// One schema step: the version a database has once the script has run, and the function that
// writes the script for its kind of database.
struct Migration {
    int version;
    std::string (*script)(DatabaseKind kind);
};

// Must stay in ascending order. migrate skips any step not above the stored version, so a lower
// number placed after a higher one would never run. Add new steps at the end.
const Migration migrations[] = {
    {1, [](DatabaseKind) { return version1(); }},
    {2, &version2},
};

}  // namespace

const Fields& clientAddressColumns()
{
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid. Name, type and size are copied from the budget layout; the other settings are
    // replaced by the ones text() uses.
    static const Fields fields = [] {
        Fields out;
        for (const FieldDef& f : data::layouts::endeNovoClie())
            if (!isIn(f.name, {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "NRINSJURORCA", "IDTPINJUORCA", "NMFANTCLIE",
                               "NMRAZSOCCLIE"}))
                out.push_back(FieldDef{f.name, f.type, f.size, false, data::DefaultProviderFlags});
        return out;
    }();
    return fields;
}

const Fields& clientInterlocutorColumns()
{
    static const Fields fields = [] {
        Fields out;
        // The budget keys and the two codes are left out because version1 puts CDCLIENTE and
        // CDINTECLIE in front as the client table's own key.
        for (const FieldDef& f : data::layouts::inteclieOrev())
            if (!isIn(f.name, {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "CDINTECLIEOREV", "CDCLIENTE"}))
                out.push_back(FieldDef{f.name, f.type, f.size, false, data::DefaultProviderFlags});
        return out;
    }();
    return fields;
}

// Reads only: `serve` looks at a database without changing it.
int storedVersion(Connection& c)
{
    std::vector<SqlRow> rows;
    try {
        rows = c.query("SELECT MAX(VERSION) FROM KLV_SCHEMA_VERSION");
    } catch (const StorageError&) {
        // A failed query on a connection that still works is read as version 0; a broken
        // connection must not pass for an empty database, so its error goes on to the caller.
        if (!c.usable())
            throw;
        return 0;  // no version table: a database the server never touched
    }
    // MAX over an empty table still returns one row, holding NULL, so the value must be tested as
    // well as the row count.
    if (rows.empty() || rows[0].empty() || !rows[0][0])
        return 0;
    return std::stoi(*rows[0][0]);
}

MigrationResult migrate(Connection& c)
{
    // Has to come first, since the lock and the query inside the loop need the table to exist.
    c.executeScript("CREATE TABLE IF NOT EXISTS KLV_SCHEMA_VERSION (VERSION INTEGER NOT NULL)");
    MigrationResult result;
    result.from = storedVersion(c);
    result.to = result.from;
    for (const Migration& m : migrations) {
        // Each step has its own transaction, so a failure in step 2 leaves step 1 committed and
        // the next run resumes there. From version 1, step 1 is skipped, step 2 runs, and the
        // result is from 1 to 2.
        Transaction tx(c, true);
        // This lock mode conflicts with itself but not with plain reads: a second migrate waits
        // here until the first ends, while storedVersion can still read.
        if (c.kind() == DatabaseKind::PostgreSql)
            c.executeScript("LOCK TABLE KLV_SCHEMA_VERSION IN EXCLUSIVE MODE");
        // Read again inside the transaction: another migrate may have run meanwhile.
        const auto rows = c.query("SELECT MAX(VERSION) FROM KLV_SCHEMA_VERSION");
        const int now = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
        if (m.version <= now) {
            result.to = std::max(result.to, now);
            continue;
        }
        c.executeScript(m.script(c.kind()));
        // Replaces the old number so that one row remains, in the same transaction as the script,
        // so tables and version change together.
        c.execute("DELETE FROM KLV_SCHEMA_VERSION");
        c.execute("INSERT INTO KLV_SCHEMA_VERSION (VERSION) VALUES (?)", {std::to_string(m.version)});
        tx.commit();
        result.to = m.version;
    }
    return result;
}

}  // namespace klv::appserver::schema
