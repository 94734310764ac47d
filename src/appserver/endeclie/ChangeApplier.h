#pragma once
// Applies the changes of one call inside its transaction.
//
// A change is matched against the stored row with the same identifying columns:
// - insert: no row yet, it is stored; the same row already stored, nothing to do; another row
//   under that key is another operator's work (conflict);
// - update: every column of the stored row must hold either the change's old value (not
//   applied yet) or its new one (applied before); the row then takes the new values. A row
//   holding anything else is a conflict, and so is a row that is gone;
// - delete: the stored row must hold the old values; a row already gone is nothing to do.
// Applying the same changes again therefore changes nothing, and a conflict throws before the
// transaction commits, so nothing of the call is kept.
//
// Deletes come first, then updates, then inserts, so codes the screen renumbered are freed
// before they are taken again; all updates are judged against the rows as the deletes left
// them. An update never moves a row to another budget: only the row's own code may change.
// A change the rules refuse (a blank key, a budget key changed, a text too wide) throws RpcError
// -32602, a conflict -32001; the caller's transaction then rolls back.

#include "endeclie/Tables.h"
#include "storage/Database.h"

#include "klv/data/packet.h"

#include <set>
#include <unordered_map>
#include <vector>

namespace klv::appserver {

// The changes of one packet for one table, rows in the table's column order.
struct Changes {
    const Table* table;
    std::vector<data::Change> changes;
};

struct Counts {
    int inserted = 0, updated = 0, deleted = 0, unchanged = 0;
};

// A row the call changed, as it was and as it became (an insert has no `before`, a delete no
// `after`), for the audit trail. `after` is the row of the call's own changes.
struct RowChange {
    const Table* table;
    data::ChangeOp op;
    data::Row before;
    const data::Row* after = nullptr;
};

// The bound values of the rows a call inserts or updates, made before the call takes its turn
// to write (under SQLite the writes of every other call wait meanwhile), and each used once: a
// row without them (a call run again in its savepoint) gets them made when it is written.
class PreparedValues {
public:
    // The values of `row`, a row of the call's changes: taken from here once, then made afresh.
    [[nodiscard]] std::vector<SqlValue> take(const data::Row& row);
    void prepare(const data::Row& row);

private:
    struct Entry {
        std::vector<SqlValue> values;
        bool taken = false;
    };
    std::unordered_map<const data::Row*, Entry> rows_;
};

// The values of every row the sets insert or update.
[[nodiscard]] PreparedValues prepareValues(std::initializer_list<const Changes*> sets);

struct Applied {
    Counts counts;
    // Every row written, in the order written; rows found already as the call wanted are not.
    std::vector<RowChange> changed;
    // The budgets (their three keys) the changes touched, for the client register.
    std::set<std::vector<SqlValue>> budgets;
};

// Applies the sets in order on `c`, inside the caller's transaction; the rows' values come from
// `prepared` where it has them.
[[nodiscard]] Applied applyChanges(Connection& c, std::initializer_list<const Changes*> sets,
                                   PreparedValues* prepared = nullptr);

// A call that names its budget (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE): an insert without the
// budget keys (an interlocutor added in dialog mode) takes them, and a change of any other
// budget is refused with RpcError -32602, so a call only ever writes the budget it is about.
void keepToBudget(Changes& set, const std::vector<data::Value>& budget);

// A call that names no budget: interlocutors inserted without the budget keys take those of
// the address that travels in the same call. Throws RpcError -32602 when there is none.
void fillBudgetKeys(Changes& interlocutors, const Changes& address);

}  // namespace klv::appserver
