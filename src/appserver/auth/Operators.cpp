/*
 * Keeps the operators in KLV_OPERATOR, where a row with a null REVOKED_AT is an active key.
 * Adding, revoking and noting a use each run in their own transaction, while the reading functions
 * leave that to the caller. addOperator() stores the hash and prefix from makeKey() and hands the
 * key text back; activeKeys() returns those hashes for later comparison.
 */
#include "auth/Operators.h"

#include "UtcTime.h"
#include "auth/Keys.h"

#include "klv/data/utf8.h"

#include <stdexcept>

namespace klv::appserver::auth {

std::optional<Role> roleNamed(std::string_view name)
{
    if (name == "operador")
        return Role::Operador;
    if (name == "leitura")
        return Role::Leitura;
    return std::nullopt;
}

const char* roleName(Role role)
{
    return role == Role::Operador ? "operador" : "leitura";
}

bool anyOperator(Connection& c)
{
    return !c.query("SELECT 1 FROM KLV_OPERATOR LIMIT 1").empty();
}

void checkOperatorName(const std::string& name)
{
    // The limit counts characters, not bytes: 60 times "é" passes although it takes 120 bytes.
    if (name.empty() || !data::utf8Valid(name) || data::utf8Length(name) > 60)
        throw std::invalid_argument("o nome do operador tem de 1 a 60 caracteres");
    // In valid UTF-8 a byte below 0x80 is a whole character, so testing bytes cannot hit part of a
    // longer one. Unsigned, because a signed char would make the bytes from 0x80 up negative and
    // refuse them.
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7f)
            throw std::invalid_argument("o nome do operador não pode ter caracteres de controle");
}

std::string addOperator(Connection& c, const std::string& name, Role role)
{
    checkOperatorName(name);
    // The name check, the prefix check and the insert belong to one transaction, and a throw
    // leaves it without a commit.
    Transaction tx(c, true);
    // Revoked rows do not count, so a revoked operator's name can be given again with a new key.
    if (!c.query("SELECT 1 FROM KLV_OPERATOR WHERE OPERATOR_NAME = ? AND REVOKED_AT IS NULL", {name}).empty())
        throw std::runtime_error("já existe um operador '" + name + "' com chave válida; revogue-a antes");
    NewKey k = makeKey();
    // A prefix is 48 random bits: another one is drawn in the unlikely case it is taken.
    while (!c.query("SELECT 1 FROM KLV_OPERATOR WHERE KEY_PREFIX = ?", {k.prefix}).empty())
        k = makeKey();
    c.execute("INSERT INTO KLV_OPERATOR (KEY_PREFIX, OPERATOR_NAME, ROLE_NAME, KEY_HASH, CREATED_AT) "
              "VALUES (?, ?, ?, ?, ?)",
              {k.prefix, name, std::string(roleName(role)), k.hash, utcNowText()});
    tx.commit();
    // A member of a local is not moved implicitly; without std::move the key would be copied.
    return std::move(k.key);
}

bool revokeOperator(Connection& c, const std::string& name)
{
    Transaction tx(c, true);
    // The null test keeps the time of an earlier revocation and leaves n at 0 when the name has no
    // active key.
    const auto n = c.execute("UPDATE KLV_OPERATOR SET REVOKED_AT = ? WHERE OPERATOR_NAME = ? AND REVOKED_AT IS NULL",
                             {utcNowText(), name});
    tx.commit();
    return n > 0;
}

std::vector<OperatorInfo> listOperators(Connection& c)
{
    std::vector<OperatorInfo> out;
    for (const SqlRow& r : c.query("SELECT OPERATOR_NAME, ROLE_NAME, KEY_PREFIX, CREATED_AT, LAST_USED_AT, REVOKED_AT "
                                   "FROM KLV_OPERATOR ORDER BY OPERATOR_NAME, CREATED_AT"))
        out.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or(""), r[4], r[5]});
    return out;
}

std::vector<ActiveKey> activeKeys(Connection& c)
{
    std::vector<ActiveKey> out;
    for (const SqlRow& r :
         c.query("SELECT KEY_PREFIX, OPERATOR_NAME, ROLE_NAME, KEY_HASH FROM KLV_OPERATOR WHERE REVOKED_AT IS NULL")) {
        // A role this server does not know reads only.
        const Role role = roleNamed(r[2].value_or("")).value_or(Role::Leitura);
        out.push_back({r[0].value_or(""), r[1].value_or(""), role, r[3].value_or("")});
    }
    return out;
}

void noteUse(Connection& c, const std::string& prefix, const std::string& time)
{
    Transaction tx(c, true);
    // The comparison is part of the statement, so when two servers note the same key the later
    // time stays, whichever writes last.
    c.execute("UPDATE KLV_OPERATOR SET LAST_USED_AT = ? WHERE KEY_PREFIX = ? AND (LAST_USED_AT IS NULL OR "
              "LAST_USED_AT < ?)",
              {time, prefix, time});
    tx.commit();
}

}  // namespace klv::appserver::auth
