#pragma once
// Slows down an address that keeps offering keys the server refuses: after `limit` refusals
// within `window` the address is answered 429 for `pause`, without its key being looked at.
// The start of each pause is logged once, with the number of refusals. Thread-safe.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace klv::appserver::auth {

class FailureLimiter {
public:
    explicit FailureLimiter(int limit = 10, std::chrono::seconds window = std::chrono::seconds(60),
                            std::chrono::seconds pause = std::chrono::seconds(60));

    [[nodiscard]] bool paused(const std::string& address);
    void refused(const std::string& address);
    [[nodiscard]] std::chrono::seconds pause() const { return pause_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Record {
        Clock::time_point windowStart;
        int refusals = 0;
        Clock::time_point pausedUntil{};
    };
    void forgetOld(Clock::time_point now);

    int limit_;
    std::chrono::seconds window_, pause_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
};

}  // namespace klv::appserver::auth
