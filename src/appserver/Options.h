#pragma once
// Command line and configuration file of klv-appserver.
//
//   klv-appserver [serve|migrate|seed-demo|set-param NAME VALUE] [--db ADDRESS] [--listen HOST:PORT]
//                 [--config FILE] [--threads N] [--body-limit BYTES] [--max-connections N]
//                 [--body-bytes-in-flight BYTES] [--db-connections N] [--lock-timeout-ms MS]
//                 [--statement-timeout-ms MS] [--tls-certificate FILE --tls-key FILE]
//                 [--insecure-network] [--quiet]
//
// Configuration (INI): [appserver] host, port, threads, body_limit, max_connections,
// body_bytes_in_flight; [database] driver (sqlite | postgresql), path (sqlite), url
// (postgresql), connections, lock_timeout_ms, statement_timeout_ms; [tls] certificate,
// private_key. The command line wins over the file.
//
// The administrator's commands take --db/--config as migrate does:
//   operator add NAME --role operador|leitura | operator list | operator revoke NAME
//   audit [--budget K1,K2,K3] [--client CDCLIENTE] [--operator NAME] [--since DATE] [--json]
//   audit-purge --before DATE
//   client-data CDCLIENTE [--json]

#include <cstddef>
#include <optional>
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
    std::string host = "127.0.0.1";
    unsigned short port = 8765;
    int threads = 4;
    std::size_t bodyLimit = 16 * 1024 * 1024;
    std::size_t maxConnections = 512;
    std::size_t bodyBytesInFlight = 32 * 1024 * 1024;
    // Database connections, each with a worker thread of its own.
    int dbConnections = 8;
    int lockTimeoutMs = 5000;
    int statementTimeoutMs = 15000;
    // PEM files; both empty: plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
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
