#include "download/DownThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/Config.h"
#include "app/Log.h"
#include "download/DownManager.h"
#include "download/DownUnits.h"
#include "download/Speed.h"

namespace ld {

CDownThread::CDownThread(CDownManager& manager) : m_manager(manager) {}

CDownThread::~CDownThread() {
    // The sink uses this object's members and its manager: the run must be over before they go.
    Stop(kNoTimeLimit);
}

bool CDownThread::Start(const std::string& url, int64_t rangeStart, int64_t rangeEnd) {
    const int64_t size = m_manager.Size();
    m_rangeStart = rangeStart;
    m_rangeEnd.store(rangeEnd > 0 && rangeEnd < size ? rangeEnd : size, std::memory_order_relaxed);
    m_received.store(0, std::memory_order_relaxed);
    m_stepStart.store(0, std::memory_order_relaxed);
    if (IsDebugOn()) {
        char line[128];
        std::snprintf(line, sizeof line, "CDownThread Create - pThread:%p, Start:%lld", static_cast<void*>(this),
                      static_cast<long long>(rangeStart));
        LogLine(line);
    }
    if (!PlanRequest()) return false;
    m_runActive.store(true);
    if (!CSocketHTTP::Start(url, EHttpMethod::Get, false)) {
        m_runActive.store(false);
        return false;
    }
    return true;
}

void CDownThread::LimitEnd(int64_t end) {
    int64_t current = m_rangeEnd.load(std::memory_order_relaxed);
    while (end < current && !m_rangeEnd.compare_exchange_weak(current, end, std::memory_order_relaxed)) {
    }
}

bool CDownThread::PlanRequest() {
    const int64_t size = m_manager.Size();
    m_requestStart = m_rangeStart + Received();
    const int64_t end = std::min(RangeEnd(), size);
    m_sizeChanged = false;
    m_problem.clear();
    if (m_requestStart >= end) return false;
    const int64_t segmentPieces = (end - m_requestStart + kPieceSize - 1) / kPieceSize;
    const int64_t pieces = downplan::RequestPieces(segmentPieces, m_manager.SplitDivisorLimit());
    m_requestEnd = std::min(end, m_requestStart + pieces * kPieceSize);
    // The whole file is asked for without a Range line; everything else with its closed range.
    const bool whole = m_requestStart == 0 && m_requestEnd == size;
    Request().rangeStart = whole ? 0 : m_requestStart;
    Request().rangeEnd = whole ? 0 : m_requestEnd - 1;
    return true;
}

void CDownThread::Run() {
    for (;;) {
        const int64_t before = Received();
        CSocketHTTP::Run();
        if (StopRequested()) break;
        if (IsHeaderReceived() && !IsComplete() && ErrorCode() == kHttpErrorNone && Received() == before) {
            // A server that closes every connection right after the header would otherwise be
            // asked again at once, forever: a request that brought nothing is a failed one.
            m_problem = "the server closed the connection right after the header";
            Fail(kHttpErrorRecv, 0);
            break;
        }
        // A short body (cut, or stopped at a present piece or at the segment's end) ends the run;
        // the manager plans what is still missing.
        if (!IsComplete() || !PlanRequest()) break;
        ResetForNextRequest();
    }
    m_runActive.store(false);
    m_manager.OnRunEnded(*this);
}

bool CDownThread::OnRun(int64_t offset, const char* data, int length) {
    int64_t at = m_requestStart + offset;
    while (length > 0) {
        // Past the request (a whole file sent for a request from 0) or past a segment end that a
        // split lowered: those bytes belong to another thread's work. The end is read again for
        // every step, since a split may lower it meanwhile.
        const int64_t end = std::min(m_requestEnd, RangeEnd());
        if (at >= end) return false;
        // A step never crosses the segment end or a cache window, so the store takes it whole.
        const int step = static_cast<int>(std::min<int64_t>({length, end - at, kWindowSize - at % kWindowSize}));
        // Only this thread writes the counts; the manager reads them without a lock. The step's
        // start is published before the count moves past it (see HandedPiece).
        const int64_t received = m_received.load(std::memory_order_relaxed);
        m_stepStart.store(received, std::memory_order_relaxed);
        m_received.store(received + step, std::memory_order_relaxed);
        m_delivered.store(m_delivered.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
        if (StopRequested()) return false;
        if (!m_manager.Target().WriteRun(step, *this, at, data)) return false;
        at += step;
        data += step;
        length -= step;
    }
    return true;
}

std::string CDownThread::RangeText(int64_t first, int64_t last) const {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + " of " + std::to_string(m_manager.Size());
}

bool CDownThread::ReceiveHeader() {
    if (!CSocketHTTP::ReceiveHeader()) return false;
    const CHttpResponse& response = Response();
    // A range that starts past the end of the file: the package became shorter.
    if (response.status == 416) m_sizeChanged = true;
    // Statuses and missing lengths are judged by the caller.
    if (response.status < 200 || response.status > 299 || response.contentLength <= 0) return true;
    const int64_t size = m_manager.Size();
    const std::string asked = RangeText(m_requestStart, m_requestEnd - 1);
    if (response.status != 206) {
        // The whole file: usable only for a request from the start, and only if it is this file.
        if (response.contentLength != size) {
            m_sizeChanged = true;
            m_problem = "the server sent a package of " + std::to_string(response.contentLength) +
                        " bytes instead of " + std::to_string(size);
        } else if (m_requestStart > 0) {
            m_problem = "the server ignored the byte range and sent the whole package when asked for " + asked;
        }
    } else if (response.rangeState != EContentRangeState::Valid) {
        m_problem = response.rangeState == EContentRangeState::Absent
                        ? "the server sent part of the package without saying which part (no Content-Range)"
                        : "the server sent part of the package with an unreadable Content-Range";
    } else {
        const CContentRange& range = response.contentRange;
        if (range.total >= 0 && range.total != size) {
            m_sizeChanged = true;
            m_problem = "the server sent part of a package of " + std::to_string(range.total) + " bytes instead of " +
                        std::to_string(size);
        } else if (range.first != m_requestStart || range.last != m_requestEnd - 1) {
            m_problem = "the server sent " + RangeText(range.first, range.last) + " when asked for " + asked;
        } else if (response.contentLength != range.last - range.first + 1) {
            // A length that does not fit the range: the answer cannot be told from another file's.
            m_sizeChanged = true;
            m_problem = "the server announced " + std::to_string(response.contentLength) + " bytes for " + asked;
        }
    }
    if (m_problem.empty()) return true;
    // Not a system error: no errno of an earlier call may be reported with it.
    errno = 0;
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
        failure.reason = m_problem;
        if (failure.reason.empty() && !response.badLength.empty())
            failure.reason = "the server announced an impossible size: Content-Length " + response.badLength;
        m_manager.OnRunFailed(*this, failure);
    }
}

} // namespace ld
