#pragma once
// Checks the key a call carries ("Authorization: Bearer KEY") against the operators in the
// database. The server keeps no state of its own: the active keys are read again from the
// database when the copy in memory is older than `refresh` (2 s), so a key revoked on any
// server, or the first operator added, is seen within that time. A key's last use is written
// when it was last written more than a minute before, at most once a minute per key and server.
// Runs on the database workers (a refresh reads the database).

#include "auth/Operators.h"
#include "storage/Database.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace klv::appserver::auth {

class Authenticator {
public:
    explicit Authenticator(ConnectionPool& pool, std::chrono::milliseconds refresh = std::chrono::seconds(2));

    enum class Verdict {
        Open,     // no operator was ever added: every call is let in
        Allowed,  // a valid key
        Missing,  // no key, or an Authorization that is not a Bearer key
        Wrong,    // a key no active operator holds (unknown, wrong or revoked)
    };
    struct Result {
        Verdict verdict = Verdict::Missing;
        std::string operatorName;
        Role role = Role::Leitura;
        [[nodiscard]] bool allowed() const { return verdict == Verdict::Open || verdict == Verdict::Allowed; }
    };
    // `authorization`: the header as sent, empty when absent. Throws StorageError when the
    // operators cannot be read.
    [[nodiscard]] Result check(std::string_view authorization);
    // The same verdict as check(), given only when the keys in memory are fresh enough and no
    // last use is due to be written: nothing of the database is touched, so an I/O thread may
    // ask. Nothing: check() must answer (on a database worker). Never throws for lack of a
    // database.
    [[nodiscard]] std::optional<Result> checkWithoutDatabase(std::string_view authorization);

private:
    using Clock = std::chrono::steady_clock;
    // The verdict on the keys in memory; `found` is the key's operator when allowed. Under mutex_.
    Result verdictLocked(std::string_view key, const std::optional<std::string>& prefix, const std::string& hash,
                         std::optional<ActiveKey>& found) const;
    [[nodiscard]] bool openNow() const;
    [[nodiscard]] bool useNoteDue(const std::string& prefix);
    void refreshIfStale();
    void noteUse(const ActiveKey& key);

    ConnectionPool& pool_;
    std::chrono::milliseconds refresh_;
    std::mutex mutex_;
    Clock::time_point loaded_{};
    bool everLoaded_ = false;
    bool required_ = false;                            // an operator was ever added
    std::atomic<Clock::rep> openUntil_{0};             // while no operator exists: when the copy in memory goes stale
    std::unordered_map<std::string, ActiveKey> keys_;  // by prefix
    std::mutex useMutex_;
    std::unordered_map<std::string, Clock::time_point> lastNoted_;  // by prefix
};

}  // namespace klv::appserver::auth
