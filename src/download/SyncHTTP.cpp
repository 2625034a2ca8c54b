#include "download/SyncHTTP.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace ld {
namespace {

constexpr size_t kReadStepBytes = 1024;
// A body with a length is received in steps of this size, so that a server announcing more than
// it sends does not make the client reserve the whole announced size up front.
constexpr int64_t kGrowStepBytes = 65536;

void Release(std::vector<char>& body) {
    std::vector<char>().swap(body);
}

} // namespace

int CSyncHTTP::Request(const std::string& url, std::vector<char>& body, bool wantBody, std::atomic<int>* progress) {
    if (progress) *progress = 0;
    m_response = CHttpResponse();
    errno = 0;
    int result = Exchange(url);
    if (result == kHttpErrorNone) result = wantBody ? ReceiveBody(body, progress) : kHttpComplete;
    // Taken before the close, whose own calls may change errno; the steps that fail without a
    // system call leave it at 0 (ReadHeader clears it, the status check sets nothing).
    m_systemError = result == kHttpComplete || result == kHttpErrorUrl || result == kHttpErrorStatus ? 0 : errno;
    httpio::ShutdownAndClose(m_socket);
    m_socket = -1;
    if (result != kHttpComplete) Release(body);
    return result;
}

bool CSyncHTTP::SendRequest() {
    return m_socket >= 0 && httpio::SendText(m_socket, m_request.Text());
}

bool CSyncHTTP::ReceiveHeader() {
    return m_socket >= 0 && httpio::ReadHeader(m_socket, m_stop, m_response);
}

// Everything up to and including the status check; 0 when the body may follow.
int CSyncHTTP::Exchange(const std::string& url) {
    CUrlParts parts;
    uint32_t address = 0;
    if (!SplitUrl(url, parts)) return kHttpErrorUrl;
    if (!ResolveHost(parts.host, address)) {
        errno = 0; // the resolver reports through its own codes, not errno
        return kHttpErrorIp;
    }
    m_socket = httpio::CreateSocket();
    if (m_socket < 0) return kHttpErrorSocket;
    if (!httpio::Connect(m_socket, address, parts.port, m_stop)) return kHttpErrorConnect;
    m_request.host = parts.host;
    m_request.object = parts.object;
    if (!SendRequest()) return kHttpErrorSend;
    if (!ReceiveHeader()) return kHttpErrorResponse;
    if (m_response.status < 200 || m_response.status > 299) return kHttpErrorStatus;
    return kHttpErrorNone;
}

int CSyncHTTP::ReceiveBody(std::vector<char>& body, std::atomic<int>* progress) {
    Release(body);
    const int64_t length = m_response.contentLength;
    if (length > kMaxBodyBytes) {
        errno = EFBIG;
        return kHttpErrorResponse;
    }
    int64_t received = 0;
    for (;;) {
        // With a length: up to the rest of it; without one: 1024 bytes per step until the
        // server closes the connection.
        int64_t step = length > 0 ? std::min(length - received, kGrowStepBytes) : int64_t{kReadStepBytes};
        if (length <= 0 && received + step > kMaxBodyBytes) {
            errno = EFBIG;
            return kHttpErrorRecv;
        }
        if (!httpio::WaitReadable(m_socket, m_stop)) return kHttpErrorRecv;
        body.resize(static_cast<size_t>(received + step));
        ssize_t got = recv(m_socket, body.data() + received, static_cast<size_t>(step), 0);
        if (got < 0 && errno == EINTR) {
            body.resize(static_cast<size_t>(received));
            continue;
        }
        if (got < 0) return kHttpErrorRecv;
        received += got;
        body.resize(static_cast<size_t>(received));
        if (progress) *progress += static_cast<int>(got);
        if (got == 0) {
            errno = 0;
            return length > 0 ? kHttpErrorNone : kHttpComplete;
        }
        if (length > 0 && received == length) return kHttpComplete;
    }
}

} // namespace ld
