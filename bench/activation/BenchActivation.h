#pragma once
// The activation half of bench_activation (it needs the module and the application object).

#include <memory>

namespace klv::testsupport {
class AppServerProcess;
}

namespace klv::bench {

// The server every benchmark of the program talks to.
extern std::unique_ptr<klv::testsupport::AppServerProcess> server;
// The budget number with that many interlocutors (0, 20, 200 or 2000).
const char* budgetFor(int interlocutors);

// Before the benchmarks run / after they ran.
void prepareActivation(int argc, char** argv);
void finishActivation();

}  // namespace klv::bench
