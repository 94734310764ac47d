#pragma once
// HTTP/1.1 front of the application server, plain or over TLS. The only place that knows
// Boost.Beast (with ServerStream.h): one io_context per thread, accepted connections handed to
// the threads in turn, keep-alive, a time limit on every read and write, a limit on the body,
// on the connections open and on the bytes of bodies held at once. Work that may wait (the database) is handed elsewhere, so
// the I/O threads only accept, read, write and time out.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klv::appserver {

class TlsCertificates;

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string allow;                                         // for 405
    std::vector<std::pair<std::string, std::string>> headers;  // more fields, e.g. WWW-Authenticate
    // False for answers another log line already stands for (429 while an address is paused),
    // so a flood of them cannot flood the log.
    bool logged = true;
};

// What a route may know of a request besides its line and body.
struct RequestContext {
    std::string_view authorization;  // the Authorization field, empty when absent
    std::string remoteAddress;       // the peer's IP address
    std::string_view forwardedFor;   // the X-Forwarded-For field, empty when absent
};

// What a request did, for its log line.
struct RequestNote {
    std::string what;     // e.g. the JSON-RPC method
    std::string outcome;  // "ok", "error -32602", ...
    std::string detail;
};

// How a request is answered: at once, on the I/O thread (nothing that waits); by `later`, run
// through the server's offload function, or `busy` instead when it could not start in time (and
// neither when the client has closed the connection before `later` began: nothing is done); or
// by `elsewhere`, which calls `done` once, from any thread. HEAD arrives as GET; its answer loses
// the body.
using Done = std::function<void(HttpAnswer answer, RequestNote note)>;
struct Routed {
    std::optional<HttpAnswer> now;
    RequestNote nowNote;  // what `now` did, for its log line
    std::function<HttpAnswer(RequestNote& note)> later;
    std::function<HttpAnswer(RequestNote& note)> busy;
    std::function<void(Done done)> elsewhere;
    // How the log names the path: the server's own names only, never the client's text. When
    // empty, the log shows the path's first part ("/rpc/…"). A part of the request's target,
    // read before the next request is.
    std::string_view logTarget;
};
using Router = std::function<Routed(std::string_view method, std::string_view target, std::string_view body,
                                    const RequestContext& context)>;
// Runs `job` off the I/O threads, or `expire` instead (without waiting) when no thread could
// take it in time; neither throws.
using Offload = std::function<void(std::function<void()> job, std::function<void()> expire)>;

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8765;
    int threads = 4;
    std::size_t bodyLimit = 16 * 1024 * 1024;
    // Connections open at once. At the limit the connection idle the longest is closed to let a
    // new one in; with none idle, the new one is answered 503 and closed.
    std::size_t maxConnections = 512;
    // Bytes of request bodies held at once over all connections, and by the connections of one
    // client address, counted as they arrive; a body that would go over is answered 503.
    std::size_t bodyBytesInFlight = 32 * 1024 * 1024;
    std::size_t bodyBytesPerClient = 16 * 1024 * 1024;
    // Proxies whose X-Forwarded-For names the client address a body's share is counted by (the
    // same list as the audit trail's, `Options::trustedProxies`).
    std::vector<std::string> trustedProxies;
    // A body must arrive at this many bytes per second at least (after its first few seconds),
    // or its connection is closed.
    std::size_t minBodyRate = 10 * 1024;
    // Longest wait for the next bytes of a request, or for the client to take the answer's.
    std::chrono::seconds ioTimeout{30};
    // How long a connection may wait for its next request (keep-alive).
    std::chrono::seconds idleTimeout{10};
    // On SIGTERM: how long the calls already read have to be answered before the server exits.
    std::chrono::seconds drainTimeout{15};
    // The certificate and key when the port speaks TLS (read again on SIGHUP); null: plain HTTP.
    std::shared_ptr<TlsCertificates> tls;
};

class HttpServer {
public:
    HttpServer(HttpServerOptions options, Router router, Offload offload);
    ~HttpServer();

    // Binds and listens; returns the port (the chosen one when asked for port 0).
    unsigned short listen();
    // Serves until SIGINT or SIGTERM (drained first: no new connection, the calls already read
    // answered, idle connections closed, within the drain time), or stop().
    void run();
    void stop();
    // Called once when a drain begins (to tell systemd the service is stopping).
    void onDraining(std::function<void()> f);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace klv::appserver
