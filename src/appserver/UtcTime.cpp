/*
 * Writes the current UTC time, and an administrator's date once it is checked, as fixed-width
 * text, so that comparing two such texts as strings also orders them in time.
 */
#include "UtcTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace klv::appserver {

std::string utcNowText()
{
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::string> storedTimeOf(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = ' ';
    int used = 0;
    // Each %n saves how far the scan got, and that must be the end of the text: "2024-05-01" gives
    // n = 3 and used = 10, while "2024-05-01 10" stops at n = 5 and is refused.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi, &used,
                              &s, &used);
    const bool shape =
        (n == 3 || ((n == 6 || n == 7) && (sep == ' ' || sep == 'T'))) && static_cast<std::size_t>(used) == text.size();
    if (!shape || text.size() < 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::tm check = tm;
    // timegm normalises an impossible date, so 2023-02-30 becomes 2 March and its day no longer
    // matches.
    if (timegm(&check) == -1 || check.tm_mday != d || check.tm_mon != mo - 1 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    if (y < 1 || y > 9999 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return std::string(buf);
}

}  // namespace klv::appserver
