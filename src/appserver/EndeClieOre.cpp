// The server object's three methods as the screen calls them; the rules they rest on live in
// endeclie/: Arguments (what a call may carry), ChangeApplier (how a change meets the stored
// row), ClientRegister, Tables (columns, keys, statements) and Values.

#include "EndeClieOre.h"

#include "endeclie/Arguments.h"
#include "endeclie/ChangeApplier.h"
#include "endeclie/ClientRegister.h"
#include "endeclie/Tables.h"
#include "endeclie/Values.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

namespace klv::appserver {
namespace {

namespace json = boost::json;
namespace layouts = data::layouts;
using data::Fields;
using data::FieldType;

//------------------------------------------------------------------------------
// GetEndeClie, GetParamOrcaEven

// The data packet of `rows` read with the columns of `fields`, its rows built straight from the
// database's text.
json::value packetOf(const Fields& fields, const std::vector<SqlRow>& rows)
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
    return data::packetJson(fields, std::move(out));
}

json::value getEndeClie(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 3, "GetEndeClie");
    std::vector<SqlValue> key = {textArgument(params, 0, "CDFILIAL", "GetEndeClie"),
                                 textArgument(params, 1, "NRORCAEVENTO", "GetEndeClie"),
                                 textArgument(params, 2, "NRSEQORCAEVE", "GetEndeClie")};
    // Both packets come from the same moment.
    const auto rows = pool.acquire()->readTogether({{addressTable().selectSql, key}, {statements::interlocutorsOfBudget(), key}});
    json::array out;
    out.reserve(2);
    out.emplace_back(packetOf(layouts::endeNovoClie(), rows.at(0)));
    out.emplace_back(packetOf(layouts::inteclieOrev(), rows.at(1)));
    return out;
}

json::value getParamOrcaEven(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 0, "GetParamOrcaEven");
    auto rows = pool.acquire()->query(statements::paramOrcaEven);
    if (rows.size() > 1)
        rows.resize(1);
    return packetOf(layouts::paramOrcaEven(), rows);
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
        const Applied applied = applyChanges(*c, {&address, &interlocutors});
        for (const auto& budget : applied.budgets)
            updateClientRegister(*c, budget);
        tx.commit();
        counts = applied.counts;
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
    c.execute(statements::clearParamOrcaEven);
    c.execute(statements::storeParamOrcaEven, {value});
    tx.commit();
}

}  // namespace klv::appserver
