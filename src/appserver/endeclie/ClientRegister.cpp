/*
 * Copies a budget's stored address and interlocutors into the client tables, all under the one
 * code clientCodeOf builds. The address is read back through the connection, so the budget's own
 * rows must be written before updateClientRegister runs. Without an address row or an inscription
 * number it returns before writing anything.
 */
#include "endeclie/ClientRegister.h"

#include "endeclie/Tables.h"
#include "endeclie/Values.h"
#include "storage/Schema.h"

#include "klv/data/layouts.h"
#include "klv/data/utf8.h"

namespace klv::appserver {

using data::FieldDef;
using data::Fields;
using data::Row;
using data::Value;
namespace layouts = data::layouts;

std::optional<std::string> clientCodeOf(const Value& type, const Value& number)
{
    if (blank(number))
        return std::nullopt;
    return data::utf8Truncate(type.asText() + number.asText(), 21);
}

std::optional<std::string> updateClientRegister(Connection& c, const std::vector<SqlValue>& budget)
{
    const Fields& layout = layouts::endeNovoClie();
    auto rows = readRows(c, addressTable().selectSql, budget, layout);
    if (rows.empty())
        return std::nullopt;
    const Row& a = rows.front();
    auto col = [&](const char* name) -> const Value& {
        return a[static_cast<std::size_t>(data::fieldIndex(layout, name))];
    };
    const std::optional<std::string> found = clientCodeOf(col("IDTPINJUORCA"), col("NRINSJURORCA"));
    if (!found)
        return std::nullopt;
    const std::string& code = *found;
    c.execute(statements::upsertClient, {code, toSql(col("IDTPINJUORCA")), toSql(col("NRINSJURORCA")),
                                         toSql(col("NMRAZSOCCLIE")), toSql(col("NMFANTCLIE"))});

    const Fields& addressCols = schema::clientAddressColumns();
    // The code comes first, then the columns in clientAddressColumns order: upsertClientAddress
    // lists its placeholders the same way, and values are bound by position.
    std::vector<SqlValue> ende{code};
    for (const FieldDef& f : addressCols)
        ende.push_back(toSql(col(f.name.c_str())));
    c.execute(statements::upsertClientAddress(), ende);

    // Clearing before copying drops interlocutors the budget no longer has and keeps the copy from
    // adding to an earlier one.
    c.execute(statements::deleteClientInterlocutors, {code});
    c.execute(statements::copyClientInterlocutors(), {code, budget[0], budget[1], budget[2]});
    return found;
}

}  // namespace klv::appserver
