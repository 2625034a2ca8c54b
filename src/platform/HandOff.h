#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// How long the receiver waits for a whole request once a connection is accepted. Connections
// are read as their bytes arrive, so a client that connects and stalls holds up nobody; it only
// keeps its place among the kHandOffMaxConnections until then.
inline constexpr int kHandOffReadTimeoutMs = 2000;
inline constexpr size_t kHandOffMaxConnections = 64;

// How long a sender waits for the receiver to take the connection and the request, and then for
// the answer. The handler may ask the user a question before it answers, so the second bound is
// long; both keep a sender from waiting forever on a receiver that has hung.
inline constexpr int kHandOffConnectTimeoutMs = 5000;
inline constexpr int kHandOffAnswerTimeoutMs = 5 * 60 * 1000;

struct HandOffWait {
    int connectMs = kHandOffConnectTimeoutMs;
    int answerMs = kHandOffAnswerTimeoutMs;
};

// The socket path for the current environment.
std::string HandOffSocketPath();

// Sends one request to the running client and waits until its handler has answered, within
// `wait`. Returns the handler's result, or 0 when nobody listens, the connection fails, the
// listener belongs to another user, the receiver closes without answering or a wait runs out.
int64_t SendHandOff(uint32_t code, const void* data, uint32_t size);
int64_t SendHandOff(uint32_t code, int32_t id);
int64_t SendHandOffTo(const std::string& socketPath, uint32_t code, const void* data, uint32_t size,
                      HandOffWait wait = {});

// Answers one request: code and payload in, the result for the sender out.
using HandOffHandler = std::function<int64_t(uint32_t code, std::string_view payload)>;

// The receiving end, created by the first instance and owned by the UI thread, which calls
// Dispatch() whenever Fd() is readable (see platform/ui/MainLoopSource.h).
class CHandOffReceiver {
public:
    explicit CHandOffReceiver(HandOffHandler handler = {}, std::string socketPath = HandOffSocketPath(),
                              LocalServerLimits limits = {kHandOffReadTimeoutMs, kHandOffMaxConnections, {}});
    CHandOffReceiver(const CHandOffReceiver&) = delete;
    CHandOffReceiver& operator=(const CHandOffReceiver&) = delete;

    // Removes a stale socket left by a client that died, binds the path with mode 0600 and
    // listens. Call it only while holding the instance lock: the path is the lock holder's.
    // False (errno set) when the socket cannot be made; the client then runs without hand-off.
    bool Listen();

    // The handler may be set after Listen(): requests that arrive before then stay queued and
    // their senders wait, as long as Dispatch() is not called yet.
    void SetHandler(HandOffHandler handler) { m_handler = std::move(handler); }

    // Readable whenever Dispatch() has work (a connection, a request's bytes, a deadline);
    // -1 before Listen() succeeded. The socket file is removed with the receiver.
    int Fd() const { return m_server.Fd(); }
    const std::string& Path() const { return m_path; }

    // Serves what is ready without waiting for any sender: accepts connections of the same
    // user, reads the bytes that have arrived, calls the handler for each whole request and
    // writes its answer, and drops senders past their deadline. Returns true when a request
    // reached the handler. The handler may run a nested main loop; a request arriving
    // meanwhile is served re-entrantly, as window messages would be.
    bool Dispatch();

private:
    std::optional<std::string> Answer(std::string_view request);

    HandOffHandler m_handler;
    std::string m_path;
    uint64_t m_handled = 0; // requests that reached a handler, nested ones included
    CLocalServer m_server;
};

} // namespace ld
