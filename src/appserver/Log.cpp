#include "Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace klv::appserver::log {
namespace {
std::atomic<bool> requestsEnabled{true};

std::string stamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Under systemd stderr goes to the journal, which stamps every line itself.
bool toJournal()
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

void write(std::string text)
{
    // One entry, one line: a text of several lines (PostgreSQL's message and its CONTEXT) is
    // joined, so the journal and a reader of the file see one entry.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at))
        text.replace(at, 1, " / ");
    // One fwrite per line: stderr is unbuffered, so lines of different threads never mix.
    const std::string l = (toJournal() ? text : stamp() + " " + text) + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}
}  // namespace

void line(const std::string& text)
{
    write(text);
}

void request(const std::string& what, double milliseconds, const std::string& outcome)
{
    if (!requestsEnabled.load(std::memory_order_relaxed))
        return;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f ms", milliseconds);
    write(what + " " + ms + " " + outcome);
}

void setRequestsEnabled(bool enabled)
{
    requestsEnabled = enabled;
}

}  // namespace klv::appserver::log
