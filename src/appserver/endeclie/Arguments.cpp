/*
 * Checks the JSON arguments of a call and converts them to texts, budget keys or change packets,
 * throwing an RpcError with InvalidParams at the first fault. textArgument() and changesArgument()
 * pass the texts they read through textFault(), and budgetArguments() builds on textArgument().
 * They index the array without a bounds check, so the number of arguments has to be settled first,
 * which is what expectCount() does.
 */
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

namespace {

// Every refusal of an argument: the argument named as the caller reads it, then the fault.
[[noreturn]] void refuse(const std::string& argument, const std::string& fault, json::value data = nullptr)
{
    throw RpcError(data::rpc::InvalidParams, argument + " " + fault, std::move(data));
}

// "Argumento 2 (NRORCAEVENTO) de GetEndeClie": argument i (0-based) as a refusal names it.
std::string argumentName(std::size_t i, const char* name, const char* method)
{
    return "Argumento " + std::to_string(i + 1) + " (" + name + ") de " + method;
}

// Why a text may not reach the database, or nullptr: PostgreSQL ends a text at a NUL, so
// "0001\u0000x" would read (and change) budget "0001".
const char* textFault(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return "contém o caractere nulo";
    if (!data::utf8Valid(text))
        return "não é texto UTF-8 válido";
    return nullptr;
}

// Every text of a row, old values included, before any of it reaches the database.
void checkTexts(const std::string& argument, std::size_t change, const Fields& layout, const Row& row)
{
    // Column names are taken from the layout by position, so the row must already have been put in
    // layout order by inLayout().
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (!row[k].isText())
            continue;
        if (const char* fault = textFault(row[k].text()))
            refuse(argument + ", alteração " + std::to_string(change) + ": a coluna " + layout[k].name,
                   fault + std::string("."), json::object{{"column", layout[k].name}, {"change", change}});
    }
}

}  // namespace

// Gives the argument as text after checking its type, then its content. `params` must hold more
// than i elements.
std::string textArgument(const json::array& params, std::size_t i, const char* name, const char* method)
{
    const std::string argument = argumentName(i, name, method);
    const json::value& v = params[i];
    if (!v.is_string())
        refuse(argument, "deve ser texto.");
    // Built with its size, so an embedded NUL is kept and textFault() can find it; a plain C
    // string would end there and hide it.
    std::string text(v.get_string().data(), v.get_string().size());
    if (const char* fault = textFault(text))
        refuse(argument, fault + std::string("."));
    return text;
}

// With n = 3 and two arguments sent, the message reads "GetEndeClie espera 3 argumentos; recebeu
// 2."
void expectCount(const json::array& params, std::size_t n, const char* method)
{
    if (params.size() != n)
        throw RpcError(data::rpc::InvalidParams, std::string(method) + " espera " + std::to_string(n) + " argumento" +
                                                     (n == 1 ? "" : "s") + "; recebeu " +
                                                     std::to_string(params.size()) + ".");
}

Changes changesArgument(const json::array& params, std::size_t i, const Table& table, const char* method)
{
    // Tied to its table even when empty: a null argument returns this as it is, meaning no changes
    // rather than a fault.
    Changes out{&table, {}};
    const json::value& v = params[i];
    if (v.is_null())
        return out;
    const std::string argument =
        "Argumento " + std::to_string(i + 1) + " de " + method + " (alterações do " + table.label + ")";
    if (!v.is_object())
        refuse(argument, "deve ser um pacote de alterações ou nulo.");
    try {
        // The packet is parsed, then matched to the table's layout, before its texts are looked
        // at, so that checkTexts() can name the column at fault.
        data::ChangePacket packet = data::inLayout(*table.layout, data::changePacketFromJson(v));
        for (data::Change& ch : packet.changes) {
            // The change is appended after its checks, so size() + 1 is its number counted from 1:
            // the first is checked as change 1 while `out` is still empty.
            checkTexts(argument, out.changes.size() + 1, *table.layout, ch.oldRow);
            checkTexts(argument, out.changes.size() + 1, *table.layout, ch.newRow);
            out.changes.push_back(std::move(ch));
        }
    } catch (const data::PacketError& e) {
        // A malformed packet thus reaches the caller as the same kind of refusal as the other
        // faults, with the packet error's own text after the argument's name.
        refuse(argument + ":", e.what());
    }
    return out;
}

std::vector<data::Value> budgetArguments(const json::array& params, std::size_t first, const char* method)
{
    // In the order the arguments are sent: with first = 0, an empty second key is refused as
    // "Argumento 2 (NRORCAEVENTO)".
    static const char* const names[] = {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"};
    std::vector<data::Value> budget;
    for (std::size_t k = 0; k < std::size(names); ++k) {
        data::Value key(textArgument(params, first + k, names[k], method));
        // Type, NUL and UTF-8 faults were refused by textArgument() just before, so what is left
        // to test is a valid text with nothing in it.
        if (blank(key))
            refuse(argumentName(first + k, names[k], method), "não pode ser vazio.");
        budget.push_back(std::move(key));
    }
    return budget;
}

}  // namespace klv::appserver
