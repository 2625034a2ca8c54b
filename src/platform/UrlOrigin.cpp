/*
 * Reduces an absolute URL to its origin by parsing it by hand. The scheme, up to the first colon,
 * is lowercased and checked. The authority is cut at the first path, query, fragment or backslash
 * character, and user information up to the last "@" is dropped. SplitHostPort then separates host
 * and port, and the port is validated, stripped of leading zeros and left out when it is the
 * scheme's default.
 */
#include "platform/UrlOrigin.h"

#include <algorithm>
#include <cctype>

namespace ld {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Splits "host[:port]" or "[v6][:port]"; false when the form is broken.
bool SplitHostPort(std::string_view authority, std::string_view* host, std::string_view* port) {
    *host = authority;
    *port = {};
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        *host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        *port = rest.substr(1);
        return true;
    }
    // The last colon splits an unbracketed authority, so "a:b:80" gives host "a:b" and port "80".
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        *host = authority.substr(0, colon);
        *port = authority.substr(colon + 1);
    }
    return true;
}

} // namespace

std::string OriginOfUrl(std::string_view url) {
    const size_t colon = url.find(':');
    // A colon at position 0 means an empty scheme, which is not a URL.
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string scheme = Lower(url.substr(0, colon));
    if (!std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return {};
    if (url.substr(colon + 1, 2) != "//") return {};
    std::string_view authority = url.substr(colon + 3);
    // A backslash ends the authority too: browsers read "http://a\@b/" as host "a".
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    if (!SplitHostPort(authority, &host, &port) || host.empty()) return {};
    // At most five digits keeps std::stoi within int range below; "99999" passes here and is
    // refused by the 65535 test.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    if (!port.empty() && std::stoi(std::string(port)) > 65535) return {};
    std::string origin = scheme + "://" + Lower(host);
    const bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (!defaultPort) origin += ":" + std::string(port);
    return origin;
}

} // namespace ld
