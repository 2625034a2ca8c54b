#include "platform/HandOff.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/FileUtil.h"
#include "platform/SingleInstance.h"
#include "platform/UnixSocket.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

struct RequestHeader {
    uint32_t code;
    uint32_t size;
};
static_assert(sizeof(RequestHeader) == 8, "the request header is two 32-bit numbers");

// Blocking full write; MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Blocking full read, for the sender, which waits as long as the receiver's handler runs.
bool RecvAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Full read from a non-blocking socket that gives up at the deadline, so that a client which
// sends half a request and stalls cannot hold the UI thread.
bool RecvAllBefore(int fd, char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline)) return false;
        } else if (n == 0 || errno != EINTR) {
            // The peer closed before the whole request came, or the read failed.
            return false;
        }
    }
    return true;
}

bool SendAllBefore(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) return false;
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string HandOffSocketPath() {
    return RuntimeFilePath("LudivaneClass", ".sock");
}

int64_t SendHandOffTo(const std::string& socketPath, uint32_t code, const void* data, uint32_t size) {
    if (size > kHandOffMaxPayload || (size > 0 && data == nullptr)) return 0;
    sockaddr_un addr{};
    if (!MakeUnixAddress(socketPath, addr)) return 0;
    CUniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return 0;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 0;
    // In a shared /tmp another user could have put a socket at our path; such a listener must
    // not learn which game we asked for, nor decide our result.
    if (!PeerIsSameUser(fd.Get())) return 0;

    std::string request(sizeof(RequestHeader) + size, '\0');
    RequestHeader header{code, size};
    std::memcpy(request.data(), &header, sizeof header);
    if (size > 0) std::memcpy(request.data() + sizeof header, data, size);
    if (!SendAll(fd.Get(), request.data(), request.size())) return 0;

    int64_t result = 0;
    if (!RecvAll(fd.Get(), reinterpret_cast<char*>(&result), sizeof result)) return 0;
    return result;
}

int64_t SendHandOff(uint32_t code, const void* data, uint32_t size) {
    return SendHandOffTo(HandOffSocketPath(), code, data, size);
}

int64_t SendHandOff(uint32_t code, int32_t id) {
    return SendHandOff(code, &id, sizeof id);
}

CHandOffReceiver::CHandOffReceiver(HandOffHandler handler, std::string socketPath, int readTimeoutMs)
    : m_handler(std::move(handler)), m_path(std::move(socketPath)), m_readTimeoutMs(readTimeoutMs) {}

CHandOffReceiver::~CHandOffReceiver() {
    if (m_fd < 0) return;
    close(m_fd);
    RemoveOwnSocketFile(m_path, m_socketFile);
}

bool CHandOffReceiver::Listen() {
    if (m_fd >= 0) return true;
    // The caller holds the instance lock, so no live client owns a socket file at the path.
    int fd = ListenOnPrivateSocket(m_path, &m_socketFile);
    if (fd < 0) return false;
    m_fd = fd;
    return true;
}

bool CHandOffReceiver::Dispatch() {
    if (m_fd < 0) return false;
    int accepted;
    do {
        accepted = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return false;
    CUniqueFd conn(accepted);
    if (!PeerIsSameUser(conn.Get())) return false;

    auto deadline = Clock::now() + std::chrono::milliseconds(m_readTimeoutMs);
    RequestHeader header{};
    if (!RecvAllBefore(conn.Get(), reinterpret_cast<char*>(&header), sizeof header, deadline)) return false;
    if (header.size > kHandOffMaxPayload) return false;
    std::string payload(header.size, '\0');
    if (!RecvAllBefore(conn.Get(), payload.data(), payload.size(), deadline)) return false;

    // Copy the handler: it may replace itself (or run a nested loop that does) while it runs.
    HandOffHandler handler = m_handler;
    int64_t result = handler ? handler(header.code, payload) : 0;
    // The answer is eight bytes into an empty socket buffer, so it goes at once unless the
    // sender has gone; the short limit only guards against the unexpected.
    SendAllBefore(conn.Get(), reinterpret_cast<const char*>(&result), sizeof result,
                  Clock::now() + std::chrono::milliseconds(m_readTimeoutMs));
    return handler != nullptr;
}

} // namespace ld
