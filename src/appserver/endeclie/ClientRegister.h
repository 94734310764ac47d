#pragma once
// The client register follows a budget's address once it carries an inscription: CLIENTE (code
// = inscription type + number, cut to 21 characters), its address ENDECLIE and its interlocutors
// INTECLIE (the budget's, under the client's code). Runs inside the submission's transaction.

#include "storage/Database.h"

#include "klv/data/packet.h"

#include <optional>
#include <string>
#include <vector>

namespace klv::appserver {

// The client code of an inscription type and number; nothing while the number is blank.
[[nodiscard]] std::optional<std::string> clientCodeOf(const data::Value& type, const data::Value& number);

// `budget`: the three budget keys. Returns the client code the budget's address names, if any.
std::optional<std::string> updateClientRegister(Connection& c, const std::vector<SqlValue>& budget);

}  // namespace klv::appserver
