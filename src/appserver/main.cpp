// klv-appserver: serves the screen's server objects over HTTP/1.1 JSON-RPC 2.0 and owns the schema.

#include "EndeClieOre.h"
#include "HttpServer.h"
#include "Log.h"
#include "Options.h"
#include "Rpc.h"
#include "SystemdNotify.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/SeedDemo.h"

#include <boost/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#ifndef KLV_VERSION
#define KLV_VERSION "0.0.0"
#endif

namespace klv::appserver {
namespace {

constexpr std::string_view rpcPrefix = "/rpc/";

// Paths and methods of the HTTP side; the JSON-RPC answer itself comes from the registry.
HttpAnswer route(const Registry& registry, DatabaseKind kind, std::string_view method, std::string_view target,
                 std::string_view body, RequestNote& note)
{
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/health") {
        if (method != "GET")
            return {405, "método não permitido\n", "text/plain; charset=utf-8", "GET"};
        note.outcome = "ok";
        return {200,
                boost::json::serialize(boost::json::object{
                    {"status", "ok"}, {"version", KLV_VERSION}, {"database", databaseKindName(kind)}}),
                "application/json", ""};
    }
    if (path.substr(0, rpcPrefix.size()) == rpcPrefix) {
        if (method != "POST")
            return {405, "método não permitido\n", "text/plain; charset=utf-8", "POST"};
        CallSummary summary;
        std::string reply = registry.call(path.substr(rpcPrefix.size()), body, summary);
        note.what = summary.method.empty() ? "-" : summary.method;
        note.outcome = summary.outcome;
        note.detail = summary.detail;
        return {200, std::move(reply), "application/json", ""};
    }
    return {404, "não encontrado\n", "text/plain; charset=utf-8", ""};
}

int serve(const Options& o, Database& db)
{
    {
        auto c = db.open();
        const int v = schema::storedVersion(*c);
        if (v < schema::currentVersion) {
            log::line("o banco " + db.displayName() + " está na versão " + std::to_string(v) + " do esquema; rode "
                      "'klv-appserver migrate' antes");
            return 1;
        }
    }
    ConnectionPool pool(db, static_cast<std::size_t>(o.threads));
    Registry registry;
    registry.add(makeEndeClieOre(pool));
    log::setRequestsEnabled(o.logRequests);

    HttpServerOptions http;
    http.host = o.host;
    http.port = o.port;
    http.threads = o.threads;
    http.bodyLimit = o.bodyLimit;
    HttpServer server(http, [&registry, kind = db.kind()](std::string_view m, std::string_view t, std::string_view b,
                                                           RequestNote& n) { return route(registry, kind, m, t, b, n); });
    const unsigned short port = server.listen();
    log::line("klv-appserver " KLV_VERSION " em " + o.host + ":" + std::to_string(port) + ", banco " + db.displayName()
              + ", " + std::to_string(o.threads) + " threads");
    // The line tests and scripts read to learn the port.
    std::printf("listening %s:%u\n", o.host.c_str(), static_cast<unsigned>(port));
    std::fflush(stdout);
    // Listening, and the database answered the schema check above.
    systemd::notifyReady("em " + o.host + ":" + std::to_string(port) + ", banco " + db.displayName());
    server.run();
    return 0;
}

int run(const Options& o)
{
    auto db = Database::fromAddress(o.db);
    if (o.command == "serve")
        return serve(o, *db);
    auto c = db->open();
    if (o.command == "migrate") {
        const auto r = schema::migrate(*c);
        log::line("esquema de " + db->displayName() + ": versão " + std::to_string(r.from) + " -> "
                  + std::to_string(r.to));
        return 0;
    }
    if (schema::storedVersion(*c) < schema::currentVersion) {
        log::line("rode 'klv-appserver migrate' antes");
        return 1;
    }
    if (o.command == "seed-demo") {
        seed::seedDemo(*c);
        log::line("dados de demonstração em " + db->displayName());
        return 0;
    }
    // set-param IDETAPENDCLIINF VALUE
    if (o.commandArgs.size() != 2 || o.commandArgs[0] != "IDETAPENDCLIINF") {
        std::cerr << usage();
        return 2;
    }
    setParamOrcaEven(*c, o.commandArgs[1]);
    log::line("IDETAPENDCLIINF = \"" + o.commandArgs[1] + "\"");
    return 0;
}

}  // namespace
}  // namespace klv::appserver

int main(int argc, char** argv)
{
    using namespace klv::appserver;
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const Options o = parseOptions(argc, argv);
        if (o.help) {
            std::cout << usage();
            return 0;
        }
        if (o.version) {
            std::cout << "klv-appserver " KLV_VERSION "\n";
            return 0;
        }
        return run(o);
    } catch (const StorageError& e) {
        log::line(std::string(e.what()) + " " + e.detail());
    } catch (const std::exception& e) {
        log::line(std::string("erro: ") + e.what());
        std::cerr << usage();
    }
    return 1;
}
