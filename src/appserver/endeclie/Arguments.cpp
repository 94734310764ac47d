#include "endeclie/Arguments.h"

#include "Rpc.h"
#include "endeclie/Values.h"

#include "klv/data/inlayout.h"
#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

namespace klv::appserver {

namespace json = boost::json;
using data::ChangeOp;
using data::Fields;
using data::Row;


std::string textArgument(const json::array& params, std::size_t i, const char* name, const char* method)
{
    const json::value& v = params[i];
    if (!v.is_string())
        throw RpcError(data::rpc::InvalidParams, std::string("Argumento ") + std::to_string(i + 1) + " (" + name + ") de "
                                                     + method + " deve ser texto.");
    std::string text(v.get_string().data(), v.get_string().size());
    // PostgreSQL ends a text at a NUL; "0001\u0000x" must not read budget "0001".
    if (text.find('\0') != std::string::npos)
        throw RpcError(data::rpc::InvalidParams, std::string("Argumento ") + std::to_string(i + 1) + " (" + name + ") de "
                                                     + method + " contém o caractere nulo.");
    if (!data::utf8Valid(text))
        throw RpcError(data::rpc::InvalidParams, std::string("Argumento ") + std::to_string(i + 1) + " (" + name + ") de "
                                                     + method + " não é texto UTF-8 válido.");
    return text;
}

void expectCount(const json::array& params, std::size_t n, const char* method)
{
    if (params.size() != n)
        throw RpcError(data::rpc::InvalidParams, std::string(method) + " espera " + std::to_string(n) + " argumento"
                                                     + (n == 1 ? "" : "s") + "; recebeu " + std::to_string(params.size())
                                                     + ".");
}

// Every text of a row, old values included, before any of it reaches the database: PostgreSQL
// would cut a text at a NUL and so look up (and change) another row.
namespace {
void checkTexts(const std::string& where, std::size_t change, const Fields& layout, const Row& row)
{
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (!row[k].isText())
            continue;
        const std::string& t = row[k].text();
        const char* fault = t.find('\0') != std::string::npos ? "contém o caractere nulo"
                            : !data::utf8Valid(t)                 ? "não é texto UTF-8 válido"
                                                                  : nullptr;
        if (fault)
            throw RpcError(data::rpc::InvalidParams,
                           where + ", alteração " + std::to_string(change) + ": a coluna " + layout[k].name + " " + fault
                               + ".",
                           json::object{{"column", layout[k].name}, {"change", change}});
    }
}

}  // namespace

Changes changesArgument(json::array& params, std::size_t i, const Table& table)
{
    Changes out{&table, {}};
    const json::value& v = params[i];
    if (v.is_null())
        return out;
    const std::string where = "Argumento " + std::to_string(i + 1) + " de SetCliente (alterações do " + table.label + ")";
    if (!v.is_object())
        throw RpcError(data::rpc::InvalidParams, where + " deve ser um pacote de alterações ou nulo.");
    try {
        data::ChangePacket packet = data::inLayout(*table.layout, data::changePacketFromJson(v));
        for (data::Change& ch : packet.changes) {
            checkTexts(where, out.changes.size() + 1, *table.layout, ch.oldRow);
            checkTexts(where, out.changes.size() + 1, *table.layout, ch.newRow);
            out.changes.push_back(std::move(ch));
        }
    } catch (const data::PacketError& e) {
        throw RpcError(data::rpc::InvalidParams, where + ": " + e.what());
    }
    return out;
}

std::vector<data::Value> budgetArguments(const json::array& params, std::size_t first, const char* method)
{
    static const char* const names[] = {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"};
    std::vector<data::Value> budget;
    for (std::size_t k = 0; k < std::size(names); ++k) {
        data::Value key(textArgument(params, first + k, names[k], method));
        if (blank(key))
            throw RpcError(data::rpc::InvalidParams, "Argumento " + std::to_string(first + k + 1) + " (" + names[k]
                                                         + ") de " + method + " não pode ser vazio.");
        budget.push_back(std::move(key));
    }
    return budget;
}

}  // namespace klv::appserver
