#pragma once
// HTTP/1.1 front of the application server. The only place that knows Boost.Beast: one
// io_context per thread, accepted connections handed to the threads in turn, keep-alive,
// a time limit on every read and a limit on the body.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace klv::appserver {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string allow;  // for 405
};

// What a request did, for its log line.
struct RequestNote {
    std::string what;     // e.g. the JSON-RPC method
    std::string outcome;  // "ok", "error -32602", ...
    std::string detail;
};

using RequestHandler =
    std::function<HttpAnswer(std::string_view method, std::string_view target, std::string_view body, RequestNote& note)>;

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8765;
    int threads = 4;
    std::size_t bodyLimit = 16 * 1024 * 1024;
    std::chrono::seconds readTimeout{30};
};

class HttpServer {
public:
    HttpServer(HttpServerOptions options, RequestHandler handler);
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
