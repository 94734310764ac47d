#pragma once
#include "storage/Database.h"

namespace klv::appserver::seed {

// Loads the demo data: reference tables, a few clients and budgets, the event-budget parameter.
// Rows already stored are left as they are, so running it again changes nothing.
void seedDemo(Connection& c);

}  // namespace klv::appserver::seed
