#include "platform/HandOff.h"

#include <poll.h>
#include <sys/socket.h>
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

// Full read that gives up at the deadline.
bool RecvAllBefore(int fd, char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline)) return false;
        } else if (n == 0 || errno != EINTR) {
            // The receiver closed before the whole answer came, or the read failed.
            return false;
        }
    }
    return true;
}

// Full write that gives up at the deadline; MSG_NOSIGNAL turns a vanished peer into an error
// instead of SIGPIPE.
bool SendAllBefore(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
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

// How much of what a sender has written so far is one whole request.
ptrdiff_t FrameRequest(std::string_view bytes) {
    RequestHeader header{};
    if (bytes.size() < sizeof header) return 0;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.size > kHandOffMaxPayload) return CLocalServer::kRefuse;
    const size_t whole = sizeof header + header.size;
    return bytes.size() >= whole ? static_cast<ptrdiff_t>(whole) : 0;
}

} // namespace

std::string HandOffSocketPath() {
    return RuntimeFilePath("LudivaneClass", ".sock");
}

int64_t SendHandOffTo(const std::string& socketPath, uint32_t code, const void* data, uint32_t size, HandOffWait wait) {
    if (size > kHandOffMaxPayload || (size > 0 && data == nullptr)) return 0;
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(wait.connectMs);
    CUniqueFd fd(ConnectUnixSocket(socketPath, wait.connectMs));
    if (fd.Get() < 0) return 0;
    // In a shared /tmp another user could have put a socket at our path; such a listener must
    // not learn which game we asked for, nor decide our result.
    if (!PeerIsSameUser(fd.Get())) return 0;

    std::string request(sizeof(RequestHeader) + size, '\0');
    RequestHeader header{code, size};
    std::memcpy(request.data(), &header, sizeof header);
    if (size > 0) std::memcpy(request.data() + sizeof header, data, size);
    if (!SendAllBefore(fd.Get(), request.data(), request.size(), connectDeadline)) return 0;

    int64_t result = 0;
    const auto answerDeadline = Clock::now() + std::chrono::milliseconds(wait.answerMs);
    if (!RecvAllBefore(fd.Get(), reinterpret_cast<char*>(&result), sizeof result, answerDeadline)) return 0;
    return result;
}

int64_t SendHandOff(uint32_t code, const void* data, uint32_t size) {
    return SendHandOffTo(HandOffSocketPath(), code, data, size);
}

int64_t SendHandOff(uint32_t code, int32_t id) {
    return SendHandOff(code, &id, sizeof id);
}

CHandOffReceiver::CHandOffReceiver(HandOffHandler handler, std::string socketPath, LocalServerLimits limits)
    : m_handler(std::move(handler)), m_path(std::move(socketPath)),
      m_server(
          FrameRequest, [this](std::string_view request) { return Answer(request); }, std::move(limits)) {}

bool CHandOffReceiver::Listen() {
    // The caller holds the instance lock, so no live client owns a socket file at the path.
    return m_server.Listen(m_path);
}

bool CHandOffReceiver::Dispatch() {
    const uint64_t before = m_handled;
    m_server.Dispatch();
    return m_handled != before;
}

std::optional<std::string> CHandOffReceiver::Answer(std::string_view request) {
    RequestHeader header{};
    std::memcpy(&header, request.data(), sizeof header);
    // Copy the handler: it may replace itself (or run a nested loop that does) while it runs.
    HandOffHandler handler = m_handler;
    int64_t result = 0;
    if (handler) {
        ++m_handled;
        result = handler(header.code, request.substr(sizeof header));
    }
    return std::string(reinterpret_cast<const char*>(&result), sizeof result);
}

} // namespace ld
