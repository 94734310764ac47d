// audit, audit-purge and client-data: what the database holds about changes and about one client,
// for the administrator and for a client who asks for their own data.

#include "admin/Commands.h"

#include "UtcTime.h"
#include "audit/AuditTrail.h"
#include "endeclie/Tables.h"
#include "storage/Schema.h"

#include "klv/data/layouts.h"

#include <boost/json.hpp>

namespace klv::appserver::admin {
namespace {

namespace json = boost::json;

// Turns the empty result for a malformed date into a UsageError that names the option, so neither
// a search nor a purge runs with it.
std::string storedTime(const std::string& text, const char* option)
{
    const auto t = storedTimeOf(text);
    if (!t)
        throw UsageError(std::string(option) + " espera AAAA-MM-DD ou \"AAAA-MM-DD HH:MM:SS\" (UTC), recebeu " + text);
    return *t;
}

// Empty parts are kept and nothing is trimmed: "0001,,01" passes as three keys with an empty
// middle one, and a trailing comma adds an empty last key.
std::vector<std::string> budgetKeys(const std::string& text)
{
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        keys.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (keys.size() != budgetKeyCount)
        throw UsageError("--budget espera FILIAL,ORCAMENTO,SEQUENCIA (por exemplo 0001,0000012345,01)");
    return keys;
}

void printEntries(const std::vector<audit::Entry>& entries, bool asJson, std::ostream& out)
{
    if (asJson) {
        json::array a;
        for (const auto& e : entries)
            a.push_back(audit::toJson(e));
        out << json::serialize(a) << "\n";
        return;
    }
    for (const auto& e : entries)
        out << audit::toLine(e) << "\n";
}

// A table's rows with their columns' names: for client-data.
struct Section {
    const char* title;
    std::vector<std::string> columns;
    // Each row's values stand in the order of `columns`, which is how the printing code pairs a
    // value with its name.
    std::vector<SqlRow> rows;
};

// `table`, the column names and `where` go into the SQL as they are, so they must be fixed text
// from the program; anything the administrator typed belongs in `params`, one value per ? in
// `where`.
Section section(Connection& c, const char* title, const char* table, std::vector<std::string> columns,
                const std::string& where, const std::vector<SqlValue>& params)
{
    std::string list;
    for (const auto& col : columns)
        list += (list.empty() ? "" : ", ") + col;
    // The SELECT list has to be built before this line, which moves `columns` away.
    Section s{title, std::move(columns), {}};
    s.rows = c.query("SELECT " + list + " FROM " + table + " WHERE " + where, params);
    return s;
}

std::vector<std::string> names(const data::Fields& fields, std::vector<std::string> first = {})
{
    for (const auto& f : fields)
        first.push_back(f.name);
    return first;
}

}  // namespace

// An option left empty adds no condition, so a call with none of them prints the whole trail,
// newest first.
int auditCommand(Connection& c, const Options& o, std::ostream& out)
{
    audit::Filter filter;
    if (!o.admin.budget.empty())
        filter.budget = budgetKeys(o.admin.budget);
    if (!o.admin.client.empty())
        filter.client = o.admin.client;
    if (!o.admin.operatorName.empty())
        filter.operatorName = o.admin.operatorName;
    if (!o.admin.since.empty())
        filter.since = storedTime(o.admin.since, "--since");
    printEntries(audit::read(c, filter), o.admin.json, out);
    return 0;
}

int auditPurgeCommand(Connection& c, const Options& o, std::ostream& out)
{
    if (o.admin.before.empty())
        throw UsageError("audit-purge espera --before DATA");
    // The normalised date, not the typed one, is compared and shown: 2024-05-01 becomes 2024-05-01
    // 00:00:00, and entries from that second on stay.
    const std::string before = storedTime(o.admin.before, "--before");
    const auto n = audit::purge(c, before);
    out << n << " registro(s) de auditoria anteriores a " << before << " (UTC) removidos.\n";
    return 0;
}

// Runs all its queries before it prints, so one that throws leaves no half-written output. A
// client with no rows still gets each section, with an empty list or a count of 0, and exit code
// 0.
int clientDataCommand(Connection& c, const Options& o, std::ostream& out)
{
    if (o.commandArgs.size() != 1 || o.commandArgs[0].empty())
        throw UsageError("uso: client-data CDCLIENTE [--json]   (CDCLIENTE: o tipo F ou J seguido da inscrição)");
    const std::string& code = o.commandArgs[0];
    // The code is the inscription's type followed by its number (cut to 21 characters).
    const std::string type = code.substr(0, 1);
    // F123 splits into type F and number 123; the budget addresses are searched by these two
    // columns, the other tables by the whole code.
    const std::string number = code.substr(1);
    std::vector<Section> sections;
    sections.push_back(section(c, "cliente", "CLIENTE",
                               {"CDCLIENTE", "IDTPIJURCLIE", "NRINSJURCLIE", "NMRAZSOCCLIE", "NMFANTCLIE"},
                               "CDCLIENTE = ?", {code}));
    sections.push_back(section(c, "endereço do cliente", "ENDECLIE",
                               names(schema::clientAddressColumns(), {"CDCLIENTE"}), "CDCLIENTE = ?", {code}));
    sections.push_back(section(c, "interlocutores do cliente", "INTECLIE",
                               names(schema::clientInterlocutorColumns(), {"CDCLIENTE", "CDINTECLIE"}),
                               "CDCLIENTE = ? ORDER BY CDINTECLIE", {code}));
    sections.push_back(section(c, "endereços de orçamento", "ENDECLIEORCA", names(data::layouts::endeNovoClie()),
                               "IDTPINJUORCA = ? AND NRINSJURORCA = ? ORDER BY CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE",
                               {type, number}));
    sections.push_back(section(c, "interlocutores de orçamento", "INTECLIEOREV", names(data::layouts::inteclieOrev()),
                               "CDCLIENTE = ? ORDER BY CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, CDINTECLIEOREV", {code}));
    audit::Filter filter;
    // This also finds entries where the client was replaced by another, since read matches
    // CDCLIENTE_BEFORE too.
    filter.client = code;
    const auto entries = audit::read(c, filter);

    if (o.admin.json) {
        // One object: the code under "client", each section's rows under its title, and the
        // entries under "auditoria". The titles are therefore keys of the output, and two alike
        // would overwrite each other.
        json::object all{{"client", code}};
        for (const Section& s : sections) {
            json::array rows;
            for (const SqlRow& r : s.rows) {
                json::object row;
                // A null column stays in the JSON as null, whereas the text output below leaves
                // out both null and empty columns.
                for (std::size_t i = 0; i < s.columns.size(); ++i)
                    row[s.columns[i]] = r[i] ? json::value(*r[i]) : json::value(nullptr);
                rows.push_back(std::move(row));
            }
            all[s.title] = std::move(rows);
        }
        json::array audited;
        for (const auto& e : entries)
            audited.push_back(audit::toJson(e));
        all["auditoria"] = std::move(audited);
        out << json::serialize(all) << "\n";
        return 0;
    }
    out << "Dados guardados sobre o cliente " << code << "\n";
    for (const Section& s : sections) {
        out << "\n== " << s.title << " (" << s.rows.size() << ")\n";
        for (std::size_t n = 0; n < s.rows.size(); ++n) {
            if (n)
                out << "--\n";
            for (std::size_t i = 0; i < s.columns.size(); ++i)
                if (s.rows[n][i] && !s.rows[n][i]->empty())
                    out << s.columns[i] << ": " << *s.rows[n][i] << "\n";
        }
    }
    out << "\n== auditoria (" << entries.size() << ")\n";
    printEntries(entries, false, out);
    return 0;
}

}  // namespace klv::appserver::admin
