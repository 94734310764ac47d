// klv-appserver under systemd: READY=1 on the notification socket once it listens and the
// database answered, and log lines without time stamps when the journal takes them.

#include "support/AppServerProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace klv::testsupport;

// The socket systemd would hand over in NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    ~NotifySocket()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // The next message, or "" after timeoutMs.
    std::string receive(int timeoutMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Set for the server this test starts (the child inherits the environment), then removed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(Systemd, ReadyOnceListeningWithTheDatabaseAndJournalLines)
{
    TempDir dir;
    NotifySocket notify(dir.path() + "/notify");
    std::unique_ptr<AppServerProcess> server;
    {
        const ScopedEnv socket("NOTIFY_SOCKET", dir.path() + "/notify");
        const ScopedEnv journal("JOURNAL_STREAM", "8:12345");
        server = AppServerProcess::start(Backend::Sqlite);
    }
    const std::string message = notify.receive(10000);
    EXPECT_NE(message.find("READY=1"), std::string::npos) << message;
    EXPECT_NE(message.find("STATUS=em 127.0.0.1:" + std::to_string(server->port())), std::string::npos) << message;
    EXPECT_NE(message.find("sqlite:"), std::string::npos) << message;
    // Ready means serving.
    EXPECT_EQ(httpRequest(server->port(), "GET", "/health").status, 200);
    EXPECT_EQ(notify.receive(200), "");  // said once

    // A stop is told as it begins: systemd waits for the drain instead of killing at once.
    server->stop();
    EXPECT_NE(notify.receive(2000).find("STOPPING=1"), std::string::npos);
    // The journal stamps each line itself: no time stamp of the server's own.
    const std::string log = server->log();
    ASSERT_NE(log.find("klv-appserver "), std::string::npos) << log;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_FALSE(line.size() > 4 && line[4] == '-' && std::isdigit(static_cast<unsigned char>(line[0]))) << line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
}

// Outside systemd nothing is sent and the lines keep their time stamps.
TEST(Systemd, NothingToTellOutsideSystemd)
{
    auto server = AppServerProcess::start(Backend::Sqlite);
    EXPECT_EQ(httpRequest(server->port(), "GET", "/health").status, 200);
    server->stop();
    const std::string log = server->log();
    const std::size_t at = log.find("klv-appserver ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_GT(at, 20u) << log;  // "2026-12-18T12:00:00.123Z klv-appserver ..."
    EXPECT_EQ(log[at - 1], ' ');
    EXPECT_EQ(log[at - 2], 'Z');
}

}  // namespace
