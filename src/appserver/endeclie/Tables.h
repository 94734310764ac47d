#pragma once
// The budget's tables, described once: their columns (the packets' layouts), keys and the
// statements every rule runs, as named constants. Values are always bound, never written into
// the SQL text.

#include "storage/Database.h"

#include "klv/data/packet.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace klv::appserver {

// The first key columns of both budget tables name the budget: CDFILIAL, NRORCAEVENTO,
// NRSEQORCAEVE.
inline constexpr std::size_t budgetKeyCount = 3;

struct Table {
    std::string name;            // ENDECLIEORCA, INTECLIEOREV
    std::string label;           // for the operator: "endereço", "interlocutor"
    const data::Fields* layout;  // the packet layout, which is also the table's columns
    std::vector<std::size_t> key;
    std::vector<std::size_t> notCompared;  // columns a delete does not compare
    // By the whole key: one row, one row locked for the transaction (PostgreSQL), and the writes.
    std::string selectSql, selectForUpdateSql, insertSql, updateSql, deleteSql;
    // Every row of one budget (its three keys), and the same locked for the transaction.
    std::string budgetSql, budgetForUpdateSql;

    Table(std::string n, std::string l, const data::Fields& fields, std::initializer_list<const char*> keyNames,
          std::initializer_list<const char*> skipOnDelete);

    [[nodiscard]] std::vector<SqlValue> keyOf(const data::Row& row) const;
};

// ENDECLIEORCA: the client address of a budget, keyed by the budget.
[[nodiscard]] const Table& addressTable();
// INTECLIEOREV: the budget's interlocutors, keyed by the budget and CDINTECLIEOREV.
[[nodiscard]] const Table& interlocutorTable();

// Rows of `sql` read into the columns of `fields`.
[[nodiscard]] std::vector<data::Row> readRows(Connection& c, const std::string& sql,
                                              const std::vector<SqlValue>& params, const data::Fields& fields);

// "A, B, C" of the fields' names.
[[nodiscard]] std::string columnList(const data::Fields& fields);
// "?, ?, ?" for n values.
[[nodiscard]] std::string placeholders(std::size_t n);

namespace statements {
// The interlocutors of a budget (its three keys), in the order of their codes: every column of
// the layout after the budget's keys, which lead it. Those keys are the call's own: the WHERE
// matches them byte for byte (texts compared as bytes), so they are not read back.
[[nodiscard]] const std::string& interlocutorsOfBudget();
inline constexpr const char* paramOrcaEven = "SELECT IDETAPENDCLIINF FROM PARAMORCAEVEN";
inline constexpr const char* clearParamOrcaEven = "DELETE FROM PARAMORCAEVEN";
inline constexpr const char* storeParamOrcaEven = "INSERT INTO PARAMORCAEVEN (IDETAPENDCLIINF) VALUES (?)";
// The client register: CLIENTE by its code, its address ENDECLIE, its interlocutors INTECLIE
// copied from the budget's.
inline constexpr const char* upsertClient =
    "INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, NMFANTCLIE) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (CDCLIENTE) DO UPDATE SET IDTPIJURCLIE = excluded.IDTPIJURCLIE, "
    "NRINSJURCLIE = excluded.NRINSJURCLIE, NMRAZSOCCLIE = excluded.NMRAZSOCCLIE, NMFANTCLIE = excluded.NMFANTCLIE";
[[nodiscard]] const std::string& upsertClientAddress();
inline constexpr const char* deleteClientInterlocutors = "DELETE FROM INTECLIE WHERE CDCLIENTE = ?";
[[nodiscard]] const std::string& copyClientInterlocutors();
}  // namespace statements

}  // namespace klv::appserver
