#include "Routes.h"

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

HttpAnswer readiness(const RouteContext& c, const Readiness::State& s, RequestNote& note)
{
    boost::json::object o{{"version", c.version}, {"database", databaseKindName(c.kind)}};
    o["status"] = s.ready ? "ok" : "unavailable";
    if (!s.ready)
        o["reason"] = s.reason;
    note.outcome = s.outcome;
    note.detail = s.detail;
    return json(s.ready ? 200 : 503, o);
}

HttpAnswer answered(std::string reply, const CallSummary& summary, RequestNote& note)
{
    note.what = summary.method.empty() ? "-" : summary.method;
    note.outcome = summary.outcome;
    note.detail = summary.detail;
    return HttpAnswer{200, std::move(reply), "application/json", ""};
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
        Routed r;
        r.elsewhere = [&c](Done done) {
            c.readiness.check([&c, done = std::move(done)](const Readiness::State& s) {
                RequestNote note;
                HttpAnswer a = readiness(c, s, note);
                done(std::move(a), std::move(note));
            });
        };
        return r;
    }
    if (path.substr(0, rpcPrefix.size()) == rpcPrefix) {
        if (method != "POST")
            return {notAllowed("POST"), {}};
        Routed r;
        r.later = [&c, object = path.substr(rpcPrefix.size()), body](RequestNote& note) {
            CallSummary summary;
            std::string reply = c.registry.call(object, body, summary);
            return answered(std::move(reply), summary, note);
        };
        r.busy = [&c, body](RequestNote& note) {
            CallSummary summary;
            std::string reply = c.registry.busy(body, summary);
            return answered(std::move(reply), summary, note);
        };
        return r;
    }
    return {HttpAnswer{404, "não encontrado\n", "text/plain; charset=utf-8", ""}, {}};
}

}  // namespace klv::appserver
