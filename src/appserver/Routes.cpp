#include "Routes.h"

#include "ClientAddress.h"

#include "klv/data/rpc.h"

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
    note.detail = withoutValues(s.detail);
    return json(s.ready ? 200 : 503, o);
}

HttpAnswer rpcRefusal(int status, int code, const std::string& message)
{
    HttpAnswer a{status, data::rpc::serializeError(nullptr, {code, message, nullptr}), "application/json", ""};
    if (status == 401)
        a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"klv-appserver\"");
    return a;
}

// A body this small is looked at on the I/O thread, to answer there a call that needs no
// database; a larger one goes to a worker as it came.
constexpr std::size_t quickBodyLimit = 4096;

// The call once its key is judged: refused (401), or answered by the registry. Without the
// database (`onWorker` false) the registry may decline: nothing then, and nothing done.
std::optional<HttpAnswer> rpcAnswer(const RouteContext& c, std::string_view object, std::string_view body,
                                    const auth::Authenticator::Result& who, const std::string& address,
                                    RequestNote& note, bool onWorker)
{
    using auth::Authenticator;
    if (!who.allowed()) {
        c.limiter.refused(address);
        const bool missing = who.verdict == Authenticator::Verdict::Missing;
        note.outcome = missing ? "sem chave" : "chave recusada";
        return rpcRefusal(401, data::rpc::Unauthorized,
                          missing ? "O servidor de aplicação exige a chave do operador (Authorization: Bearer); "
                                    "configure key_file= na seção [appserver] do klv.ini."
                                  : "Chave de operador inválida ou revogada; peça uma nova ao administrador "
                                    "(klv-appserver operator add).");
    }
    const Caller caller{who.operatorName, address, who.role == auth::Role::Operador};
    CallSummary summary;
    std::optional<std::string> reply = onWorker ? c.registry.call(object, body, caller, summary)
                                                : c.registry.callWithoutDatabase(object, body, caller, summary);
    if (!reply)
        return std::nullopt;
    note.what = std::move(summary.method);
    if (!summary.budget.empty())
        note.what.append(" ").append(summary.budget);
    if (!who.operatorName.empty())
        note.what.append(" operador ").append(who.operatorName);
    note.outcome = std::move(summary.outcome);
    note.detail = std::move(summary.detail);
    return HttpAnswer{summary.httpStatus, std::move(*reply), "application/json", ""};
}

// The key is checked before the body is read as JSON-RPC: a refused call does nothing at all.
HttpAnswer rpcCall(const RouteContext& c, std::string_view object, std::string_view body,
                   const std::string& authorization, const std::string& address, RequestNote& note)
{
    auth::Authenticator::Result who;
    try {
        who = c.auth.check(authorization);
    } catch (const StorageError& e) {
        note.outcome = "chave não verificada";
        note.detail = withoutValues(e.detail());
        // As any other call the database could not serve: a JSON-RPC failure, nothing done.
        return rpcRefusal(200, data::rpc::StorageFailure,
                          "O servidor de aplicação não conseguiu ler os operadores no banco de dados; nada foi feito. "
                          "Tente novamente.");
    }
    return *rpcAnswer(c, object, body, who, address, note, true);
}

// A call answered on the I/O thread when neither its key nor its method needs the database
// (the keys in memory fresh, a method with nothing to read or store): it starts at once, so it
// can neither wait past its queue allowance nor be abandoned before it starts.
// True when `r` holds the answer; false leaves `r` as it was.
bool rpcAtOnce(const RouteContext& c, std::string_view object, std::string_view body, std::string_view authorization,
               const std::string& address, Routed& r)
{
    if (body.size() > quickBodyLimit)
        return false;
    const auto who = c.auth.checkWithoutDatabase(authorization);
    if (!who)
        return false;
    RequestNote note;
    r.now = rpcAnswer(c, object, body, *who, address, note, false);
    if (!r.now)
        return false;
    r.nowNote = std::move(note);
    return true;
}

Routed routeTo(const RouteContext& c, std::string_view method, std::string_view target, std::string_view body,
               const RequestContext& request)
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
        std::string address = clientAddress(request.remoteAddress, request.forwardedFor, c.trustedProxies);
        if (c.limiter.paused(address)) {
            HttpAnswer a = rpcRefusal(429, data::rpc::TooManyFailures,
                                      "Chaves recusadas demais vindas deste endereço; aguarde um minuto e confira a "
                                      "chave do operador.");
            a.headers.emplace_back("Retry-After", std::to_string(c.limiter.pause().count()));
            a.logged = false;  // the pause's own line says it
            return {std::move(a), {}};
        }
        Routed r;
        if (rpcAtOnce(c, path.substr(rpcPrefix.size()), body, request.authorization, address, r))
            return r;
        r.later = [&c, object = path.substr(rpcPrefix.size()), body, authorization = std::string(request.authorization),
                   address = std::move(address)](RequestNote& note) {
            return rpcCall(c, object, body, authorization, address, note);
        };
        // Refused before any work, the key included: nothing of the call is looked at but its id.
        r.busy = [&c, object = path.substr(rpcPrefix.size()), body](RequestNote& note) {
            CallSummary summary;
            std::string reply = c.registry.busy(object, body, summary);
            note.what = summary.method;
            note.outcome = summary.outcome;
            note.detail = summary.detail;
            return HttpAnswer{200, std::move(reply), "application/json", ""};
        };
        return r;
    }
    return {HttpAnswer{404, "não encontrado\n", "text/plain; charset=utf-8", ""}, {}};
}

}  // namespace

Routed route(const RouteContext& c, std::string_view method, std::string_view target, std::string_view body,
             const RequestContext& request)
{
    Routed routed = routeTo(c, method, target, body, request);
    // The log names only this server's own paths.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/live" || path == "/health")
        routed.logTarget = path;
    else if (path.substr(0, rpcPrefix.size()) == rpcPrefix && c.registry.has(path.substr(rpcPrefix.size())))
        routed.logTarget = path;
    return routed;
}

}  // namespace klv::appserver
