#pragma once
// Times as the server stores them: UTC, "YYYY-MM-DD HH:MM:SS".

#include <optional>
#include <string>

namespace klv::appserver {

[[nodiscard]] std::string utcNowText();
// An administrator's date, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (also with a 'T'), as a stored
// time ("YYYY-MM-DD HH:MM:SS", UTC); nothing when it is not one.
[[nodiscard]] std::optional<std::string> storedTimeOf(const std::string& text);

}  // namespace klv::appserver
