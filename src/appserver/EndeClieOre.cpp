// The server object's three methods as the screen calls them; the rules they rest on live in
// endeclie/: Arguments (what a call may carry), ChangeApplier (how a change meets the stored
// row), ClientRegister, Tables (columns, keys, statements) and Values.

#include "EndeClieOre.h"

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

JsonText getEndeClie(ConnectionPool& pool, json::array& params)
{
    expectCount(params, 3, "GetEndeClie");
    std::vector<SqlValue> key = {textArgument(params, 0, "CDFILIAL", "GetEndeClie"),
                                 textArgument(params, 1, "NRORCAEVENTO", "GetEndeClie"),
                                 textArgument(params, 2, "NRSEQORCAEVE", "GetEndeClie")};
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

json::value setCliente(ConnectionPool& pool, GroupCommit* commits, json::array& params)
{
    expectCount(params, 2, "SetCliente");
    Changes address = changesArgument(params, 0, addressTable());
    Changes interlocutors = changesArgument(params, 1, interlocutorTable());
    fillBudgetKeys(interlocutors, address);

    Counts counts;
    if (!address.changes.empty() || !interlocutors.changes.empty()) {
        auto apply = [&](Connection& c) {
            const Applied applied = applyChanges(c, {&address, &interlocutors});
            for (const auto& budget : applied.budgets)
                updateClientRegister(c, budget);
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

// A method whose database link broke before anything was applied (the database restarted or
// failed over while the connection sat in the pool) runs once more, on a fresh connection, with
// the arguments as they came.
template <class Method>
Method onceMoreIfLost(ConnectionPool& pool, Method method)
{
    if (pool.kind() != DatabaseKind::PostgreSql)
        return method;
    return [method](json::array& params) -> MethodResult {
        json::array asSent = params;
        try {
            return method(params);
        } catch (const StorageError& e) {
            if (e.kind() != StorageError::Kind::Lost)
                throw;
        }
        params = std::move(asSent);
        return method(params);
    };
}

}  // namespace

ServerObject makeEndeClieOre(ConnectionPool& pool)
{
    ServerObject o;
    o.name = endeClieOreName;
    o.methods["GetEndeClie"] = onceMoreIfLost<Method>(pool, [&pool](json::array& p) { return getEndeClie(pool, p); });
    o.methods["GetParamOrcaEven"] =
        onceMoreIfLost<Method>(pool, [&pool](json::array& p) { return getParamOrcaEven(pool, p); });
    std::shared_ptr<GroupCommit> commits;
    if (pool.kind() == DatabaseKind::Sqlite)
        commits = std::make_shared<GroupCommit>(pool);
    o.methods["SetCliente"] = onceMoreIfLost<Method>(
        pool, [&pool, commits](json::array& p) { return setCliente(pool, commits.get(), p); });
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
