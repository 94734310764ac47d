#pragma once
// Where a confirmation copies the budget's address and interlocutors: the data sets behind the
// form's destination sources, the form's own in window mode, the host's in dialog mode.
// Plain record-set work, with nothing of the form, so each rule is tested on its own.

#include "dataset/TClientDataSet.h"

#include <QString>

#include <functional>

namespace Cli_klv40317::confirm {

using klv::framework::TClientDataSet;

struct BudgetKeys {
    QString cdFilial;
    QString nrOrcaEvento;
    QString nrSeqOrcaEve;
};

// "CDFILIAL = '…' AND NRORCAEVENTO = '…' AND NRSEQORCAEVE = '…'", each key compared as a quoted
// text built by FilterLiteral: a key holding a quote still selects exactly its own records.
[[nodiscard]] QString budgetFilter(const BudgetKeys& keys);

// Puts the budget's first record of `destination` into edit state, or inserts one when the set
// holds none, lets `write` fill it and posts it. The set's own filter text and filtered flag are
// back as they were in every case; a record that fails while being written is dropped.
void writeBudgetRecord(TClientDataSet& destination, const BudgetKeys& keys,
                       const std::function<void(TClientDataSet&)>& write);

// The key list that identifies an interlocutor of a budget.
inline constexpr const char* interlocutorKeyFields = "CDFILIAL;NRORCAEVENTO;NRSEQORCAEVE;CDINTECLIEOREV";

// Copies every interlocutor of `source` with a name and a level into `destination`, walking
// `source` once from its first row to its last.
// - When `destination` is `source` itself (window mode) each such row is rewritten in place and
//   posted, and nothing is inserted.
// - Otherwise the destination ends up holding the budget's interlocutors under the codes the
//   form's rows hold, as the server will: first the destination's rows of the budget whose code
//   no row of `source` holds any more (deleted or renumbered on the screen) are deleted; then a
//   row with a code updates the destination's record with the same four keys (a case-insensitive
//   locate), and every other row becomes a new destination record, its code included.
// A refused post ends the copy with its failure; the rows before it keep what was written.
void copyInterlocutors(TClientDataSet& source, TClientDataSet& destination, const BudgetKeys& keys);

}  // namespace Cli_klv40317::confirm
