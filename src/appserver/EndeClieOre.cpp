// The server object's three methods as the screen calls them; the rules they rest on live in
// endeclie/: Arguments (what a call may carry), ChangeApplier (how a change meets the stored
// row), ClientRegister, Tables (columns, keys, statements) and Values.

#include "EndeClieOre.h"

#include "Rpc.h"
#include "audit/AuditTrail.h"
#include "endeclie/Arguments.h"
#include "endeclie/ChangeApplier.h"
#include "endeclie/ClientRegister.h"
#include "endeclie/Tables.h"
#include "endeclie/Values.h"
#include "storage/GroupCommit.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/packet_writer.h"
#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <span>
#include <type_traits>

namespace klv::appserver {
namespace {

namespace json = boost::json;
namespace layouts = data::layouts;

//------------------------------------------------------------------------------
// GetEndeClie, GetParamOrcaEven

// Each layout's field definitions, written once.
const data::PacketLayout& addressLayout()
{
    static const data::PacketLayout layout(layouts::endeNovoClie());
    return layout;
}
const data::PacketLayout& interlocutorsLayout()
{
    static const data::PacketLayout layout(layouts::inteclieOrev());
    return layout;
}
const data::PacketLayout& paramLayout()
{
    static const data::PacketLayout layout(layouts::paramOrcaEven());
    return layout;
}

// A row written from the columns as the database holds them, read all at once into `values`
// (the layout's width) from `from` on, the values before it already there; a stored date-time
// that is none fails the call.
void addRow(data::PacketSequenceWriter& packets, const Connection::Columns& row,
            std::vector<std::optional<std::string_view>>& values, std::size_t from = 0)
{
    row.read(std::span(values).subspan(from));
    if (const data::FieldDef* bad = packets.addValues(values))
        throw StorageError(StorageError::Kind::Failure, "data inválida armazenada na coluna " + bad->name);
}

// "0001/0000012345/01" for the log. The keys are the client's text: one that is not a code of
// its column's width (letters and digits) is shown as "?", so an inscription, a name or a phone
// sent in their place never reaches the log.
std::string budgetForLog(const std::vector<SqlValue>& key)
{
    std::string s;
    for (std::size_t k = 0; k < budgetKeyCount && k < key.size(); ++k) {
        s += k ? "/" : "";
        const std::string v = key[k].value_or("");
        const std::size_t width = static_cast<std::size_t>((*addressTable().layout)[addressTable().key[k]].size);
        const bool code = !v.empty() && v.size() <= width && std::all_of(v.begin(), v.end(), [](char ch) {
            return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        });
        s += code ? v : "?";
    }
    return s;
}

// The budgets a submission names, from its rows, before anything is checked.
std::string budgetsForLog(const Changes& address, const Changes& interlocutors)
{
    std::set<std::vector<SqlValue>> budgets;
    for (const Changes* set : {&address, &interlocutors})
        for (const data::Change& ch : set->changes) {
            const data::Row& r = ch.op == data::ChangeOp::Delete ? ch.oldRow : ch.newRow;
            if (r.size() >= budgetKeyCount)
                budgets.insert({toSql(r[0]), toSql(r[1]), toSql(r[2])});
        }
    if (budgets.empty())
        return {};
    std::string s = budgetForLog(*budgets.begin());
    if (budgets.size() > 1)
        s += " +" + std::to_string(budgets.size() - 1);
    return s;
}

JsonText getEndeClie(ConnectionPool& pool, const json::array& params, CallSummary& summary)
{
    expectCount(params, 3, "GetEndeClie");
    std::vector<SqlValue> key = {textArgument(params, 0, "CDFILIAL", "GetEndeClie"),
                                 textArgument(params, 1, "NRORCAEVENTO", "GetEndeClie"),
                                 textArgument(params, 2, "NRSEQORCAEVE", "GetEndeClie")};
    summary.budget = budgetForLog(key);
    // [address packet, interlocutors packet]; the reads hand over their rows in turn. The text
    // starts as large as this thread's last one: a reply of many rows is then not copied over
    // and over as it grows, and the room comes back from the allocator already in use.
    thread_local std::size_t lastSize = 0;
    data::PacketSequenceWriter packets("[", std::max<std::size_t>(16 * 1024, lastSize));
    packets.start(addressLayout());
    std::size_t current = 0;
    std::vector<std::optional<std::string_view>> values(addressLayout().fields.size());
    // The interlocutors' read leaves out the budget's keys, which lead its layout: they are the
    // call's own.
    auto next = [&] {
        packets.start(interlocutorsLayout());
        values.resize(interlocutorsLayout().fields.size());
        for (std::size_t k = 0; k < budgetKeyCount; ++k)
            values[k] = key[k] ? std::optional<std::string_view>(*key[k]) : std::nullopt;
    };
    // Both packets come from the same moment.
    pool.acquire()->readTogether({{addressTable().selectSql, key}, {statements::interlocutorsOfBudget(), key}},
                                 [&](std::size_t read, const Connection::Columns& row) {
                                     if (read != current) {
                                         next();
                                         current = read;
                                     }
                                     addRow(packets, row, values, read == 0 ? 0 : budgetKeyCount);
                                 });
    if (current == 0)
        next();  // no interlocutors
    std::string text = packets.finish();
    text += ']';
    lastSize = text.size() + 64;
    return {std::move(text)};
}

JsonText getParamOrcaEven(ConnectionPool& pool, const json::array& params)
{
    expectCount(params, 0, "GetParamOrcaEven");
    data::PacketSequenceWriter packet;
    packet.start(paramLayout());
    bool first = true;  // the parameter is one row; any other is ignored
    std::vector<std::optional<std::string_view>> values(paramLayout().fields.size());
    pool.acquire()->readTogether({{statements::paramOrcaEven, {}}}, [&](std::size_t, const Connection::Columns& row) {
        if (first)
            addRow(packet, row, values);
        first = false;
    });
    return {packet.finish()};
}

// The counts of a SetCliente as the reply's value: the text Boost.JSON writes for the object
// {"inserted":…,"updated":…,"deleted":…,"unchanged":…}, without building the object first.
JsonText countsText(const Counts& counts)
{
    // A call that stored nothing (both sets null or empty) answers the same text every time.
    static const std::string nothingStored = R"({"inserted":0,"updated":0,"deleted":0,"unchanged":0})";
    if (counts.inserted == 0 && counts.updated == 0 && counts.deleted == 0 && counts.unchanged == 0)
        return {nothingStored};
    std::string text;
    text.reserve(96);
    auto add = [&text](const char* name, int n) {
        text += name;
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        text.append(digits, end);
    };
    add(R"({"inserted":)", counts.inserted);
    add(R"(,"updated":)", counts.updated);
    add(R"(,"deleted":)", counts.deleted);
    add(R"(,"unchanged":)", counts.unchanged);
    text += '}';
    return {std::move(text)};
}

JsonText setCliente(ConnectionPool& pool, GroupCommit* commits, const json::array& params, const Caller& caller,
                    CallSummary& summary)
{
    // The two change sets, then the budget they are about; callers of the first version send
    // the sets alone, with the budget's keys inside their rows.
    if (params.size() != 2 && params.size() != 5)
        throw RpcError(data::rpc::InvalidParams,
                       "SetCliente espera 2 argumentos, ou 5 com as chaves do orçamento (CDFILIAL, NRORCAEVENTO, "
                       "NRSEQORCAEVE); recebeu " +
                           std::to_string(params.size()) + ".");
    Changes address = changesArgument(params, 0, addressTable(), "SetCliente");
    Changes interlocutors = changesArgument(params, 1, interlocutorTable(), "SetCliente");
    if (params.size() == 5) {
        const std::vector<data::Value> budget = budgetArguments(params, 2, "SetCliente");
        keepToBudget(address, budget);
        keepToBudget(interlocutors, budget);
    } else {
        fillBudgetKeys(interlocutors, address);
    }
    summary.budget = budgetsForLog(address, interlocutors);

    Counts counts;
    if (!address.changes.empty() || !interlocutors.changes.empty()) {
        // What the rows become needs no database: made here, before the call waits for its turn
        // to write (SQLite lets one writer in at a time, and the calls of a group commit are
        // applied one after another while the others wait).
        PreparedValues values = prepareValues({&address, &interlocutors});
        audit::PreparedInserts inserts = audit::prepareInserts({&address, &interlocutors});
        // The audit rows go with the changes: the same transaction, the same savepoint.
        auto apply = [&](Connection& c) {
            const Applied applied = applyChanges(c, {&address, &interlocutors}, &values);
            std::map<std::vector<SqlValue>, std::string> clients;
            for (const auto& budget : applied.budgets)
                if (auto code = updateClientRegister(c, budget))
                    clients[budget] = std::move(*code);
            audit::record(c, {caller.operatorName, caller.address}, applied.changed, clients, &inserts);
            counts = applied.counts;
        };
        if (commits) {
            commits->run(apply);
        } else {
            auto c = pool.acquire();
            Transaction tx(*c, true);
            apply(*c);
            tx.commit();
        }
    }
    return countsText(counts);
}

// A method whose database link broke before anything was applied (the database restarted or
// failed over while the connection sat in the pool) runs once more, on a fresh connection, with
// the arguments as they came: the methods only read them (`work` takes them const), so they are
// not copied aside first.
template <class Work> Method onceMoreIfLost(ConnectionPool& pool, Work work)
{
    static_assert(std::is_invocable_v<Work, const json::array&, const Caller&, CallSummary&>,
                  "a method run once more must not change its arguments");
    if (pool.kind() != DatabaseKind::PostgreSql)
        return work;
    return [work](json::array& params, const Caller& caller, CallSummary& summary) -> MethodResult {
        const json::array& asSent = params;
        try {
            return work(asSent, caller, summary);
        } catch (const StorageError& e) {
            if (e.kind() != StorageError::Kind::Lost)
                throw;
        }
        return work(asSent, caller, summary);
    };
}

}  // namespace

ServerObject makeEndeClieOre(ConnectionPool& pool)
{
    ServerObject o;
    o.name = endeClieOreName;
    o.methods["GetEndeClie"] = onceMoreIfLost(
        pool, [&pool](const json::array& p, const Caller&, CallSummary& s) { return getEndeClie(pool, p, s); });
    o.methods["GetParamOrcaEven"] = onceMoreIfLost(
        pool, [&pool](const json::array& p, const Caller&, CallSummary&) { return getParamOrcaEven(pool, p); });
    o.reading = {"GetEndeClie", "GetParamOrcaEven"};
    std::shared_ptr<GroupCommit> commits;
    if (pool.kind() == DatabaseKind::Sqlite)
        commits = std::make_shared<GroupCommit>(pool);
    o.methods["SetCliente"] =
        onceMoreIfLost(pool, [&pool, commits](const json::array& p, const Caller& caller, CallSummary& s) {
            return setCliente(pool, commits.get(), p, caller, s);
        });
    // Both change sets null: nothing to store, nor to audit; the arguments are still checked.
    // A call of another number of arguments is refused for it before anything else.
    o.withoutDatabase["SetCliente"] = [](const json::array& p) {
        return (p.size() != 2 && p.size() != 5) || (p[0].is_null() && p[1].is_null());
    };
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
