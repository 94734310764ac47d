#pragma once
// The audit trail (KLV_AUDIT): one row per budget row a SetCliente changed, written on the
// call's own connection inside its transaction (its savepoint, when calls share one), so the
// record and the change are stored together or not at all. Each row holds the time (UTC), the
// operator, the address the call came from, the budget, the table, the operation ("inclusão",
// "alteração", "exclusão"), the row's key, the client it concerns, and each changed column's
// old and new value as a JSON object {"COLUMN": [old, new]}.

#include "endeclie/ChangeApplier.h"
#include "storage/Database.h"

#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace klv::appserver::audit {

struct Origin {
    std::string operatorName;  // empty while the server has no operators
    std::string address;
};

// The changes object of each row the sets insert (it holds the row's own values alone), made
// before the call takes its turn to write, so the calls waiting for that turn wait less; each
// used once: a call run again in its savepoint writes them afresh.
class PreparedInserts {
public:
    // The text of the insert of `row`, a row of the call's changes, or none.
    [[nodiscard]] std::optional<std::string> take(const data::Row& row);

private:
    friend PreparedInserts prepareInserts(std::initializer_list<const Changes*> sets);
    struct Entry {
        std::string changes;
        bool taken = false;
    };
    std::unordered_map<const data::Row*, Entry> rows_;
};
[[nodiscard]] PreparedInserts prepareInserts(std::initializer_list<const Changes*> sets);

// `clients`: the client code each budget's address names after the call, for the rows that do
// not carry one themselves (an interlocutor without CDCLIENTE). The changes of inserted rows
// come from `prepared` where it has them.
void record(Connection& c, const Origin& origin, const std::vector<RowChange>& changed,
            const std::map<std::vector<SqlValue>, std::string>& clients, PreparedInserts* prepared = nullptr);

struct Filter {
    std::optional<std::vector<std::string>> budget;  // the three keys
    std::optional<std::string> client;               // rows concerning this client, before or after
    std::optional<std::string> operatorName;
    std::optional<std::string> since;  // stored time form
};

struct Entry {
    std::string id, changedAt;
    std::optional<std::string> operatorName, address;
    std::string budget[3];
    std::string table, operation, rowKey;
    std::optional<std::string> client, clientBefore;
    std::string changes;  // the JSON object's text
};

// Newest first.
[[nodiscard]] std::vector<Entry> read(Connection& c, const Filter& filter);
[[nodiscard]] boost::json::object toJson(const Entry& e);
// One line: time, operator, address, budget, table, operation, key, then "COLUMN: old -> new".
[[nodiscard]] std::string toLine(const Entry& e);
// Removes the rows older than `before` (stored time form); returns how many.
std::int64_t purge(Connection& c, const std::string& before);

}  // namespace klv::appserver::audit
