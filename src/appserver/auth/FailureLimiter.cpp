/*
 * Counts refused keys per address within a time window and sets a pause deadline once the limit is
 * reached. refused() does the counting and paused() compares the clock with that deadline; both
 * lock mutex_ around records_, and forgetOld() runs with the lock already held by refused().
 */
#include "auth/FailureLimiter.h"

#include "Log.h"

namespace klv::appserver::auth {

namespace {
// Addresses remembered at most; beyond it, those with nothing recent are forgotten.
constexpr std::size_t remembered = 4096;
}  // namespace

FailureLimiter::FailureLimiter(int limit, std::chrono::seconds window, std::chrono::seconds pause)
    : limit_(limit), window_(window), pause_(pause)
{
}

bool FailureLimiter::paused(const std::string& address)
{
    std::lock_guard lock(mutex_);
    // find() rather than [], so asking about an address creates no record.
    const auto it = records_.find(address);
    return it != records_.end() && Clock::now() < it->second.pausedUntil;
}

void FailureLimiter::refused(const std::string& address)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // Makes room before the insertion below, which keeps records_ at 4096 entries at most.
    if (records_.size() >= remembered)
        forgetOld(now);
    Record& r = records_[address];
    if (r.refusals == 0 || now - r.windowStart >= window_) {
        r.windowStart = now;
        r.refusals = 0;
    }
    // With the default limit of 10, nine refusals return here and the tenth starts the pause.
    if (++r.refusals < limit_)
        return;
    r.pausedUntil = now + pause_;
    log::line("autenticação: " + std::to_string(r.refusals) + " chaves recusadas de " + address + " em menos de " +
              std::to_string(window_.count()) + " s; chamadas desse endereço recusadas (429) por " +
              std::to_string(pause_.count()) + " s");
    // A zero count makes the next refusal open a new window.
    r.refusals = 0;
}

void FailureLimiter::forgetOld(Clock::time_point now)
{
    for (auto it = records_.begin(); it != records_.end();)
        if (now >= it->second.pausedUntil && now - it->second.windowStart >= window_)
            it = records_.erase(it);
        else
            ++it;
    // Every address is recent: an attack from many; the oldest records go first.
    while (records_.size() >= remembered)
        records_.erase(records_.begin());
}

}  // namespace klv::appserver::auth
