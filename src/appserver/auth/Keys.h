#pragma once
// Operator keys: "klv_" + a public prefix (6 random bytes) + "_" + the secret (32 random bytes),
// both base64url, from the system's random source. Only the key's SHA-256 is stored, with its
// prefix to find it; a key offered is hashed and compared in constant time.

#include <optional>
#include <string>
#include <string_view>

namespace klv::appserver::auth {

struct NewKey {
    std::string key;     // shown once to the administrator, never stored or logged
    std::string prefix;  // stored in the clear, finds the key's row
    std::string hash;    // SHA-256 of the whole key, lowercase hexadecimal
};

// Throws std::runtime_error when the random source fails.
[[nodiscard]] NewKey makeKey();
[[nodiscard]] std::string keyHash(std::string_view key);
// The prefix of a key of the right shape, or nothing.
[[nodiscard]] std::optional<std::string> keyPrefix(std::string_view key);
// Equal hashes, compared in time that does not depend on where they differ.
[[nodiscard]] bool sameHash(std::string_view a, std::string_view b);

}  // namespace klv::appserver::auth
