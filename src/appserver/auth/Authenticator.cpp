/*
 * Turns an Authorization header into a verdict by looking the key up in an in-memory copy of the
 * active operators. check() hashes the key, then under mutex_ reloads a stale copy and decides,
 * and once the lock is released notes the key's use in the database. checkWithoutDatabase()
 * decides the same way from a fresh copy, and returns nothing where a reload, a busy lock or a due
 * note stands in the way. keys_, required_ and loaded_ belong to mutex_ and lastNoted_ to
 * useMutex_, while openUntil_ is atomic so that the open case needs no lock.
 */
#include "auth/Authenticator.h"

#include "Log.h"
#include "UtcTime.h"
#include "auth/Keys.h"

namespace klv::appserver::auth {
namespace {

// Shared by useNoteDue and noteUse, so both agree on when a write is due.
constexpr auto useNoteInterval = std::chrono::minutes(1);

// The key of "Bearer KEY" (the scheme in any case, blanks around), or nothing.
std::string_view bearerKey(std::string_view header)
{
    constexpr std::string_view scheme = "bearer";
    // Also guarantees that header[6], the separator tested below, exists.
    if (header.size() <= scheme.size())
        return {};
    // Setting bit 0x20 lowers an ASCII letter ('B' 0x42 becomes 'b' 0x62), so scheme must stay in
    // lower case.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if ((header[i] | 0x20) != scheme[i])
            return {};
    if (header[scheme.size()] != ' ')
        return {};
    std::string_view key = header.substr(scheme.size());
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t'))
        key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    return key;
}

}  // namespace

Authenticator::Authenticator(ConnectionPool& pool, std::chrono::milliseconds refresh) : pool_(pool), refresh_(refresh)
{
}

void Authenticator::refreshIfStale()
{
    // Taken before the read, so the copy's age includes the time spent reading.
    const auto now = Clock::now();
    if (everLoaded_ && now - loaded_ < refresh_)
        return;
    // Filled apart from the members: a read that throws leaves the previous copy and its age as
    // they were.
    std::vector<ActiveKey> active;
    bool required = false;
    {
        auto c = pool_.acquire();
        Transaction tx(*c, false);
        active = activeKeys(*c);
        required = !active.empty() || anyOperator(*c);
        tx.commit();
    }
    required_ = required;
    keys_.clear();
    for (ActiveKey& k : active) {
        std::string prefix = k.prefix;
        keys_.emplace(std::move(prefix), std::move(k));
    }
    loaded_ = now;
    everLoaded_ = true;
    // Loaded at 10 s with a 2 s refresh and no operator, calls pass without the lock until 12 s; 0
    // closes that path.
    openUntil_.store(required ? Clock::rep{0} : (now + refresh_).time_since_epoch().count(), std::memory_order_release);
}

bool Authenticator::openNow() const
{
    return Clock::now().time_since_epoch().count() < openUntil_.load(std::memory_order_acquire);
}

Authenticator::Result Authenticator::verdictLocked(std::string_view key, const std::optional<std::string>& prefix,
                                                   const std::string& hash, std::optional<ActiveKey>& found) const
{
    Result r;
    if (!required_) {
        r.verdict = Verdict::Open;
        r.role = Role::Operador;
        return r;
    }
    if (key.empty())
        return r;  // Missing
    // Malformed, unknown and mismatching keys share this verdict: the prefix finds the entry, the
    // hash of the whole key decides.
    r.verdict = Verdict::Wrong;
    const auto it = prefix ? keys_.find(*prefix) : keys_.end();
    if (it == keys_.end() || !sameHash(hash, it->second.hash))
        return r;
    // A copy, since another thread's refresh may clear keys_ once the lock is released.
    found = it->second;
    r.verdict = Verdict::Allowed;
    r.operatorName = found->name;
    r.role = found->role;
    return r;
}

Authenticator::Result Authenticator::check(std::string_view authorization)
{
    Result r;
    // While no operator exists, calls within the refresh bound are let in without the lock.
    if (openNow()) {
        r.verdict = Verdict::Open;
        r.role = Role::Operador;
        return r;
    }
    std::optional<ActiveKey> found;
    // Read and hashed before the lock, which the other workers' calls wait on; hashed whether or
    // not the prefix is known, so the answer takes the same time.
    const std::string_view key = bearerKey(authorization);
    const auto prefix = key.empty() ? std::nullopt : keyPrefix(key);
    const std::string hash = key.empty() ? std::string() : keyHash(key);
    {
        // Held across the database read, so calls that wait here usually find the copy fresh and
        // read nothing themselves.
        std::lock_guard lock(mutex_);
        refreshIfStale();
        r = verdictLocked(key, prefix, hash, found);
    }
    if (found)
        noteUse(*found);
    return r;
}

std::optional<Authenticator::Result> Authenticator::checkWithoutDatabase(std::string_view authorization)
{
    if (openNow()) {
        Result r;
        r.verdict = Verdict::Open;
        r.role = Role::Operador;
        return r;
    }
    std::optional<ActiveKey> found;
    const std::string_view key = bearerKey(authorization);
    const auto prefix = key.empty() ? std::nullopt : keyPrefix(key);
    const std::string hash = key.empty() ? std::string() : keyHash(key);
    Result r;
    {
        // Held by a refresh reading the database: that is check()'s to wait for.
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || !everLoaded_ || Clock::now() - loaded_ >= refresh_)
            return std::nullopt;
        r = verdictLocked(key, prefix, hash, found);
    }
    // Left to check(), which verifies the key again and writes the use.
    if (found && useNoteDue(found->prefix))
        return std::nullopt;
    return r;
}

bool Authenticator::useNoteDue(const std::string& prefix)
{
    std::lock_guard lock(useMutex_);
    const auto it = lastNoted_.find(prefix);
    return it == lastNoted_.end() || Clock::now() - it->second >= useNoteInterval;
}

void Authenticator::noteUse(const ActiveKey& key)
{
    const auto now = Clock::now();
    {
        std::lock_guard lock(useMutex_);
        // Recorded before the write, so concurrent calls with the same key skip it: uses at 0, 30
        // and 61 s write at 0 and 61.
        auto [it, fresh] = lastNoted_.try_emplace(key.prefix, now);
        if (!fresh) {
            if (now - it->second < useNoteInterval)
                return;
            it->second = now;
        }
    }
    // Outside the call's own transaction; a failure only leaves the last use older.
    try {
        auto c = pool_.acquire();
        // Qualified because the member of the same name hides the free function.
        auth::noteUse(*c, key.prefix, utcNowText());
    } catch (const StorageError& e) {
        log::line("último uso da chave do operador " + key.name + " não gravado: " + e.detail().substr(0, 120));
    }
}

}  // namespace klv::appserver::auth
