#pragma once
// The server object "KLV40317.rdmEndeClieOre": the client address and interlocutors of an event
// budget (GetEndeClie), the event-budget parameter (GetParamOrcaEven) and the submission of the
// screen's changes (SetCliente).

#include "Rpc.h"
#include "storage/Database.h"

namespace klv::appserver {

inline constexpr const char* endeClieOreName = "KLV40317.rdmEndeClieOre";

[[nodiscard]] ServerObject makeEndeClieOre(ConnectionPool& pool);

// Stores the event-budget parameter IDETAPENDCLIINF (one character or empty).
void setParamOrcaEven(Connection& c, const std::string& value);

}  // namespace klv::appserver
