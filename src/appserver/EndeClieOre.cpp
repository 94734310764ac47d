// The server object's three methods as the screen calls them; the rules they rest on live in
// endeclie/: Arguments (what a call may carry), ChangeApplier (how a change meets the stored
// row), ClientRegister, Tables (columns, keys, statements) and Values.

#include "EndeClieOre.h"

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
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <map>
#include <set>

namespace klv::appserver {
namespace {

namespace json = boost::json;
namespace layouts = data::layouts;
using data::Fields;
using data::FieldType;

//------------------------------------------------------------------------------
// GetEndeClie, GetParamOrcaEven

// Data packets written from the columns as they are read, one after the other into one text:
// no row is copied out, a date-time is checked and written as it is stored, and each layout's
// field definitions are written once.
class PacketsText {
public:
    // `opening`: text before the first packet, e.g. the "[" of an array of packets.
    explicit PacketsText(std::string_view opening = {})
    {
        text_.reserve(16 * 1024);
        text_ += opening;
    }

    // Starts the next packet; the one before, if any, ends.
    void start(const Fields& fields, const std::string& fieldsText)
    {
        if (writer_) {
            writer_->finish();
            text_ += ',';
        }
        fields_ = &fields;
        writer_.emplace(text_, fieldsText);
    }

    void add(const Connection::Columns& row)
    {
        writer_->beginRow();
        for (std::size_t i = 0; i < fields_->size(); ++i) {
            const std::optional<std::string_view> v = row[i];
            if (!v)
                writer_->null();
            else if ((*fields_)[i].type != FieldType::DateTime)
                writer_->text(*v);
            else if (!writer_->dateTime(*v))
                throw StorageError(StorageError::Kind::Failure,
                                   "data inválida armazenada na coluna " + (*fields_)[i].name);
        }
        writer_->endRow();
    }

    std::string finish()
    {
        writer_->finish();
        return std::move(text_);
    }

private:
    std::string text_;
    const Fields* fields_ = nullptr;
    std::optional<data::PacketWriter> writer_;
};

const std::string& fieldsText(const Fields& fields)
{
    static const std::string address = data::fieldsJsonText(layouts::endeNovoClie());
    static const std::string interlocutors = data::fieldsJsonText(layouts::inteclieOrev());
    static const std::string param = data::fieldsJsonText(layouts::paramOrcaEven());
    if (&fields == &layouts::endeNovoClie())
        return address;
    if (&fields == &layouts::inteclieOrev())
        return interlocutors;
    return param;
}

// "0001/0000012345/01" for the log: codes only, cut short, nothing else of the call.
std::string budgetForLog(const std::vector<SqlValue>& key)
{
    std::string s;
    for (std::size_t k = 0; k < budgetKeyCount && k < key.size(); ++k) {
        s += k ? "/" : "";
        for (char ch : data::utf8Truncate(key[k].value_or(""), 12))
            s += (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ? ch : '?';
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

JsonText getEndeClie(ConnectionPool& pool, json::array& params, CallSummary& summary)
{
    expectCount(params, 3, "GetEndeClie");
    std::vector<SqlValue> key = {textArgument(params, 0, "CDFILIAL", "GetEndeClie"),
                                 textArgument(params, 1, "NRORCAEVENTO", "GetEndeClie"),
                                 textArgument(params, 2, "NRSEQORCAEVE", "GetEndeClie")};
    summary.budget = budgetForLog(key);
    // [address packet, interlocutors packet]; the reads hand over their rows in turn.
    PacketsText packets("[");
    packets.start(layouts::endeNovoClie(), fieldsText(layouts::endeNovoClie()));
    std::size_t current = 0;
    auto next = [&] { packets.start(layouts::inteclieOrev(), fieldsText(layouts::inteclieOrev())); };
    // Both packets come from the same moment.
    pool.acquire()->readTogether({{addressTable().selectSql, key}, {statements::interlocutorsOfBudget(), key}},
                                 [&](std::size_t read, const Connection::Columns& row) {
                                     if (read != current) {
                                         next();
                                         current = read;
                                     }
                                     packets.add(row);
                                 });
    if (current == 0)
        next();  // no interlocutors
    std::string text = packets.finish();
    text += ']';
    return {std::move(text)};
}

JsonText getParamOrcaEven(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 0, "GetParamOrcaEven");
    PacketsText packet;
    packet.start(layouts::paramOrcaEven(), fieldsText(layouts::paramOrcaEven()));
    bool first = true;  // the parameter is one row; any other is ignored
    pool.acquire()->readTogether({{statements::paramOrcaEven, {}}}, [&](std::size_t, const Connection::Columns& row) {
        if (first)
            packet.add(row);
        first = false;
    });
    return {packet.finish()};
}

json::value setCliente(ConnectionPool& pool, GroupCommit* commits, json::array& params, const Caller& caller,
                       CallSummary& summary)
{
    expectCount(params, 2, "SetCliente");
    Changes address = changesArgument(params, 0, addressTable());
    Changes interlocutors = changesArgument(params, 1, interlocutorTable());
    fillBudgetKeys(interlocutors, address);
    summary.budget = budgetsForLog(address, interlocutors);

    Counts counts;
    if (!address.changes.empty() || !interlocutors.changes.empty()) {
        // The audit rows go with the changes: the same transaction, the same savepoint.
        auto apply = [&](Connection& c) {
            const Applied applied = applyChanges(c, {&address, &interlocutors});
            std::map<std::vector<SqlValue>, std::string> clients;
            for (const auto& budget : applied.budgets)
                if (auto code = updateClientRegister(c, budget))
                    clients[budget] = std::move(*code);
            audit::record(c, {caller.operatorName, caller.address}, applied.changed, clients);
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
    o.methods["GetEndeClie"] = [&pool](json::array& p, const Caller&, CallSummary& s) {
        return getEndeClie(pool, p, s);
    };
    o.methods["GetParamOrcaEven"] = [&pool](json::array& p, const Caller&, CallSummary&) {
        return getParamOrcaEven(pool, p);
    };
    o.reading = {"GetEndeClie", "GetParamOrcaEven"};
    std::shared_ptr<GroupCommit> commits;
    if (pool.kind() == DatabaseKind::Sqlite)
        commits = std::make_shared<GroupCommit>(pool);
    o.methods["SetCliente"] = [&pool, commits](json::array& p, const Caller& caller, CallSummary& s) {
        return setCliente(pool, commits.get(), p, caller, s);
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
