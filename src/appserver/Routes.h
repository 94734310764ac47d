#pragma once
// The HTTP paths of the application server:
//   POST /rpc/<ServerName>   a JSON-RPC call, answered by the registry on a database worker;
//   GET  /health             readiness: 200 when the database answers, 503 with the reason when
//                            not (what a load balancer steers by); never waits behind calls;
//   GET  /live               liveness: the process serves HTTP, without asking the database.
// HEAD is answered as GET, without the body.

#include "HttpServer.h"
#include "Readiness.h"
#include "Rpc.h"
#include "storage/Database.h"

namespace klv::appserver {

struct RouteContext {
    const Registry& registry;
    Readiness& readiness;
    DatabaseKind kind;
    std::string version;
};

[[nodiscard]] Routed route(const RouteContext& context, std::string_view method, std::string_view target,
                           std::string_view body);

}  // namespace klv::appserver
