#include "download/DownThread.h"

#include <cstdio>

#include "app/Config.h"
#include "app/Log.h"
#include "download/DownManager.h"
#include "download/Speed.h"

namespace ld {

CDownThread::CDownThread(CDownManager& manager) : m_manager(manager) {}

CDownThread::~CDownThread() {
    // The sink uses this object's members and its manager: the run must be over before they go.
    Stop(kNoTimeLimit);
}

bool CDownThread::Start(const std::string& url, int64_t rangeStart, int64_t rangeEnd) {
    m_rangeStart = rangeStart;
    m_rangeEnd = rangeEnd;
    m_received.store(0, std::memory_order_relaxed);
    m_sizeChanged = false;
    // The record keeps the previous run's range, so both ends are always written; a start and
    // end of 0 sends no Range line.
    Request().rangeStart = rangeStart > 0 ? rangeStart : 0;
    Request().rangeEnd = rangeEnd > 0 ? rangeEnd : 0;
    if (IsDebugOn()) {
        char line[128];
        std::snprintf(line, sizeof line, "CDownThread Create - pThread:%p, Start:%lld", static_cast<void*>(this),
                      static_cast<long long>(rangeStart));
        LogLine(line);
    }
    m_runActive.store(true);
    if (!CSocketHTTP::Start(url, EHttpMethod::Get, false)) {
        m_runActive.store(false);
        return false;
    }
    return true;
}

void CDownThread::Run() {
    CSocketHTTP::Run();
    m_runActive.store(false);
    m_manager.OnRunEnded(*this);
}

bool CDownThread::OnData(int64_t offset, const char* data, int length) {
    // Only this thread writes the count; the manager reads it without a lock.
    m_received.store(m_received.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    if (StopRequested()) return false;
    if (!m_manager.Target().WritePiece(length, *this, m_rangeStart + offset, data)) return false;
    if (length != 1024 && IsDebugOn()) {
        char line[160];
        std::snprintf(line, sizeof line, "DoWriteData != 1024, t:%p, offset:%lld, downsize:%lld, readlen:%d",
                      static_cast<void*>(this), static_cast<long long>(m_rangeStart),
                      static_cast<long long>(Received()), length);
        LogLine(line);
    }
    return true;
}

bool CDownThread::ReceiveHeader() {
    if (!CSocketHTTP::ReceiveHeader()) return false;
    const CHttpResponse& response = Response();
    // A range that starts past the end of the file: the package became shorter.
    if (response.status == 416) m_sizeChanged = true;
    // Statuses and missing lengths are judged by the caller.
    if (response.status < 200 || response.status > 299 || response.contentLength <= 0) return true;
    if (response.contentLength == m_manager.Size() - m_rangeStart) return true;
    m_sizeChanged = true;
    return false;
}

void CDownThread::OnError(int code) {
    CSocketHTTP::OnError(code);
    m_errorTick.store(m_manager.Clock().TickMs(), std::memory_order_relaxed);
    const CHttpResponse& response = Response();
    if (IsDebugOn()) {
        const std::string socketText = SocketErrorText("", LastSystemError());
        char line[512];
        std::snprintf(line, sizeof line,
                      "CDownThread Error - code:%d dwError:%s, ErrorCode:%d pThread:%p, Start:%lld, DownSize:%lld, %s",
                      response.status, HttpErrorName(code), LastSystemError(), static_cast<void*>(this),
                      static_cast<long long>(m_rangeStart), static_cast<long long>(Received()), socketText.c_str());
        LogLine(line);
    }
    if (code >= kHttpErrorUrl && code <= kHttpErrorRecv) {
        DownFailure failure;
        failure.code = code;
        failure.httpStatus = IsHeaderReceived() ? response.status : 0;
        failure.contentLength = IsHeaderReceived() ? response.contentLength : 0;
        failure.systemError = LastSystemError();
        failure.sizeChanged = m_sizeChanged;
        m_manager.OnRunFailed(*this, failure);
    }
}

} // namespace ld
