#pragma once
// klvtestsupport: a real klv-appserver for tests, on 127.0.0.1, over a fresh database.
//
//   using namespace klv::testsupport;
//   auto server = AppServerProcess::start(Backend::Sqlite);   // fresh file, migrate, seed-demo, serve
//   auto reply = rpcCall(server->port(), "GetEndeClie", {"0001", "0000012345", "01"});
//   ASSERT_TRUE(reply.ok) << reply.error.message;
//
// - Backend::Sqlite: a new SQLite file in a temporary folder, removed with the server object.
// - Backend::PostgreSql: a new database on the test run's PostgreSQL (KLV_TEST_PG_ADMIN_URL,
//   set by `./klv test`), dropped with the server object. `PgTestDatabase::available()` tells
//   whether the run has one; skip the PostgreSQL half of a test when it has not.
// - The server listens on a port of its own choosing (`--listen 127.0.0.1:0`) and prints it;
//   `port()` and `url()` give it. Its log (stderr) goes to a file: `log()`.
// - `AppServerProcess::startOn(address)` serves a database that already exists (a second server on
//   the same PostgreSQL, for example); `restart()` serves again on the same port; `setParamOrcaEven("A")` changes the event-budget
//   parameter in the server's database (the server reads it at every call); `addOperator(name, role)`
//   adds an operator and returns its key, which `rpcCall(..., key)`, `httpRequest(..., authorization)`
//   and `HttpConnection::setBearer` send.
// - The binary is build/bin/klv-appserver, or $KLV_APPSERVER when set.
// - `httpRequest` / `HttpConnection` / `rpcCall` are tiny blocking HTTP/1.1 clients (no Qt,
//   no Beast): one request per connection, or keep-alive on one connection. A transport
//   failure throws std::runtime_error.
// Everything throws std::runtime_error with the reason (and the server's log) on failure.

#include "klv/data/rpc.h"

#include <boost/json/array.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klv::testsupport {

enum class Backend { Sqlite, PostgreSql };
[[nodiscard]] const char* backendName(Backend backend);  // "sqlite", "postgresql"

// A temporary folder, removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A fresh, empty PostgreSQL database on the run's server; dropped when this object ends.
class PgTestDatabase {
public:
    [[nodiscard]] static bool available();  // KLV_TEST_PG_ADMIN_URL is set
    PgTestDatabase();
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;
    [[nodiscard]] const std::string& url() const { return url_; }  // postgresql://...
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string url_;
};

struct AppServerOptions {
    bool seedDemo = true;
    int threads = 2;
    std::vector<std::string> extraArgs;    // more options for `serve`, e.g. {"--body-limit", "4096"}
    std::string listenHost = "127.0.0.1";  // e.g. "0.0.0.0"; the tests still reach it on 127.0.0.1
};

class AppServerProcess {
public:
    // A fresh database of `backend`, migrated and (by default) seeded, and a server on it.
    static std::unique_ptr<AppServerProcess> start(Backend backend, AppServerOptions options = {});
    // A server on an existing database ("sqlite:PATH" or "postgresql://..."), migrated first.
    static std::unique_ptr<AppServerProcess> startOn(const std::string& databaseSpec, AppServerOptions options = {});

    ~AppServerProcess();  // stops the server
    AppServerProcess(const AppServerProcess&) = delete;
    AppServerProcess& operator=(const AppServerProcess&) = delete;

    void stop();  // SIGTERM, then SIGKILL after a few seconds; idempotent
    // SIGSTOP, returning once every thread of the server has stopped: it still accepts
    // connections (the system does) and answers nothing. resume() lets it go on (SIGCONT).
    void suspend() const;
    void resume() const;
    // Waits up to `limit` for the server to end by itself (after a signal the test sent); its
    // exit code, or -1 when it is still running (then it is left running).
    int awaitExit(std::chrono::milliseconds limit);
    // Stops the server (if running) and serves the same database again on the same port.
    void restart();
    [[nodiscard]] bool running() const;
    [[nodiscard]] int pid() const { return pid_; }  // for limits and /proc readings

    [[nodiscard]] std::string host() const { return "127.0.0.1"; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url() const;                                   // http://127.0.0.1:PORT
    [[nodiscard]] const std::string& database() const { return database_; }  // the --db value
    // The SQLite file the server uses (empty on PostgreSQL), for a host that opens it too.
    [[nodiscard]] std::string sqlitePath() const;
    [[nodiscard]] std::string log() const;

    // Runs `klv-appserver ARGS... --db <this server's database>` and waits; returns its exit code.
    // `output`, when given, gets what the command printed on its standard output.
    int runCommand(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // `operator add NAME --role ROLE`: the new key (the last line it printed).
    [[nodiscard]] std::string addOperator(const std::string& name, const std::string& role = "operador") const;
    void setParamOrcaEven(const std::string& value) const;

private:
    AppServerProcess() = default;
    void launch(const AppServerOptions& options);
    void serve(int port);

    std::unique_ptr<TempDir> dir_;  // log file, SQLite file
    std::unique_ptr<PgTestDatabase> pg_;
    std::string database_;
    std::string logPath_;
    AppServerOptions options_;
    int pid_ = -1;
    int port_ = 0;
};

[[nodiscard]] std::string appServerPath();

// A run with KLV_TEST_SECURE_LINK=1 in its environment serves every server over TLS, with one
// throw-away CA for the run, and gives each an operator whose key the desktop sends: the
// end-to-end screen tests then go the way a site's desktops go. The desktop's side of it: the
// CA's certificate and the key file (mode 0600, the key of the server started last), also in
// the environment as KLV_TEST_CA_FILE and KLV_TEST_KEY_FILE for the tests' klv.ini. nullptr in
// a plain run.
struct SecureLink {
    std::string caFile;
    std::string keyFile;
};
[[nodiscard]] const SecureLink* secureLink();

// Runs klv-appserver with `args` (stderr appended to `logPath` when given); returns its exit code.
// `output`, when given, gets its standard output.
int runAppServer(const std::vector<std::string>& args, const std::string& logPath = {}, std::string* output = nullptr);

struct HttpReply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// One request on its own connection; `authorization`, when given, is sent as the Authorization
// field ("Bearer KEY"), and `extraHeaders` ("Name: value\r\n" each) after it.
[[nodiscard]] HttpReply httpRequest(int port, std::string_view method, std::string_view target,
                                    std::string_view body = {}, std::string_view contentType = "application/json",
                                    std::string_view authorization = {}, std::string_view extraHeaders = {});

// Several requests on one keep-alive connection.
class HttpConnection {
public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    [[nodiscard]] HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                                    std::string_view contentType = "application/json");
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    // Every request after this carries "Authorization: Bearer KEY".
    void setBearer(const std::string& key) { authorization_ = "Bearer " + key; }

private:
    int fd_ = -1;
    std::string authorization_;
    std::string buffer_;
};

inline constexpr const char* endeClieOre = "KLV40317.rdmEndeClieOre";

// What the clients here share with a client over another transport (support/TlsTestKit.h).
namespace wire {
[[nodiscard]] int connectLoopback(int port);  // a blocking socket with 30 s time limits
[[nodiscard]] std::string requestText(std::string_view method, std::string_view target, std::string_view body,
                                      std::string_view contentType, bool keepAlive, std::string_view authorization = {},
                                      std::string_view extraHeaders = {});
// One response from `buffer`, filled by `receiveMore` (appends; false at the end of the stream).
[[nodiscard]] HttpReply readReply(const std::function<bool(std::string&)>& receiveMore, std::string& buffer,
                                  bool& keepAlive);
[[nodiscard]] std::string rpcBody(std::string_view method, boost::json::array params);
// The JSON-RPC reply in an HTTP answer; anything but 200 throws.
[[nodiscard]] klv::data::rpc::Reply rpcReply(const HttpReply& answer);
}  // namespace wire

// A JSON-RPC 2.0 call to a server object; the reply as the client side reads it. `key`, when
// given, is sent as the operator's key.
[[nodiscard]] klv::data::rpc::Reply rpcCall(int port, std::string_view method, boost::json::array params = {},
                                            std::string_view serverObject = endeClieOre, std::string_view key = {});
[[nodiscard]] klv::data::rpc::Reply rpcCall(HttpConnection& connection, std::string_view method,
                                            boost::json::array params = {},
                                            std::string_view serverObject = endeClieOre);

}  // namespace klv::testsupport
