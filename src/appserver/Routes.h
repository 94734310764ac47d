#pragma once
// The HTTP paths of the application server:
//   POST /rpc/<ServerName>   a JSON-RPC call, answered by the registry on a database worker
//                            (on the I/O thread when neither the key nor the call needs the
//                            database);
//                            once the database holds an operator, only with an operator's key
//                            ("Authorization: Bearer KEY": 401 without one, 403 for a method
//                            the role does not allow, 429 for an address refused too often);
//   GET  /health             readiness (Readiness.h, never behind calls): 200 when the database answers, 503 with the reason when
//                            not (what a load balancer steers by);
//   GET  /live               liveness: the process serves HTTP, without asking the database.
// HEAD is answered as GET, without the body.

#include "HttpServer.h"
#include "Readiness.h"
#include "Rpc.h"
#include "auth/Authenticator.h"
#include "auth/FailureLimiter.h"
#include "storage/Database.h"

namespace klv::appserver {

struct RouteContext {
    const Registry& registry;
    Readiness& readiness;
    DatabaseKind kind;
    std::string version;
    auth::Authenticator& auth;
    auth::FailureLimiter& limiter;
    const std::vector<std::string>& trustedProxies;  // whose X-Forwarded-For names the caller
};

[[nodiscard]] Routed route(const RouteContext& context, std::string_view method, std::string_view target,
                           std::string_view body, const RequestContext& request);

}  // namespace klv::appserver
