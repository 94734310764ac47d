#pragma once
// Reference tables at the country's real scale, added to a seeded database: every country code
// from "0001" to "0249", the 27 states with their real numbers of municipalities (5,570 in all,
// Minas Gerais the largest with 853) and 100,000 neighbourhoods spread over the municipalities.
// Rows the demo data already holds are kept.

#include <QSqlDatabase>
#include <QString>

namespace klv::bench {

struct ReferenceScale {
    int countries = 0;
    int municipalities = 0;  // of Brazil
    int neighbourhoods = 0;
};

// Fills the tables through a writable connection; throws std::runtime_error on a failure.
ReferenceScale fillReferenceScale(QSqlDatabase db);

// The largest state and the number of its municipalities.
inline constexpr const char* largestState = "MG";
inline constexpr int largestStateMunicipalities = 853;

}  // namespace klv::bench
