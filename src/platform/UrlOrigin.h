#pragma once

#include <string>
#include <string_view>

namespace ld {

// The origin of an absolute URL as "scheme://host[:port]": scheme and host in lower case, the
// port left out when it is the scheme's default (80 for http, 443 for https), user information
// dropped (the host is what follows the last "@"). A URL without a path ("http://host",
// "http://host?q") has the same origin as with one. "" for URLs without a host (file:, about:,
// data:), for text that is not an absolute URL and for a port that is not a number up to 65535.
std::string OriginOfUrl(std::string_view url);

} // namespace ld
