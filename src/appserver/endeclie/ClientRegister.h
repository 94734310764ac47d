#pragma once
// The client register follows a budget's address once it carries an inscription: CLIENTE (code
// = inscription type + number, cut to 21 characters), its address ENDECLIE and its interlocutors
// INTECLIE (the budget's, under the client's code). Runs inside the submission's transaction.

#include "storage/Database.h"

#include <vector>

namespace klv::appserver {

// `budget`: the three budget keys.
void updateClientRegister(Connection& c, const std::vector<SqlValue>& budget);

}  // namespace klv::appserver
