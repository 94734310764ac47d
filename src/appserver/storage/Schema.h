#pragma once
// The schema the server owns, the same on SQLite and PostgreSQL, and its versioned migrations.

#include "storage/Database.h"

#include "klv/data/packet.h"

#include <string>
#include <vector>

namespace klv::appserver::schema {

inline constexpr int currentVersion = 2;

// Columns of the client register's address (ENDECLIE, after CDCLIENTE) and interlocutors
// (INTECLIE, after CDCLIENTE and CDINTECLIE): the budget tables' columns of the same names.
[[nodiscard]] const data::Fields& clientAddressColumns();
[[nodiscard]] const data::Fields& clientInterlocutorColumns();

// 0 for a database the server never touched.
[[nodiscard]] int storedVersion(Connection& c);

struct MigrationResult {
    int from = 0;
    int to = 0;
};
// Creates or upgrades the schema; running it again changes nothing.
MigrationResult migrate(Connection& c);

}  // namespace klv::appserver::schema
