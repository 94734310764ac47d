#pragma once
// Readiness (/health) without waiting behind calls: a thread and a database connection of its
// own look at the database when asked, and every request that arrived meanwhile shares that
// look. Not ready: the database does not answer, lacks this server's schema, or its writes fail
// for lack of disk space (then each look tries a small write, so readiness returns as soon as
// one succeeds).

#include "storage/Database.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klv::appserver {

class Readiness {
public:
    struct State {
        bool ready = false;
        std::string reason;   // for the answer, when not ready (Portuguese)
        std::string outcome;  // for the request log
        std::string detail;   // the database's own text, for the log
    };
    using Done = std::function<void(const State&)>;

    explicit Readiness(Database& db);
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // `done` gets the state from a look begun after this call, on the readiness thread.
    void check(Done done);
    // The same, waiting for it (the commands and tests).
    [[nodiscard]] State checkNow();
    // Ends the thread; a request still waiting is dropped unanswered. Idempotent.
    void stop();

private:
    void watch();
    State look();

    Database& db_;
    std::unique_ptr<Connection> connection_;  // the readiness thread's only
    std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<Done> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace klv::appserver
