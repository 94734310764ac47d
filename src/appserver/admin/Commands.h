#pragma once
// The administrator's commands on the server's database: operators and their keys, the audit
// trail, and everything stored about one client. They print to standard output (the data the
// administrator asked for) and return the exit code; mistakes in how they were called throw
// UsageError.

#include "Options.h"
#include "storage/Database.h"

#include <ostream>

namespace klv::appserver::admin {

// operator add NAME --role operador|leitura | operator list | operator revoke NAME
int operatorCommand(Connection& c, const Options& o, std::ostream& out);
// audit [--budget K1,K2,K3] [--client CDCLIENTE] [--operator NAME] [--since DATE] [--json]
int auditCommand(Connection& c, const Options& o, std::ostream& out);
// audit-purge --before DATE
int auditPurgeCommand(Connection& c, const Options& o, std::ostream& out);
// client-data CDCLIENTE [--json]
int clientDataCommand(Connection& c, const Options& o, std::ostream& out);

}  // namespace klv::appserver::admin
