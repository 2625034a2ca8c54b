#pragma once

#include <json/value.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace ld {

// The one place that knows what counts as an answer from the platform's services. Every
// unreachable host, timeout, status outside the accepted range or unreadable reply comes back
// as "no answer" (std::nullopt), and the caller behaves as its own rules say; no service
// failure ever ends the client.

// Which statuses a caller accepts: service replies need 200-299; the short document fetch
// also takes 300.
enum class EStatusRange { Reply, ShortFetch };

bool IsAcceptedStatus(long status, EStatusRange range);

// Initialises the HTTP library once per process. Every request path calls it; start-up calls it
// too, before any thread exists, because the library's own lazy start is not thread-safe.
void InitHttpLibrary();

struct CServiceRequest {
    std::string url;
    std::string postBody; // sent as POST when non-empty or when `post` is set
    bool post = false;
    std::string contentType; // for POST; "application/x-www-form-urlencoded" when empty
    std::string userAgent = "LDClient";
    long timeoutSeconds = 10; // whole request
    long connectTimeoutSeconds = 5;
    // When above 0, the request also ends once no byte has arrived for this many seconds (a
    // receive timeout, checked about once a second), for short fetches that must not hang on a
    // stalled server.
    long stallTimeoutSeconds = 0;
    // When set, the request ends (no answer) soon after the flag is: the library looks at it
    // about once a second while waiting and more often while bytes arrive.
    const std::atomic<bool>* cancel = nullptr;
    EStatusRange accept = EStatusRange::Reply;
};

// Performs the request and returns the body of an accepted answer.
std::optional<std::string> FetchService(const CServiceRequest& request);

// GET `url` and parse the body as one JSON object (UTF-8). Anything else is no answer.
std::optional<Json::Value> FetchServiceJson(const std::string& url);

// Parses text as a JSON object; std::nullopt when it is not one.
std::optional<Json::Value> ParseJsonObject(const std::string& text);

} // namespace ld
