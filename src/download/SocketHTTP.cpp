#include "download/SocketHTTP.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ld {

CSocketHTTP::~CSocketHTTP() {
    Stop(kNoTimeLimit);
}

bool CSocketHTTP::Start(const std::string& url, EHttpMethod method, bool autoDelete) {
    if (IsRunning()) return false;
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_socket = -1;
    }
    ResetForNextRequest();
    m_url = url;
    m_request.method = method;
    m_request.accept = "*/*";
    m_request.userAgent = "LDSoft";
    return CThread::Start(autoDelete);
}

void CSocketHTTP::ResetForNextRequest() {
    m_complete = false;
    m_connected = false;
    m_headerReceived = false;
    m_errorCode = kHttpErrorNone;
    m_lastSystemError = 0;
    // A reused object must not carry the previous answer's length into a response without one.
    m_response = CHttpResponse();
}

int CSocketHTTP::Stop(int timeoutMs) {
    RequestStop();
    {
        // Only a shutdown here: the descriptor stays open until the worker closes it, so its
        // number cannot be reused under a worker that is still inside recv.
        std::lock_guard<std::mutex> lock(m_socketLock);
        if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
    }
    return CThread::Stop(timeoutMs);
}

bool CSocketHTTP::OnData(int64_t /*offset*/, const char* /*data*/, int /*length*/) {
    return true;
}

bool CSocketHTTP::OnRun(int64_t offset, const char* data, int length) {
    for (int used = 0; used < length;) {
        const int piece = std::min(kPieceBytes, length - used);
        if (!OnData(offset + used, data + used, piece)) return false;
        used += piece;
    }
    return true;
}

void CSocketHTTP::OnError(int code) {
    m_errorCode = code;
}

// Only this thread writes m_socket while the run lasts, so it reads it here without the lock;
// the lock orders its writes against the owner's shutdown in Stop.
bool CSocketHTTP::SendRequest() {
    if (!m_connected || StopRequested()) return false;
    if (!httpio::SendText(m_socket, m_request.Text())) return false;
    return !StopRequested();
}

bool CSocketHTTP::ReceiveHeader() {
    if (!m_connected || StopRequested()) return false;
    if (m_headerReceived) return !StopRequested();
    if (!httpio::ReadHeader(m_socket, &StopFlag(), m_response)) return false;
    m_headerReceived = true;
    return true;
}

void CSocketHTTP::Fail(int code, int systemError) {
    // A stop closes the socket under the worker, so whatever fails afterwards is the stop's
    // doing and not an error of the request.
    if (StopRequested()) return;
    m_errorCode = code;
    m_lastSystemError = systemError;
    errno = systemError;
    OnError(code);
}

bool CSocketHTTP::OpenConnection(uint32_t address, int port, int& systemError) {
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_socket = httpio::CreateSocket(m_socketTimeoutMs);
        if (m_socket < 0) {
            systemError = errno;
            Fail(kHttpErrorSocket, systemError);
            return false;
        }
        // A stop requested before the socket existed found nothing to shut down.
        if (StopRequested()) return false;
    }
    if (!httpio::Connect(m_socket, address, port, &StopFlag())) {
        systemError = errno;
        Fail(kHttpErrorConnect, systemError);
        return false;
    }
    return true;
}

void CSocketHTTP::CloseSocket() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    httpio::ShutdownAndClose(m_socket);
    m_socket = -1;
}

void CSocketHTTP::Run() {
    CUrlParts parts;
    uint32_t address = 0;
    int systemError = 0;
    if (!SplitUrl(m_url, parts)) return Fail(kHttpErrorUrl, 0);
    if (!ResolveHost(parts.host, address)) return Fail(kHttpErrorIp, 0);
    if (OpenConnection(address, parts.port, systemError) && !StopRequested()) {
        m_connected = true;
        m_request.host = parts.host;
        m_request.object = parts.object;
        if (!SendRequest()) {
            Fail(kHttpErrorSend, errno);
        } else if (!ReceiveHeader()) {
            Fail(kHttpErrorResponse, errno);
        } else if (m_request.method == EHttpMethod::Head) {
            m_complete = true;
        } else if (m_response.status < 200 || m_response.status > 299 || m_response.contentLength <= 0) {
            Fail(kHttpErrorStatus, 0);
        } else {
            ReceiveBody();
        }
    }
    CloseSocket();
}

bool CSocketHTTP::HandPieces(const char* data, int length, int64_t& offset, bool stopBetween) {
    if (!OnRun(offset, data, length)) {
        Fail(kHttpErrorWrite, 0);
        return false;
    }
    offset += length;
    return !(stopBetween && StopRequested());
}

void CSocketHTTP::ReceiveBody() {
    const int64_t length = m_response.contentLength;
    int64_t total = 0;
    int64_t offset = 0;
    int buffered = 0;
    for (;;) {
        // Never more than the body: bytes a server sends past its own length are not ours.
        size_t room = static_cast<size_t>(std::min<int64_t>(kReceiveBufferBytes - buffered, length - total));
        ssize_t got = recv(m_socket, m_buffer + buffered, room, 0);
        int error = errno;
        if (StopRequested()) return;
        if (got < 0 && error == EINTR) continue;
        if (got < 0) return Fail(kHttpErrorRecv, error);
        if (got == 0) return; // the server ended early: incomplete, but not an error of ours
        total += got;
        buffered += static_cast<int>(got);
        if (total >= length) {
            // The whole body is here; it counts as complete once the sink has taken all of it.
            if (HandPieces(m_buffer, buffered, offset, false)) m_complete = true;
            return;
        }
        int whole = buffered - buffered % kPieceBytes;
        if (whole > 0) {
            if (!HandPieces(m_buffer, whole, offset, true)) return;
            std::memmove(m_buffer, m_buffer + whole, static_cast<size_t>(buffered - whole));
            buffered -= whole;
        }
    }
}

} // namespace ld
