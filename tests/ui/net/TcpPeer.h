#pragma once
// A real TCP peer on 127.0.0.1 that answers each request it receives with the next scripted
// byte string, then keeps, closes or resets the connection. It lets the tests put the client
// before answers no sound application server gives: garbage, HTTP errors, a reset mid-reply.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpPeer {
public:
    enum class After { Keep, Close, Reset };
    struct Step {
        std::string answer;
        After after = After::Keep;
    };

    explicit TcpPeer(std::vector<Step> steps);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int accepted() const { return accepted_; }
    // Blocks until the peer has closed (or reset) n connections after a scripted step.
    void waitClosed(int n) const;
    // The requests received so far, head and body as sent.
    [[nodiscard]] std::vector<std::string> requests() const;

    // An HTTP/1.1 answer with the given status line and body.
    static std::string http(const std::string& status, const std::string& body,
                            const std::string& contentType = "application/json");

private:
    void serve();
    bool readRequest(int fd);

    std::vector<Step> steps_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> current_{-1};
    std::atomic<int> closed_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port nobody listens on (bound and released at once).
int unusedPort();

// A loopback port whose listener never accepts: the system completes connections and takes
// bytes until its buffers are full, and nothing ever reads them.
class DeafListener {
public:
    DeafListener();
    ~DeafListener();
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;
    [[nodiscard]] int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
