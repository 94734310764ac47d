#pragma once
// A raw HTTP client for the server tests that bend HTTP: bytes out, whatever comes back until the
// server closes or the wait runs out; a connection may leave from a loopback address of its own
// (127.0.0.2, ...), as another client machine would.

#include "Fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace klv::servertest {

inline const std::string rpcPath = std::string("/rpc/") + klv::testsupport::endeClieOre;

inline int connectTo(int port, std::chrono::milliseconds wait, const char* from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (from) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        inet_pton(AF_INET, from, &own.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            close(fd);
            throw std::runtime_error(std::string("bind ") + from);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

inline void sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;  // the server may refuse and close before all of it is sent
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

inline std::string receiveUntilClosed(int fd)
{
    std::string text;
    char buf[16384];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

inline std::string exchange(int port, std::string_view bytes, std::chrono::milliseconds wait = std::chrono::seconds(5))
{
    const int fd = connectTo(port, wait);
    sendAll(fd, bytes);
    std::string text = receiveUntilClosed(fd);
    close(fd);
    return text;
}

inline std::size_t count(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline std::string rpcText(const char* method, const json::array& params)
{
    return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
}

inline std::string post(const std::string& body, const std::string& extraHeaders = "Connection: close\r\n")
{
    return "POST " + rpcPath + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// /health on a connection of its own, given one second.
inline int healthWithinASecond(int port)
{
    const std::string text =
        exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", std::chrono::seconds(1));
    return text.size() > 12 ? std::stoi(text.substr(9, 3)) : 0;
}

}  // namespace klv::servertest
