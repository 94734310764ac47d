/*
 * Converts values between packet form and the database's bound text, toSql one way and fromSql
 * back, and holds two looser tests of emptiness and equality, blank and sameValue.
 */
#include "endeclie/Values.h"

#include <algorithm>

namespace klv::appserver {

using data::FieldDef;
using data::FieldType;
using data::Value;

SqlValue toSql(const Value& v)
{
    if (v.isText())
        return v.text();
    if (v.isDateTime()) {
        std::string iso = v.dateTime().toIso();
        // The character at index 10, just after YYYY-MM-DD, becomes the space of the database's
        // form.
        iso[10] = ' ';
        return iso;
    }
    return std::nullopt;
}

std::vector<SqlValue> valuesOf(const data::Row& row)
{
    std::vector<SqlValue> v;
    v.reserve(row.size());
    for (const Value& x : row)
        v.push_back(toSql(x));
    return v;
}

Value fromSql(const SqlValue& v, const FieldDef& f)
{
    if (!v)
        return Value();
    if (f.type == FieldType::DateTime) {
        // PostgreSQL may add fractions of a second; the packets carry whole seconds.
        auto dt = data::DateTime::parse(std::string_view(*v).substr(0, 19));
        if (!dt)
            throw StorageError(StorageError::Kind::Failure, "data inválida armazenada na coluna " + f.name);
        return Value(*dt);
    }
    return Value(*v);
}

bool blank(const Value& v)
{
    if (v.isNull())
        return true;
    if (!v.isText())
        return false;
    // all_of also holds for no characters, so the empty text is blank.
    return std::all_of(v.text().begin(), v.text().end(), [](char c) { return c == ' '; });
}

bool sameValue(const Value& a, const Value& b)
{
    const bool ea = a.isNull() || (a.isText() && a.text().empty());
    const bool eb = b.isNull() || (b.isText() && b.text().empty());
    // One empty side alone is a difference; a text of spaces is not empty here, though blank
    // accepts it.
    if (ea || eb)
        return ea && eb;
    return a == b;
}

}  // namespace klv::appserver
