#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ldtest {

// How the server misbehaves for one path. Every field left at its default means "behave".
struct CFault {
    int status = 0;                 // answer with this status instead of 200/206 (404, 301, 503, ...)
    std::string location;           // Location header for 301/302
    bool omitContentLength = false; // no Content-Length; the body ends when the connection closes
    int64_t lieContentLength = -1;  // announce this Content-Length instead of the true one
    int64_t cutAfter = -1;          // close the connection after this many body bytes
    int stallBeforeHeaderMs = 0;    // wait this long before sending anything
    int stallAtCutMs = 0;           // at cutAfter, wait this long (then close) instead of closing at once
    std::string rawHeader;          // sent verbatim (followed by the body) instead of the generated header
    int64_t shiftRange = 0;         // answer a range with the bytes this far from it (a stale cache), saying so
    int times = -1;                 // apply to this many requests only, then behave (-1: always)
};

// A plain HTTP/1.1 server on 127.0.0.1 with an ephemeral port, written on raw sockets so that it
// can break the protocol in exactly the ways the download engine must survive. It serves
// in-memory files with single byte ranges ("bytes=a-", "bytes=a-b": 206 with Content-Range),
// GET and HEAD, one request per connection (Connection: close), one thread per connection.
class CFaultServer {
public:
    CFaultServer(); // listening when constructed
    ~CFaultServer();
    CFaultServer(const CFaultServer&) = delete;
    CFaultServer& operator=(const CFaultServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const; // "http://127.0.0.1:<port>" + path

    // All of these may be called while requests are being served.
    void AddFile(const std::string& path, std::string bytes);
    void SetFault(const std::string& path, const CFault& fault);
    void ClearFaults();
    // Serves wrong bytes in [offset, offset + length) of `path` until `trigger` has been requested.
    void CorruptUntilFetched(const std::string& path, int64_t offset, int64_t length, const std::string& trigger);
    // Body bytes are written in send() calls of at most this many bytes (default 16384), with a
    // short pause between them when `pauseUs` > 0, so clients see many different recv sizes.
    void SetSendChunk(size_t bytes, int pauseUs = 0);

    struct CRequest {
        std::string method;
        std::string path;
        std::string rawRequest; // request line and headers as received
        std::string range;      // value of the Range header, empty when none
        int64_t bodyBytesSent = 0;
    };
    std::vector<CRequest> Requests() const;
    // Sum over all requests for path, once every answer still being sent has ended (at most 2 s).
    int64_t BodyBytesSent(const std::string& path) const;
    void ClearLog();

private:
    struct CState;
    std::shared_ptr<CState> m_state;
    int m_port = 0;
};

} // namespace ldtest
