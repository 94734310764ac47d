/*
 * Stands in for the server end of a JSON-RPC link over HTTP. The constructor opens the listening
 * socket and starts a thread, which takes one connection at a time and answers request after
 * request on it until the peer closes. A test registers results with answer() and points its
 * client at port(). The result table is shared between the test's thread and the serving one, so
 * both reach it under the mutex. Destruction wakes the thread out of its blocking calls before
 * joining it.
 */
#pragma once
// An HTTP/1.1 listener on 127.0.0.1 that answers every JSON-RPC call with a reply fixed by the
// test, per method. Only for answers the real application server never gives (a packet
// lacking a column): everything else is tested against the real klv-appserver.
// It runs on its own thread, since the module's calls block the thread that makes them.

#include <boost/json.hpp>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class CannedRpcServer {
public:
    CannedRpcServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads back which one, so runs
        // side by side do not collide.
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("CannedRpcServer: bind/listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once the socket is listening, because serve() goes straight to accept on
        // listener_.
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedRpcServer()
    {
        // The flag goes up before the shutdowns, so the loop in serve() finds it set when accept
        // or recv returns.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (const int fd = connection_.load(); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    CannedRpcServer(const CannedRpcServer&) = delete;
    CannedRpcServer& operator=(const CannedRpcServer&) = delete;

    [[nodiscard]] int port() const { return port_; }

    // The "result" member answered to every call of method.
    void answer(const std::string& method, boost::json::value result)
    {
        // Results may be added or replaced while the thread is serving; a second answer for the
        // same method overwrites the first.
        std::lock_guard lock(mutex_);
        results_[method] = std::move(result);
    }

private:
    void serve()
    {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            connection_ = fd;
            serveConnection(fd);
            // Cleared before the close, so connection_ does not go on naming a descriptor the
            // system may hand out again.
            connection_ = -1;
            ::close(fd);
        }
    }

    void serveConnection(int fd)
    {
        // Outlives a single request: bytes received beyond the current one stay here and begin the
        // next.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            std::size_t headerEnd;
            while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            const std::string headers = buffer.substr(0, headerEnd);
            std::string lower = headers;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The name with its colon is 15 characters, so at + 15 is where the value starts.
            // Lowering the case keeps the length, so the offset also fits the untouched headers.
            if (auto at = lower.find("content-length:"); at != std::string::npos)
                length = std::stoul(headers.substr(at + 15));
            // The 4 is the blank line ending the headers: with headerEnd 100 and length 50,
            // reading goes on until 154 bytes are held.
            while (buffer.size() < headerEnd + 4 + length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string body = buffer.substr(headerEnd + 4, length);
            buffer.erase(0, headerEnd + 4 + length);

            const boost::json::value request = boost::json::parse(body);
            const std::string method(request.at("method").as_string());
            boost::json::object reply{{"jsonrpc", "2.0"}, {"id", request.at("id")}};
            {
                std::lock_guard lock(mutex_);
                // A known method gets its value together with the params it was sent; an unknown
                // one gets JSON-RPC's "method not found" code, still under HTTP status 200.
                if (auto it = results_.find(method); it != results_.end())
                    reply["result"] = {{"value", it->second}, {"params", request.at("params")}};
                else
                    reply["error"] = {{"code", -32601}, {"message", "Método desconhecido."}};
            }
            const std::string text = boost::json::serialize(reply);
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                "\r\nConnection: keep-alive\r\n\r\n" + text;
            // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and end the
            // whole test process.
            if (::send(fd, response.data(), response.size(), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connection_{-1};
    std::mutex mutex_;
    std::map<std::string, boost::json::value> results_;
    std::thread thread_;
};
