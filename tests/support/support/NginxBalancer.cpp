/*
 * Writes an nginx configuration into the given folder, runs nginx on it as a child process and
 * reads its logs back. The constructor does the start in a fixed order: pick a port, write the
 * file, fork and exec, then poll GET /health until it answers 200. The log methods read the files
 * afresh at each call, and answeredBy() and requestsLogged() both parse accessLog(). pid_ is what
 * the destructor uses to stop and reap the process.
 */
#include "support/NginxBalancer.h"

#include "support/AppServerProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klv::testsupport {
namespace {

// A file that cannot be opened reads as "", so with the access log off and no such file in the
// folder, answeredBy() is empty and requestsLogged() is 0.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, and getsockname() tells which one. The
// socket is closed before returning, so the port is not reserved: the caller should bind it soon.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

std::string NginxBalancer::program()
{
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

NginxBalancer::NginxBalancer(const std::string& folder, const std::vector<int>& serverPorts)
    : NginxBalancer(folder, serverPorts, Size{})
{
}

NginxBalancer::NginxBalancer(const std::string& folder, const std::vector<int>& serverPorts, const Size& size,
                             const IssuedCertificate* tls)
    : folder_(folder), port_(freeLoopbackPort())
{
    const std::string nginx = program();
    if (nginx.empty())
        throw std::runtime_error("nginx is not installed");
    ::chmod(folder.c_str(), 0755);  // the workers run as nobody
    std::ofstream conf(folder + "/nginx.conf");
    conf << "daemon off;\nworker_processes " << size.workers << ";\npid " << folder << "/nginx.pid;\nerror_log "
         << folder << "/error.log notice;\nevents { worker_connections " << size.workerConnections << "; }\nhttp {\n"
         << "  log_format balancer '$status|$upstream_addr|$upstream_status|$request';\n";
    if (size.accessLog)
        conf << "  access_log " << folder << "/access.log balancer;\n";
    else
        conf << "  access_log off;\n";
    // nginx's built-in temporary paths usually lie in system directories that an ordinary user
    // cannot write, so all five are moved into the folder.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << temp << "_temp_path " << folder << "/" << temp << ";\n";
    conf << "  upstream klv {\n";
    for (int p : serverPorts)
        conf << "    server 127.0.0.1:" << p << " max_fails=1 fail_timeout=30s;\n";
    conf << "    keepalive " << size.upstreamKeepalive << ";\n    keepalive_requests " << size.keepaliveRequests
         << ";\n  }\n  keepalive_requests " << size.keepaliveRequests << ";\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << ";\n";
    if (tls)
        conf << "    ssl_certificate " << tls->certificateFile << "; ssl_certificate_key " << tls->privateKeyFile
             << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n";
    // Keeping idle connections to the servers needs both HTTP/1.1 and an emptied Connection
    // header. With tries at 2, a request goes to one further server at most, even when more are
    // configured.
    conf << "    location / {\n      proxy_pass http://klv; proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
         << "      client_max_body_size 16m; proxy_connect_timeout 2s;\n"
         << "      proxy_next_upstream error timeout http_502 http_503; proxy_next_upstream_tries 2;\n    }\n"
         << "  }\n}\n";
    // Closed before the fork so that the whole file is on disk when the child reads it.
    conf.close();

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    // The child leaves by _exit() if the exec fails, so it never unwinds into the test program or
    // runs its exit handlers.
    if (pid_ == 0) {
        const std::string confPath = folder + "/nginx.conf";
        const std::string errorPath = folder + "/error.log";
        ::execl(nginx.c_str(), nginx.c_str(), "-p", folder.c_str(), "-c", confPath.c_str(), "-e", errorPath.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 200 tries with 25 ms between them, so about 5 s of waiting plus the time the requests
    // take. A refused connection throws and counts as not up yet, like a status other than 200.
    for (int i = 0; i < 200; ++i) {
        try {
            if (tls) {
                // Trust is for the tests to check; here only whether nginx answers.
                TlsConnection probe(port_, {});
                if (probe.request("GET", "/health").status == 200)
                    return;
            } else if (httpRequest(port_, "GET", "/health").status == 200) {
                return;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The destructor does not run for an object whose constructor throws, so the child is stopped
    // and reaped here. The log is read first, which keeps the messages of that stop out of the
    // error text.
    const std::string log = errorLog();
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("nginx did not answer:\n" + log);
}

NginxBalancer::~NginxBalancer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string NginxBalancer::accessLog() const
{
    return readFile(folder_ + "/access.log");
}

std::string NginxBalancer::errorLog() const
{
    return readFile(folder_ + "/error.log");
}

std::vector<std::string> NginxBalancer::answeredBy(std::size_t fromLine) const
{
    std::vector<std::string> out;
    std::istringstream in(accessLog());
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < fromLine)
            continue;
        const std::size_t first = line.find('|');
        const std::size_t second = line.find('|', first + 1);
        const std::string tried = line.substr(first + 1, second - first - 1);
        const std::size_t comma = tried.rfind(", ");
        out.push_back(comma == std::string::npos ? tried : tried.substr(comma + 2));
    }
    return out;
}

// Taken before a batch of requests, this count is the `fromLine` that makes answeredBy() skip the
// earlier ones, since lines are numbered from 0 there.
std::size_t NginxBalancer::requestsLogged() const
{
    const std::string log = accessLog();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace klv::testsupport
