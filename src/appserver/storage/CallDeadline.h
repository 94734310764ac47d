#pragma once
// The moment the call being served on this thread must be over by. A database worker sets it
// for each call it runs; the pool's wait for a connection, SQLite's wait for the write lock and
// a statement on either database end there (StorageError::Kind::Busy), so no call runs past it.

#include <chrono>
#include <optional>

namespace klv::appserver {

using SteadyClock = std::chrono::steady_clock;

class CallDeadline {
public:
    // The deadline of what this thread runs until the object ends.
    explicit CallDeadline(SteadyClock::time_point at);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // None outside a call (the commands, the readiness check).
    [[nodiscard]] static std::optional<SteadyClock::time_point> current();
    // The earlier of `limit` from now and the current deadline.
    [[nodiscard]] static SteadyClock::time_point within(SteadyClock::duration limit);

private:
    std::optional<SteadyClock::time_point> before_;
};

}  // namespace klv::appserver
