#pragma once
// Where the server may listen as configured. Loopback always (the demo, the tests, a balancer on
// the same machine); any other address only with TLS or with at least one operator key, unless
// the administrator says --insecure-network, which is then warned about at every start.

#include "Options.h"

#include <optional>
#include <string>

namespace klv::appserver {

class Connection;

// 127.0.0.0/8, ::1 and ::ffff:127.x.y.z.
[[nodiscard]] bool isLoopback(const std::string& host);

// Whether at least one operator key exists in the database.
[[nodiscard]] bool operatorsExist(Connection& c);

struct Exposure {
    std::optional<std::string> refusal;  // the server must not start: why, and what to set
    std::optional<std::string> warning;  // it starts, and the log says this first
};

[[nodiscard]] Exposure checkExposure(const Options& o, bool anyOperator);

}  // namespace klv::appserver
