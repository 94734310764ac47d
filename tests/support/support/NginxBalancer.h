#pragma once
// A real nginx on 127.0.0.1 balancing over klv-appserver processes, as the README configures it
// (failover on a refused connection; each server taken out for 30 s after one failure). It runs in
// the foreground with a configuration, logs and temporary folders of its own, and stops with this
// object. The access log has one line per request: "STATUS|UPSTREAMS TRIED|THEIR STATUSES|REQUEST".

#include "support/TlsTestKit.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace klv::testsupport {

class NginxBalancer {
public:
    // The nginx program, or "" when it is not installed.
    [[nodiscard]] static std::string program();

    // How large nginx is: the tests' defaults are small; a benchmark's load needs more workers,
    // more connections and no access log.
    struct Size {
        int workers = 1;
        int workerConnections = 64;
        int upstreamKeepalive = 16;    // idle connections kept to the servers, per worker
        int keepaliveRequests = 1000;  // nginx's own default, on both sides
        bool accessLog = true;
    };

    // Starts nginx in front of the servers on these loopback ports; returns once it answers
    // GET /health. Throws std::runtime_error with nginx's error log otherwise. With `tls`, nginx
    // speaks TLS 1.2/1.3 with that certificate, as the README shows, and HTTP to the servers.
    NginxBalancer(const std::string& folder, const std::vector<int>& serverPorts);
    NginxBalancer(const std::string& folder, const std::vector<int>& serverPorts, const Size& size,
                  const IssuedCertificate* tls = nullptr);
    ~NginxBalancer();
    NginxBalancer(const NginxBalancer&) = delete;
    NginxBalancer& operator=(const NginxBalancer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }  // the master; the workers are its children
    [[nodiscard]] std::string accessLog() const;
    [[nodiscard]] std::string errorLog() const;
    // The server that finally answered each logged request, from line `fromLine` on ("127.0.0.1:PORT").
    [[nodiscard]] std::vector<std::string> answeredBy(std::size_t fromLine = 0) const;
    [[nodiscard]] std::size_t requestsLogged() const;

private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A loopback port free at the moment of asking.
[[nodiscard]] int freeLoopbackPort();

}  // namespace klv::testsupport
