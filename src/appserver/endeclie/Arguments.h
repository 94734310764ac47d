#pragma once
// The arguments of the server object's calls, checked before anything reaches the database:
// their number, texts (no NUL, valid UTF-8) and change packets matched to the tables' layouts,
// every text of every row checked, old values included. Refusals are RpcError -32602 naming the
// argument, change and column.

#include "endeclie/ChangeApplier.h"

#include <boost/json/array.hpp>

#include <string>
#include <vector>

namespace klv::appserver {

void expectCount(const boost::json::array& params, std::size_t n, const char* method);
// Argument i (0-based) as text; `name` and `method` name it in a refusal.
[[nodiscard]] std::string textArgument(const boost::json::array& params, std::size_t i, const char* name,
                                       const char* method);
// Argument i: a change packet for `table`, or null for none; `method` names it in a refusal.
[[nodiscard]] Changes changesArgument(const boost::json::array& params, std::size_t i, const Table& table,
                                      const char* method);
// Arguments first to first + 2: the three budget keys (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE),
// texts that may not be blank.
[[nodiscard]] std::vector<data::Value> budgetArguments(const boost::json::array& params, std::size_t first,
                                                       const char* method);

}  // namespace klv::appserver
