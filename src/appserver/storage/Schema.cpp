#include "storage/Schema.h"

#include "klv/data/layouts.h"

#include <algorithm>

namespace klv::appserver::schema {
namespace {

using data::FieldDef;
using data::Fields;
using data::FieldType;

std::string columnType(const FieldDef& f)
{
    return f.type == FieldType::DateTime ? "TIMESTAMP" : "VARCHAR(" + std::to_string(f.size) + ")";
}

bool isIn(const std::string& name, std::initializer_list<const char*> names)
{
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

Fields concat(Fields a, const Fields& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string version1()
{
    std::string sql;
    sql += createTable("PAIS", {text("CDPAIS", 4), text("NMPAIS", 30)}, {"CDPAIS"});
    sql += createTable("ESTADO", {text("CDPAIS", 4), text("SGESTADO", 2), text("NMESTADO", 30)}, {"CDPAIS", "SGESTADO"});
    sql += createTable("MUNICIPIO",
                       {text("CDPAIS", 4), text("SGESTADO", 2), text("CDMUNICIPIO", 4), text("NMMUNICIPIO", 30)},
                       {"CDPAIS", "SGESTADO", "CDMUNICIPIO"});
    sql += createTable("BAIRRO",
                       {text("CDPAIS", 4), text("SGESTADO", 2), text("CDMUNICIPIO", 4), text("CDBAIRRO", 10),
                        text("NMBAIRRO", 50)},
                       {"CDPAIS", "SGESTADO", "CDMUNICIPIO", "CDBAIRRO"});
    sql += createTable("CLIENTE",
                       {text("CDCLIENTE", 21), text("IDTPIJURCLIE", 1), text("NRINSJURCLIE", 21),
                        text("NMRAZSOCCLIE", 50), text("NMFANTCLIE", 50)},
                       {"CDCLIENTE"});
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

struct Migration {
    int version;
    std::string (*script)();
};

const Migration migrations[] = {
    {1, &version1},
};

}  // namespace

const Fields& clientAddressColumns()
{
    static const Fields fields = [] {
        Fields out;
        for (const FieldDef& f : data::layouts::endeNovoClie())
            if (!isIn(f.name, {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "NRINSJURORCA", "IDTPINJUORCA",
                               "NMFANTCLIE", "NMRAZSOCCLIE"}))
                out.push_back(FieldDef{f.name, f.type, f.size, false, data::DefaultProviderFlags});
        return out;
    }();
    return fields;
}

const Fields& clientInterlocutorColumns()
{
    static const Fields fields = [] {
        Fields out;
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
        if (!c.usable())
            throw;
        return 0;  // no version table: a database the server never touched
    }
    if (rows.empty() || rows[0].empty() || !rows[0][0])
        return 0;
    return std::stoi(*rows[0][0]);
}

MigrationResult migrate(Connection& c)
{
    c.executeScript("CREATE TABLE IF NOT EXISTS KLV_SCHEMA_VERSION (VERSION INTEGER NOT NULL)");
    MigrationResult result;
    result.from = storedVersion(c);
    result.to = result.from;
    for (const Migration& m : migrations) {
        Transaction tx(c, true);
        if (c.kind() == DatabaseKind::PostgreSql)
            c.executeScript("LOCK TABLE KLV_SCHEMA_VERSION IN EXCLUSIVE MODE");
        // Read again inside the transaction: another migrate may have run meanwhile.
        const auto rows = c.query("SELECT MAX(VERSION) FROM KLV_SCHEMA_VERSION");
        const int now = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
        if (m.version <= now) {
            result.to = std::max(result.to, now);
            continue;
        }
        c.executeScript(m.script());
        c.execute("DELETE FROM KLV_SCHEMA_VERSION");
        c.execute("INSERT INTO KLV_SCHEMA_VERSION (VERSION) VALUES (?)", {std::to_string(m.version)});
        tx.commit();
        result.to = m.version;
    }
    return result;
}

}  // namespace klv::appserver::schema
