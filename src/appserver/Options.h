#pragma once
// Command line and configuration file of klv-appserver.
//
//   klv-appserver [serve|migrate|seed-demo|set-param NAME VALUE] [--db ADDRESS] [--listen HOST:PORT]
//                 [--config FILE] [--insecure-network] [--quiet] [--SETTING VALUE ...]
//
// Configuration (INI): [appserver] host, port and the HTTP settings; [database] driver (sqlite |
// postgresql), path (sqlite), url (postgresql) and the database settings; [tls] certificate,
// private_key. The command line wins over the file. Every default is the one of `HttpServerOptions` or `DatabaseSettings`.
//
// The administrator's commands take --db/--config as migrate does:
//   operator add NAME --role operador|leitura | operator list | operator revoke NAME
//   audit [--budget K1,K2,K3] [--client CDCLIENTE] [--operator NAME] [--since DATE] [--json]
//   audit-purge --before DATE
//   client-data CDCLIENTE [--json]

#include "HttpServer.h"
#include "storage/Database.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace klv::appserver {

// The options of the administrator's commands (empty when not given).
struct AdminOptions {
    std::string role;
    std::string budget;
    std::string client;
    std::string operatorName;
    std::string since;
    std::string before;
    bool json = false;
};

struct Options {
    std::string command = "serve";
    std::vector<std::string> commandArgs;
    std::string db;  // "sqlite:PATH" or "postgresql://..."
    HttpServerOptions http;
    DatabaseSettings database;
    // PEM files; both empty: plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
    // The proxies (nginx in front) whose X-Forwarded-For names the desktop's address, for the
    // audit trail and the pause of an address offering wrong keys.
    std::vector<std::string> trustedProxies;
    // Listening beyond loopback without TLS and without operators, knowingly.
    bool insecureNetwork = false;
    bool logRequests = true;
    bool help = false;
    bool version = false;
    std::string configFile;  // the one that was read, if any
    AdminOptions admin;
};

// A mistake in the command line or the configuration file: the server exits 2 with the usage.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads the command line and the INI file (Boost.Program_options); throws UsageError with a
// message for the administrator.
[[nodiscard]] Options parseOptions(int argc, char** argv);
[[nodiscard]] std::string usage();

}  // namespace klv::appserver
