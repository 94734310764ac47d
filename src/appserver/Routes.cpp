#include "Routes.h"

#include "storage/Schema.h"

#include <boost/json.hpp>

namespace klv::appserver {
namespace {

constexpr std::string_view rpcPrefix = "/rpc/";

HttpAnswer notAllowed(const char* allow)
{
    return {405, "método não permitido\n", "text/plain; charset=utf-8", allow};
}

HttpAnswer json(int status, const boost::json::object& o)
{
    return {status, boost::json::serialize(o), "application/json", ""};
}

// A cheap read of the schema's version: the database answers, and holds this server's tables.
HttpAnswer readiness(const RouteContext& c, RequestNote& note)
{
    boost::json::object o{{"version", c.version}, {"database", databaseKindName(c.kind)}};
    try {
        auto lease = c.pool.acquire();
        const auto rows = lease->query("SELECT MAX(VERSION) FROM KLV_SCHEMA_VERSION");
        const int v = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
        if (v < schema::currentVersion) {
            o["status"] = "unavailable";
            o["reason"] = "o banco está na versão " + std::to_string(v) + " do esquema; rode 'klv-appserver migrate'";
            note.outcome = "banco sem o esquema";
            return json(503, o);
        }
        o["status"] = "ok";
        note.outcome = "ok";
        return json(200, o);
    } catch (const StorageError& e) {
        o["status"] = "unavailable";
        o["reason"] = "o banco de dados não responde: " + e.detail();
        note.outcome = "banco indisponível";
        note.detail = e.detail();
        return json(503, o);
    }
}

}  // namespace

Routed route(const RouteContext& c, std::string_view method, std::string_view target, std::string_view body)
{
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/live") {
        if (method != "GET")
            return {notAllowed("GET, HEAD"), {}};
        return {json(200, {{"status", "ok"}, {"version", c.version}}), {}};
    }
    if (path == "/health") {
        if (method != "GET")
            return {notAllowed("GET, HEAD"), {}};
        return {std::nullopt, [&c](RequestNote& note) { return readiness(c, note); }};
    }
    if (path.substr(0, rpcPrefix.size()) == rpcPrefix) {
        if (method != "POST")
            return {notAllowed("POST"), {}};
        return {std::nullopt, [&c, object = path.substr(rpcPrefix.size()), body](RequestNote& note) {
                    CallSummary summary;
                    std::string reply = c.registry.call(object, body, summary);
                    note.what = summary.method.empty() ? "-" : summary.method;
                    note.outcome = summary.outcome;
                    note.detail = summary.detail;
                    return HttpAnswer{200, std::move(reply), "application/json", ""};
                }};
    }
    return {HttpAnswer{404, "não encontrado\n", "text/plain; charset=utf-8", ""}, {}};
}

}  // namespace klv::appserver
