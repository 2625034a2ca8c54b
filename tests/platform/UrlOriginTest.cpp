#include "platform/UrlOrigin.h"

#include <gtest/gtest.h>

namespace ld {
namespace {

TEST(UrlOrigin, SchemeHostAndPortWithOrWithoutAPath) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        // Without a path the URL is its own origin, whatever follows the host.
        {"http://portal.example", "http://portal.example"},
        {"http://portal.example:40123", "http://portal.example:40123"},
        {"http://portal.example?q=1", "http://portal.example"},
        {"http://portal.example#top", "http://portal.example"},
        {"http://127.0.0.1:40123/index.htm?a=1#x", "http://127.0.0.1:40123"},
        {"http://portal.example/help/index.html", "http://portal.example"},
        {"HTTP://Portal.Example:40123", "http://portal.example:40123"},
        {"http://portal.example:80/", "http://portal.example"},
        {"https://portal.example:443/a", "https://portal.example"},
        {"https://portal.example:80/a", "https://portal.example:80"},
        {"http://portal.example:080/", "http://portal.example"},
        // The host is what follows the last "@"; a backslash ends the authority.
        {"http://127.0.0.1:40123@evil.example/", "http://evil.example"},
        {"http://user:pw@127.0.0.1:40123/", "http://127.0.0.1:40123"},
        {"http://127.0.0.1:40123\\@evil.example/", "http://127.0.0.1:40123"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"http://[::1]", "http://[::1]"},
        // Nothing that is not an absolute URL with a host has an origin.
        {"http://127.0.0.1:99999/", ""},
        {"http://127.0.0.1:4x/", ""},
        {"http://", ""},
        {"http:///nohost", ""},
        {"portal.example/help.html", ""},
        {"://portal.example/", ""},
        {"file:///home/u/Data/proxy.htm", ""},
        {"about:blank", ""},
        {"data:text/html,<b>x</b>", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OriginOfUrl(c.url), c.origin) << c.url;
}

} // namespace
} // namespace ld
