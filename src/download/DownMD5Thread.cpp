#include "download/DownMD5Thread.h"

#include <cstring>

#include "app/Log.h"
#include "download/DownUnits.h"

namespace ld {

CDownMD5Thread::~CDownMD5Thread() {
    Stop(kNoTimeLimit);
}

bool CDownMD5Thread::Start(int64_t packageSize, const std::string& url) {
    m_needed = static_cast<size_t>(ChunkCountOf(packageSize)) * 16;
    m_have = 0;
    m_delivered = false;
    m_list.assign(m_needed, 0);
    Request().rangeStart = 0;
    Request().rangeEnd = 0;
    return CSocketHTTP::Start(url, EHttpMethod::Get, false);
}

bool CDownMD5Thread::OnData(int64_t offset, const char* data, int length) {
    if (m_delivered) return false; // the bytes that matter are in; the rest is not fetched
    if (Response().contentLength < static_cast<int64_t>(m_needed)) {
        OnError(kHttpErrorResponse);
        return false;
    }
    // Only the first chunk count × 16 bytes are kept, whatever length the server announces.
    if (offset < static_cast<int64_t>(m_needed) && offset == static_cast<int64_t>(m_have)) {
        size_t take = std::min(static_cast<size_t>(length), m_needed - m_have);
        std::memcpy(m_list.data() + m_have, data, take);
        m_have += take;
    }
    if (m_have >= m_needed) {
        m_delivered = true;
        // A longer body than needed is cut off here: refusing ends the run (code 9), which is
        // not a failure once the list is delivered.
        return offset + length >= Response().contentLength;
    }
    return true;
}

void CDownMD5Thread::OnError(int code) {
    if (m_delivered) return;
    DebugLogF("MD5文件下载失败: %d", code);
}

bool CDownMD5Thread::TakeList(std::vector<uint8_t>& list) {
    if (IsRunning() || !m_delivered) return false;
    list = std::move(m_list);
    m_list.clear();
    m_delivered = false;
    return true;
}

} // namespace ld
