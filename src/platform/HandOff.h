#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/UnixSocket.h"

namespace ld {

// The hand-off channel: how a second client process (or the browser agent) passes a request to
// the running client, which serves it on its UI thread.
//
// Transport: a Unix-domain stream socket "LudivaneClass.sock" beside the instance lock (in
// $XDG_RUNTIME_DIR, or /tmp/LudivaneClass-<uid>.sock without one). Only the running client
// listens on it, and only processes of the same user are served.
//
// Wire form, one request per connection, every number in the host's byte order (both ends are
// on the same machine):
//   request:  uint32 code, uint32 byte count N, then N payload bytes (N <= kHandOffMaxPayload)
//   answer:   int64 result
// A request the receiver does not accept (too large, cut short, too slow, from another user)
// is answered by closing the connection without an answer, which the sender reports as 0.
// Game requests carry one signed 32-bit id as a 4-byte payload.

inline constexpr uint32_t kHandOffMaxPayload = 4096;

// How long the receiver waits for a whole request once a connection is accepted. It runs on the
// UI thread, so a client that connects and then stalls may hold it up for this long only.
inline constexpr int kHandOffReadTimeoutMs = 2000;

// The socket path for the current environment.
std::string HandOffSocketPath();

// Sends one request to the running client and waits until its handler has answered; the
// handler may take as long as it needs (it may ask the user a question first). Returns the
// handler's result, or 0 when nobody listens, the connection fails, the listener belongs to
// another user, or the receiver closes without answering.
int64_t SendHandOff(uint32_t code, const void* data, uint32_t size);
int64_t SendHandOff(uint32_t code, int32_t id);
int64_t SendHandOffTo(const std::string& socketPath, uint32_t code, const void* data, uint32_t size);

// Answers one request: code and payload in, the result for the sender out.
using HandOffHandler = std::function<int64_t(uint32_t code, std::string_view payload)>;

// The receiving end, created by the first instance and owned by the UI thread, which calls
// Dispatch() whenever the listening descriptor is readable (see platform/ui/MainLoopSource.h).
class CHandOffReceiver {
public:
    explicit CHandOffReceiver(HandOffHandler handler = {}, std::string socketPath = HandOffSocketPath(),
                              int readTimeoutMs = kHandOffReadTimeoutMs);
    ~CHandOffReceiver();
    CHandOffReceiver(const CHandOffReceiver&) = delete;
    CHandOffReceiver& operator=(const CHandOffReceiver&) = delete;

    // Removes a stale socket left by a client that died, binds the path with mode 0600 and
    // listens. Call it only while holding the instance lock: the path is the lock holder's.
    // False (errno set) when the socket cannot be made; the client then runs without hand-off.
    bool Listen();

    // The handler may be set after Listen(): requests that arrive before then stay queued and
    // their senders wait, as long as Dispatch() is not called yet.
    void SetHandler(HandOffHandler handler) { m_handler = std::move(handler); }

    // The listening descriptor (non-blocking), -1 before Listen() succeeded.
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    // Serves one pending connection, if there is one: checks that the peer is the same user,
    // reads its request within the read timeout, calls the handler and writes the answer.
    // Returns true when a request reached the handler. Never blocks longer than the read
    // timeout (plus the handler's own time). The handler may run a nested main loop; a request
    // arriving meanwhile is served re-entrantly, as window messages would be.
    bool Dispatch();

private:
    HandOffHandler m_handler;
    std::string m_path;
    int m_readTimeoutMs;
    int m_fd = -1;
    // Identity of the socket file we bound, so that we never remove a socket that someone else
    // has put at the same path since.
    SocketFileId m_socketFile;
};

} // namespace ld
