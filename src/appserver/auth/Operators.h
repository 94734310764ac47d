#pragma once
// The operators who may call the server, kept in the database (KLV_OPERATOR) so every server
// of a site sees the same ones: a name, a role, and the hash and prefix of the key. A revoked
// operator stays listed with the time of the revocation.

#include "storage/Database.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klv::appserver::auth {

// operador: every call; leitura: the reading calls only.
enum class Role { Operador, Leitura };
[[nodiscard]] std::optional<Role> roleNamed(std::string_view name);
[[nodiscard]] const char* roleName(Role role);

// True once an operator was ever added: from then on every call must carry a valid key, also
// after every key was revoked (revoking the last one never opens the server again).
[[nodiscard]] bool anyOperator(Connection& c);

// A name the administrator may give: 1 to 60 characters of UTF-8, no control characters.
// Throws std::invalid_argument with the reason.
void checkOperatorName(const std::string& name);

// Stores a new operator with a new key and returns the key, the only time it exists outside
// the caller. Throws std::invalid_argument when the name is taken by an operator not revoked.
[[nodiscard]] std::string addOperator(Connection& c, const std::string& name, Role role);
// Revokes the operator's key; false when no operator of that name holds one.
bool revokeOperator(Connection& c, const std::string& name);

struct OperatorInfo {
    std::string name;
    std::string role;
    std::string prefix;
    std::string createdAt;
    std::optional<std::string> lastUsedAt, revokedAt;
};
// Every operator, revoked ones included, by name.
[[nodiscard]] std::vector<OperatorInfo> listOperators(Connection& c);

// What a server needs to check a key.
struct ActiveKey {
    std::string prefix;
    std::string name;
    Role role;
    std::string hash;
};
[[nodiscard]] std::vector<ActiveKey> activeKeys(Connection& c);
// Notes that the key was used at `time` (stored form), unless a later use is stored already.
void noteUse(Connection& c, const std::string& prefix, const std::string& time);

}  // namespace klv::appserver::auth
