#pragma once
// The server's log: stderr, one line per event, never packet contents or passwords.

#include <string>

namespace klv::appserver::log {

void line(const std::string& text);
// "2026-12-18T12:00:00.123Z POST /rpc/KLV40317.rdmEndeClieOre GetEndeClie 0.42 ms 200 ok"
void request(const std::string& what, double milliseconds, const std::string& outcome);
void setRequestsEnabled(bool enabled);

}  // namespace klv::appserver::log
