#pragma once
// Values between packets and columns: a packet's null, text and date-time as the database's
// bound text, and back; and what the screen takes as the same value.

#include "storage/Database.h"

#include "klv/data/packet.h"

namespace klv::appserver {

// Text as it is; a date-time as "YYYY-MM-DD HH:MM:SS"; null as null.
[[nodiscard]] SqlValue toSql(const data::Value& v);
// Each column of `row` as toSql gives it.
[[nodiscard]] std::vector<SqlValue> valuesOf(const data::Row& row);
// A column read back, typed by its field; a stored date-time that does not read is a failure.
[[nodiscard]] data::Value fromSql(const SqlValue& v, const data::FieldDef& f);
// Null, or text of blanks only.
[[nodiscard]] bool blank(const data::Value& v);
// Null and the empty text mean the same to the screen: an empty box.
[[nodiscard]] bool sameValue(const data::Value& a, const data::Value& b);

}  // namespace klv::appserver
