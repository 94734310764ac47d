/*
 * Plays a scripted HTTP server on loopback, so a client can be tested against exact answers and
 * connection endings. A background thread accepts one connection at a time, reads a whole request,
 * records it, sends the next step's answer and then keeps, closes or resets the connection. The
 * test's thread reads the recorded requests under a mutex and follows the closes through an atomic
 * counter. Two smaller helpers give a port with no listener and a listener that accepts nothing.
 */
#include "TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

int listenLoopback(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a vanished client into a
// false return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

}  // namespace

int unusedPort()
{
    int port = 0;
    int fd = listenLoopback(port);
    ::close(fd);
    return port;
}

DeafListener::DeafListener()
{
    // The kernel completes the handshake from the backlog, so a client connects but gets no
    // answer.
    fd_ = listenLoopback(port_);
}

DeafListener::~DeafListener()
{
    ::close(fd_);
}

TcpPeer::TcpPeer(std::vector<Step> steps) : steps_(std::move(steps))
{
    listener_ = listenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

TcpPeer::~TcpPeer()
{
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept below
    if (int conn = current_.load(); conn >= 0)
        ::shutdown(conn, SHUT_RDWR);  // and a read on the open connection
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> TcpPeer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void TcpPeer::waitClosed(int n) const
{
    // The wait returns once the counter differs from the value seen, so the loop checks again
    // until n closes are reached.
    for (int seen = closed_.load(); seen < n; seen = closed_.load())
        closed_.wait(seen);
}

std::string TcpPeer::http(const std::string& status, const std::string& body, const std::string& contentType)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool TcpPeer::readRequest(int fd)
{
    std::string data;
    char chunk[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t total = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::size_t length = 0;
                auto at = data.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd)
                    length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
                // With the blank line at offset 80 and a Content-Length of 20, the request is
                // complete at 80 + 4 + 20 = 104 bytes; without that header the length stays 0.
                total = headEnd + 4 + length;
            }
        }
        if (headEnd != std::string::npos && data.size() >= total)
            break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        data.append(chunk, std::size_t(n));
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(data));
    return true;
}

void TcpPeer::serve()
{
    int conn = -1;
    // The index moves only once a request is complete, so a connection dropped early uses up no
    // step.
    for (std::size_t i = 0; i < steps_.size();) {
        if (conn < 0) {
            conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0)
                return;  // shut down
            current_ = conn;
            ++accepted_;
        }
        if (!readRequest(conn)) {  // the client went away: wait for its next connection
            current_ = -1;
            ::close(conn);
            conn = -1;
            continue;
        }
        const Step& step = steps_[i++];
        sendAll(conn, step.answer);
        if (step.after == After::Reset) {
            linger hard{1, 0};  // close with RST instead of FIN
            ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        if (step.after != After::Keep) {
            current_ = -1;
            ::close(conn);
            conn = -1;
            // Counted after the close, and only for closes the script asked for.
            ++closed_;
            closed_.notify_all();
        }
    }
    // Script done: hold the connection open until the test ends, so the client sees no EOF.
    while (conn >= 0) {
        char c;
        // Later bytes are discarded unrecorded until the client closes or the destructor shuts the
        // connection down.
        if (::recv(conn, &c, 1, 0) <= 0)
            break;
    }
    current_ = -1;
    if (conn >= 0)
        ::close(conn);
}
