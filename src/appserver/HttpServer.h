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
    std::string allow;  // for 405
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

// How a request is answered: at once, on the I/O thread (nothing that waits), or by `later`,
// run through the server's offload function. HEAD arrives as GET; its answer loses the body.
struct Routed {
    std::optional<HttpAnswer> now;
    std::function<HttpAnswer(RequestNote& note)> later;
    // How the log names the path: the server's own names only, never the client's text. When
    // empty, the log shows the path's first part ("/rpc/…").
    std::string logTarget;
};
using Router = std::function<Routed(std::string_view method, std::string_view target, std::string_view body,
                                    const RequestContext& context)>;
// Runs a job off the I/O threads; the job does not throw.
using Offload = std::function<void(std::function<void()> job)>;

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8765;
    int threads = 4;
    std::size_t bodyLimit = 16 * 1024 * 1024;
    // Connections open at once; one more is answered 503 and closed.
    std::size_t maxConnections = 512;
    // Bytes of request bodies held at once over all connections (a body is counted from its
    // header on: Content-Length, or the body limit for a chunked one); over it, 503.
    std::size_t bodyBytesInFlight = 32 * 1024 * 1024;
    // Longest wait for the next bytes of a request, or for the client to take the answer's.
    std::chrono::seconds ioTimeout{30};
    // The certificate and key when the port speaks TLS (read again on SIGHUP); null: plain HTTP.
    std::shared_ptr<TlsCertificates> tls;
};

class HttpServer {
public:
    HttpServer(HttpServerOptions options, Router router, Offload offload);
    ~HttpServer();

    // Binds and listens; returns the port (the chosen one when asked for port 0).
    unsigned short listen();
    // Serves until SIGINT or SIGTERM, or stop().
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace klv::appserver
