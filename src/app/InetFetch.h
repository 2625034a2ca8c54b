#pragma once

#include <atomic>
#include <string>

namespace ld {

// Reads a short document (JSON, XML, text) into memory through the system HTTP library: no
// cache, 3-second connect and receive timeouts, statuses 200-300 accepted. Redirects are not
// followed (a 301 or 302 is refused like any status outside the range). Use it from worker
// threads or for short requests: a call blocks for up to the timeouts.
class CInetFetch {
public:
    static constexpr long kTimeoutSeconds = 3;

    CInetFetch() = default;
    ~CInetFetch() = default;
    CInetFetch(const CInetFetch&) = delete;
    CInetFetch& operator=(const CInetFetch&) = delete;

    // GET `url`. True with the whole body in `body` (possibly empty) when the status is
    // 200-300; false otherwise, with `body` empty. A set `cancel` flag ends the fetch (false)
    // within about a second, whatever it is waiting for.
    bool Fetch(const std::string& url, std::string& body, const std::atomic<bool>* cancel = nullptr);

    // Releases what the last Fetch holds. Every Fetch opens and releases its own connection, so
    // there is nothing left to release; callers that close explicitly keep working.
    void Close() {}
};

} // namespace ld
