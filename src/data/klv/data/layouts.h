#pragma once
// Column layouts of the record sets the screen exchanges with the application server.
// Both sides build their packets from these, so a column can never go missing on one side only.

#include "klv/data/packet.h"

namespace klv::data::layouts {

// The client address of one budget (cdsEndeNovoClie): 31 text columns, zero or one row.
[[nodiscard]] const Fields& endeNovoClie();

// The interlocutors of the budget's client (cdsInteclieOrev, cdsAuxInteClieOrev): 26 columns.
// Columns 1 to 23 carry no provider flags; the last three keep the default ones.
[[nodiscard]] const Fields& inteclieOrev();

// The event-budget parameters (cdsParamOrcaEven): one column.
[[nodiscard]] const Fields& paramOrcaEven();

// Names of the columns that identify a row.
inline constexpr const char* budgetKeyColumns[] = {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"};
inline constexpr const char* interlocutorKeyColumns[] = {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE", "CDINTECLIEOREV"};

}  // namespace klv::data::layouts
