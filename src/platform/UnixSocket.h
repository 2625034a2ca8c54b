#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ld {

// Fills `addr` for the Unix-domain socket at `path`. False (errno ENAMETOOLONG) when the path is
// empty or does not fit the address.
bool MakeUnixAddress(const std::string& path, sockaddr_un& addr);

// True when the process at the other end of the connected Unix socket `fd` runs as this user.
// The client's local channels (hand-off, task control) serve only their own user.
bool PeerIsSameUser(int fd);

// Waits until `fd` is ready for `events` (poll flags) or the deadline passes; false on the
// deadline or an error. Interrupted waits go on.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

// A blocking stream socket connected to the Unix socket at `path`, or -1 (errno set). A listener
// whose queue is full holds the connect until `timeoutMs` has passed (errno EAGAIN then), so a
// listener that has stopped accepting never holds the caller for longer.
int ConnectUnixSocket(const std::string& path, int timeoutMs);

// Which socket file a listener bound, so that it removes only its own file at the end (a new
// owner may have bound the path since).
struct SocketFileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// A non-blocking listening socket at `path` that only this user can connect to: its mode is set
// to 0600 between bind and listen, before anyone could connect. A socket file left at the path
// is removed first, so the caller must hold whatever lock makes it the path's only owner.
// The descriptor, or -1 with errno set.
int ListenOnPrivateSocket(const std::string& path, SocketFileId* id);

// Removes the socket file at `path` when it is still the one `id` names.
void RemoveOwnSocketFile(const std::string& path, const SocketFileId& id);

// The steady clock as a server reads it; tests pass a fake one.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// How long a local server waits for each peer, and for how many at once.
struct LocalServerLimits {
    // From the accept until the whole request has arrived, and again from the answer until the
    // peer has taken all of it. A peer past it is dropped without an answer.
    int deadlineMs = 2000;
    // Connections being read or answered at once. A connection that arrives when all are taken
    // displaces the oldest one (see CLocalServer).
    size_t maxConnections = 64;
    // Empty: std::chrono::steady_clock::now.
    SteadyNow now;
};

// A local request/answer server that never waits on one peer: the hand-off socket and the task
// control socket are served through it. Every connection is read as its bytes arrive, whole
// requests go to the responder one at a time, and answers are written as the peer takes them.
//
// Fd() is one descriptor (an epoll set of the listening socket, the connections and a deadline
// timer) that is readable whenever Dispatch() has something to do, so the owner's loop watches
// it alone: a GLib source on the UI loop, or poll() on a serving thread.
//
// Full house: when maxConnections are in flight, a new connection displaces the oldest one. An
// honest peer writes its whole request as soon as it has connected, and a connection is read the
// moment it is accepted, so it is served then and never waits in the set; the ones that stay are
// peers that stall, and the oldest of them has had the longest to send. Refusing the newcomer
// instead would let a handful of stalled peers lock every real request out until their deadline.
//
// Threads: one thread (the owner's loop) calls everything. The responder runs on it and may run
// a nested loop that calls Dispatch() again; the server keeps no reference across the call.
class CLocalServer {
public:
    // The length of the whole request at the start of `buffered`, 0 while more bytes must come,
    // or kRefuse when the bytes can never start one (too long, malformed).
    using Framer = std::function<ptrdiff_t(std::string_view buffered)>;
    static constexpr ptrdiff_t kRefuse = -1;
    // The answer for one whole request, or nothing to close the connection without one.
    using Responder = std::function<std::optional<std::string>(std::string_view request)>;

    CLocalServer(Framer framer, Responder responder, LocalServerLimits limits = {});
    ~CLocalServer(); // Close
    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;

    // Binds `path` (see ListenOnPrivateSocket) and listens. False (errno set) when it cannot.
    bool Listen(const std::string& path);
    // Drops every connection, stops listening and removes the socket file.
    void Close();

    // Readable whenever Dispatch() has work; -1 before Listen() succeeded.
    int Fd() const { return m_epoll; }
    const std::string& Path() const { return m_path; }

    // Does what is ready without waiting for any peer: accepts pending connections (peers of
    // another user are closed at once), reads what has arrived, answers whole requests, writes
    // pending answers and drops peers past their deadline. Returns how many requests reached
    // the responder, nested calls included.
    size_t Dispatch();

private:
    struct Connection {
        int fd = -1;
        bool answering = false;
        std::string bytes; // the request so far, or the answer
        size_t sent = 0;   // of the answer
        std::chrono::steady_clock::time_point deadline;
    };

    std::chrono::steady_clock::time_point Now() const;
    void AcceptPending();
    bool Watch(uint64_t id, Connection connection);
    void Drop(uint64_t id);
    void Read(uint64_t id);
    void Answer(uint64_t id, int fd, std::string_view request);
    void Write(uint64_t id);
    void DropOverdue();
    void ArmTimer();

    Framer m_framer;
    Responder m_responder;
    LocalServerLimits m_limits;
    std::string m_path;
    SocketFileId m_socketFile;
    int m_listen = -1;
    int m_epoll = -1;
    int m_timer = -1;
    // Accepting pauses for a moment when the process is out of descriptors.
    std::optional<std::chrono::steady_clock::time_point> m_acceptPausedUntil;
    // By id, which grows with each accept: the first entry is the oldest connection.
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextId = 2; // 0 and 1 name the listening socket and the timer in the epoll set
    size_t m_served = 0;
};

} // namespace ld
