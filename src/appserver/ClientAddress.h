#pragma once
// The address a request comes from, for the audit trail and the pause of an address offering
// wrong keys: the peer's, or, when the peer is a proxy the administrator trusts (nginx in
// front), the last address its X-Forwarded-For names (the one the proxy itself saw). Any other
// peer's X-Forwarded-For is the client's own text and is ignored.

#include <string>
#include <string_view>
#include <vector>

namespace klv::appserver {

[[nodiscard]] bool isIpAddress(const std::string& text);

[[nodiscard]] std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                                        const std::vector<std::string>& trustedProxies);

}  // namespace klv::appserver
