/*
 * Picks the address a request is attributed to, falling back to the peer whenever the forwarded
 * text cannot be used.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>

namespace klv::appserver {

bool isIpAddress(const std::string& text)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies)
{
    if (forwardedFor.empty() || std::find(trustedProxies.begin(), trustedProxies.end(), peer) == trustedProxies.end())
        return peer;
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
    std::string_view last = forwardedFor.substr(forwardedFor.rfind(',') + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
        last.remove_suffix(1);
    const std::string address(last);
    // An entry carrying a port or a host name does not parse, so the peer stands.
    return isIpAddress(address) ? address : peer;
}

}  // namespace klv::appserver
