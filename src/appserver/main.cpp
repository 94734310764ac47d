// klv-appserver: serves the screen's server objects over HTTP/1.1 JSON-RPC 2.0 and owns the schema.

#include "EndeClieOre.h"
#include "Exposure.h"
#include "HttpServer.h"
#include "Log.h"
#include "Options.h"
#include "Readiness.h"
#include "Routes.h"
#include "Rpc.h"
#include "SystemdNotify.h"
#include "TlsCertificates.h"
#include "admin/Commands.h"
#include "auth/Authenticator.h"
#include "auth/FailureLimiter.h"
#include "storage/Database.h"
#include "storage/DatabaseWorkers.h"
#include "storage/Schema.h"
#include "storage/SeedDemo.h"

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#ifndef KLV_VERSION
#define KLV_VERSION "0.0.0"
#endif

namespace klv::appserver {
namespace {

// What the start reads from the database before listening, on one connection.
struct StoredState {
    bool schemaCurrent = false;
    bool anyOperator = false;
};

StoredState readStoredState(Database& db)
{
    auto c = db.open();
    const int v = schema::storedVersion(*c);
    if (v < schema::currentVersion) {
        log::line("o banco " + db.displayName() + " está na versão " + std::to_string(v) +
                  " do esquema; rode "
                  "'klv-appserver migrate' antes");
        return {};
    }
    return {true, operatorsExist(*c)};
}

std::shared_ptr<TlsCertificates> loadTls(const Options& o)
{
    if (o.tlsCertificate.empty())
        return nullptr;
    auto tls = std::make_shared<TlsCertificates>(TlsFiles{o.tlsCertificate, o.tlsKey});
    log::line("TLS 1.2/1.3: " + tls->description() + "; SIGHUP lê o certificado e a chave de novo");
    return tls;
}

unsigned short listenOrExplain(HttpServer& server, const Options& o)
{
    try {
        return server.listen();
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("não foi possível escutar em " + o.http.host + ":" + std::to_string(o.http.port) +
                                 ": " + e.code().message());
    }
}

void announceListening(const Options& o, const Database& db, bool tls, unsigned short port)
{
    log::line("klv-appserver " KLV_VERSION " em " + std::string(tls ? "https://" : "http://") + o.http.host + ":" +
              std::to_string(port) + ", banco " + db.displayName() + ", " + std::to_string(o.http.threads) +
              " threads");
    // The line tests and scripts read to learn the port.
    std::printf("listening %s:%u\n", o.http.host.c_str(), static_cast<unsigned>(port));
    std::fflush(stdout);
    // Listening, and the database answered the schema check before.
    systemd::notifyReady("em " + o.http.host + ":" + std::to_string(port) + ", banco " + db.displayName());
}

int serve(const Options& o, Database& db)
{
    const StoredState stored = readStoredState(db);
    if (!stored.schemaCurrent)
        return 1;
    const Exposure exposure = checkExposure(o, stored.anyOperator);
    if (exposure.refusal) {
        log::line(*exposure.refusal);
        return 2;
    }
    if (exposure.warning)
        log::line(*exposure.warning);
    const std::shared_ptr<TlsCertificates> tls = loadTls(o);
    DatabaseWorkers workers(db, o.database);
    Readiness readiness(db);
    Registry registry;
    registry.add(makeEndeClieOre(workers.pool()));
    log::setRequestsEnabled(o.logRequests);
    auth::Authenticator authenticator(workers.pool());
    auth::FailureLimiter limiter;
    const RouteContext routes{registry, readiness, db.kind(), KLV_VERSION, authenticator, limiter, o.trustedProxies};

    HttpServerOptions http = o.http;
    http.tls = tls;
    http.trustedProxies = o.trustedProxies;
    HttpServer server(
        http,
        [&routes](std::string_view m, std::string_view t, std::string_view b, const RequestContext& r) {
            return route(routes, m, t, b, r);
        },
        [&workers](std::function<void()> job, std::function<void()> expire) {
            workers.post(std::move(job), std::move(expire));
        });
    server.onDraining([] { systemd::notifyStopping(); });
    announceListening(o, db, tls != nullptr, listenOrExplain(server, o));
    server.run();
    // Work still queued finishes while the connections it answers still exist.
    readiness.stop();
    workers.stop();
    return 0;
}

int run(const Options& o)
{
    DatabaseSettings settings = o.database;
    settings.create = o.command == "migrate" || o.command == "seed-demo";
    settings.keyedReads = o.command == "serve";
    auto db = Database::fromAddress(o.db, settings);
    if (o.command == "serve")
        return serve(o, *db);
    auto c = db->open();
    if (o.command == "migrate") {
        const auto r = schema::migrate(*c);
        log::line("esquema de " + db->displayName() + ": versão " + std::to_string(r.from) + " -> " +
                  std::to_string(r.to));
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
    if (o.command == "operator")
        return admin::operatorCommand(*c, o, std::cout);
    if (o.command == "audit")
        return admin::auditCommand(*c, o, std::cout);
    if (o.command == "audit-purge")
        return admin::auditPurgeCommand(*c, o, std::cout);
    if (o.command == "client-data")
        return admin::clientDataCommand(*c, o, std::cout);
    // set-param IDETAPENDCLIINF VALUE
    if (o.commandArgs.size() != 2 || o.commandArgs[0] != "IDETAPENDCLIINF")
        throw UsageError("set-param espera IDETAPENDCLIINF VALOR");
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
    // Memory freed after a reply stays with its arena for the next one: a reply of a few MiB
    // (2,000 interlocutors, a large database result) is neither mapped and unmapped nor trimmed
    // each time, which costs page faults and, unmapped, interrupts on every processor. Only
    // blocks beyond the largest body go to the system on their own; a burst of large bodies
    // still gives its memory back, all arenas at once, after the body (malloc_trim), and
    // otherwise an arena keeps at most the trim threshold unused on its top.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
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
    } catch (const std::invalid_argument& e) {
        // A mistake in how the server was called: one line that names it, and where to read how.
        log::line(std::string("klv-appserver: ") + e.what() + "; veja klv-appserver --help");
        return 2;
    } catch (const StorageError& e) {
        log::line(std::string(e.what()) + " " + e.detail());
    } catch (const boost::system::system_error& e) {
        // The code's own text: what() would add the library's source location.
        log::line("erro: " + e.code().message());
    } catch (const std::exception& e) {
        log::line(std::string("erro: ") + e.what());
    }
    return 1;
}
