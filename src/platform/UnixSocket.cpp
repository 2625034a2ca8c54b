#include "platform/UnixSocket.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

// Ids of the two fixed members of a server's epoll set; connections count up from 2.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kTimerId = 1;
// Connections accepted per Dispatch(): a flood of them leaves the loop its other work, and the
// listening socket, still readable, brings the loop back.
constexpr int kAcceptBatch = 64;
// Out of descriptors, accepting rests this long instead of waking the loop for nothing.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections that may wait in the kernel's queue while the serving thread is busy, so that a
// burst of senders does not hold their connect.
constexpr int kListenBacklog = 128;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

bool MakeUnixAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == geteuid();
}

bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, events, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

int ConnectUnixSocket(const std::string& path, int timeoutMs) {
    sockaddr_un addr{};
    if (!MakeUnixAddress(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A Unix-domain connect waits for room in the listener's queue for as long as the send
    // timeout allows.
    timeval limit{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    int rc = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (rc == 0) {
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int ListenOnPrivateSocket(const std::string& path, SocketFileId* id) {
    sockaddr_un addr{};
    if (!MakeUnixAddress(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A socket file left by an owner that died cannot be bound again.
    unlink(path.c_str());
    struct stat st {};
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    chmod(path.c_str(), 0600) == 0 && lstat(path.c_str(), &st) == 0 && listen(fd, kListenBacklog) == 0;
    if (!ok) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return fd;
}

void RemoveOwnSocketFile(const std::string& path, const SocketFileId& id) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) unlink(path.c_str());
}

CLocalServer::CLocalServer(Framer framer, Responder responder, LocalServerLimits limits)
    : m_framer(std::move(framer)), m_responder(std::move(responder)), m_limits(std::move(limits)) {
    m_limits.maxConnections = std::max<size_t>(m_limits.maxConnections, 1);
}

CLocalServer::~CLocalServer() {
    Close();
}

Clock::time_point CLocalServer::Now() const {
    return m_limits.now ? m_limits.now() : Clock::now();
}

bool CLocalServer::Listen(const std::string& path) {
    if (m_epoll >= 0) return true;
    m_listen = ListenOnPrivateSocket(path, &m_socketFile);
    if (m_listen < 0) return false;
    m_path = path;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_event listenEvent{EPOLLIN, {.u64 = kListenId}};
    epoll_event timerEvent{EPOLLIN, {.u64 = kTimerId}};
    if (m_epoll < 0 || m_timer < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &listenEvent) != 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timer, &timerEvent) != 0) {
        const int err = errno;
        Close();
        errno = err;
        return false;
    }
    return true;
}

void CLocalServer::Close() {
    while (!m_connections.empty())
        Drop(m_connections.begin()->first);
    CloseFd(m_timer);
    CloseFd(m_epoll);
    if (m_listen < 0) return;
    CloseFd(m_listen);
    RemoveOwnSocketFile(m_path, m_socketFile);
}

size_t CLocalServer::Dispatch() {
    if (m_epoll < 0) return 0;
    const size_t servedBefore = m_served;
    uint64_t expirations = 0;
    while (read(m_timer, &expirations, sizeof expirations) > 0) {
    }
    epoll_event events[32];
    int count = epoll_wait(m_epoll, events, 32, 0);
    for (int i = 0; i < count; ++i) {
        // A nested Dispatch() inside the responder may have dropped a connection named here;
        // ids are never reused, so such an event finds nothing.
        const uint64_t id = events[i].data.u64;
        if (id == kListenId) {
            AcceptPending();
        } else if (id != kTimerId) {
            auto it = m_connections.find(id);
            if (it == m_connections.end()) continue;
            if (it->second.answering) {
                Write(id);
            } else {
                Read(id);
            }
        }
    }
    DropOverdue();
    ArmTimer();
    return m_served - servedBefore;
}

void CLocalServer::AcceptPending() {
    for (int i = 0; i < kAcceptBatch && m_listen >= 0; ++i) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                epoll_event paused{0, {.u64 = kListenId}};
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &paused);
                m_acceptPausedUntil = Now() + kAcceptPause;
            }
            return;
        }
        if (!PeerIsSameUser(fd)) {
            close(fd);
            continue;
        }
        while (m_connections.size() >= m_limits.maxConnections)
            Drop(m_connections.begin()->first);
        const uint64_t id = m_nextId++;
        if (!Watch(id, Connection{fd, false, {}, 0, Now() + std::chrono::milliseconds(m_limits.deadlineMs)})) {
            close(fd);
            continue;
        }
        // An honest peer has usually written its whole request by now: serve it at once.
        Read(id);
    }
}

bool CLocalServer::Watch(uint64_t id, Connection connection) {
    epoll_event event{connection.answering ? uint32_t{EPOLLOUT} : uint32_t{EPOLLIN}, {.u64 = id}};
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0) return false;
    m_connections.emplace(id, std::move(connection));
    return true;
}

void CLocalServer::Drop(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    m_connections.erase(it);
}

void CLocalServer::Read(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    Connection& connection = it->second;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The peer hung up before its request was whole, or the read failed.
            Drop(id);
            return;
        }
        connection.bytes.append(buffer, static_cast<size_t>(n));
        const ptrdiff_t length = m_framer(connection.bytes);
        if (length == kRefuse) {
            Drop(id);
            return;
        }
        if (length > 0) {
            // The connection leaves the set while the responder runs, so a nested Dispatch()
            // neither reads it again nor counts it against the limit.
            std::string request = connection.bytes.substr(0, static_cast<size_t>(length));
            const int fd = connection.fd;
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            m_connections.erase(it);
            Answer(id, fd, request);
            return;
        }
    }
}

void CLocalServer::Answer(uint64_t id, int fd, std::string_view request) {
    ++m_served;
    std::optional<std::string> answer = m_responder(request);
    Connection connection{fd, true, answer ? std::move(*answer) : std::string(), 0,
                          Now() + std::chrono::milliseconds(m_limits.deadlineMs)};
    if (connection.bytes.empty() || !Watch(id, std::move(connection))) {
        close(fd);
        return;
    }
    Write(id);
}

void CLocalServer::Write(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    Connection& connection = it->second;
    while (connection.sent < connection.bytes.size()) {
        const ssize_t n = send(connection.fd, connection.bytes.data() + connection.sent,
                               connection.bytes.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            connection.sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            break; // the peer has gone
        }
    }
    // The whole answer is out (or the peer gone): closing the connection ends it.
    Drop(id);
}

void CLocalServer::DropOverdue() {
    const Clock::time_point now = Now();
    std::vector<uint64_t> overdue;
    for (const auto& [id, connection] : m_connections)
        if (connection.deadline <= now) overdue.push_back(id);
    for (uint64_t id : overdue)
        Drop(id);
    if (m_acceptPausedUntil && *m_acceptPausedUntil <= now && m_listen >= 0) {
        epoll_event listening{EPOLLIN, {.u64 = kListenId}};
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &listening);
        m_acceptPausedUntil.reset();
    }
}

void CLocalServer::ArmTimer() {
    std::optional<Clock::time_point> next = m_acceptPausedUntil;
    for (const auto& [id, connection] : m_connections)
        if (!next || connection.deadline < *next) next = connection.deadline;
    itimerspec spec{};
    if (next) {
        // At least a nanosecond: a zero value would disarm the timer instead.
        const auto left =
            std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Now()).count(), 1);
        spec.it_value.tv_sec = static_cast<time_t>(left / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    timerfd_settime(m_timer, 0, &spec, nullptr);
}

} // namespace ld
