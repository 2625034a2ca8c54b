#include "download/DownManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/Config.h"
#include "app/Log.h"
#include "download/DStore.h"
#include "download/DownUnits.h"
#include "download/LockSpeed.h"
#include "download/Speed.h"

namespace ld {

namespace {

// Gaps this long or shorter are left to the thread already in them.
constexpr uint32_t kMinSplitPieces = 2048;
// Split points are aligned to whole write-cache windows from the gap's start.
constexpr uint32_t kSplitAlignPieces = kPiecesPerWindow;
// A failed thread rests this long before it is given work again.
constexpr int64_t kRetryDelayMs = 5000;
// How long Check waits for a thread whose run has returned to finish ending.
constexpr int kRunEndWaitMs = 1000;

// Index of the first set bit in [from, count), or `count` when none is set.
int64_t NextSetBit(const uint8_t* bits, int64_t from, int64_t count) {
    int64_t i = from;
    while (i < count && (i & 7) != 0) {
        if (TestBit(bits, i)) return i;
        ++i;
    }
    while (i + 8 <= count && bits[i >> 3] == 0)
        i += 8;
    while (i < count) {
        if (TestBit(bits, i)) return i;
        ++i;
    }
    return count;
}

} // namespace

bool CStoreTarget::WritePiece(int length, CDownThread& thread, int64_t offset, const char* data) {
    if (thread.StopRequested()) return false;
    if (m_limiter && !m_limiter->Throttle(length, thread)) return false;
    // A piece that opens a window may need a new cache node: wait there while the disk is behind.
    if (offset % kWindowSize == 0 && !m_store.WaitForCacheRoom(thread)) return false;
    if (m_meter) m_meter->Add(length);
    return m_store.Write(offset, data, length);
}

bool IDownTarget::WriteRun(int length, CDownThread& thread, int64_t offset, const char* data) {
    for (int used = 0; used < length;) {
        const int piece = std::min(kPieceSize, length - used);
        if (!WritePiece(piece, thread, offset + used, data + used)) return false;
        used += piece;
    }
    return true;
}

bool CStoreTarget::WriteRun(int length, CDownThread& thread, int64_t offset, const char* data) {
    // Under a speed limit the pieces pass the limiter one by one, so that its sleeps stay short
    // and a stop is seen within one of them; without one the run is stored under one lock.
    if (m_limiter && m_limiter->Limit() != 0) return IDownTarget::WriteRun(length, thread, offset, data);
    if (thread.StopRequested()) return false;
    if (offset % kWindowSize == 0 && !m_store.WaitForCacheRoom(thread)) return false;
    int taken = 0;
    const bool goOn = m_store.WriteRun(offset, data, length, &taken);
    if (m_meter) m_meter->Add(taken);
    return goOn;
}

std::vector<uint8_t> CStoreTarget::GetBitmapCopy() {
    return m_store.GetBitmapCopy();
}

bool CStoreTarget::IsRefusingPieces() {
    return m_store.GetWriteError() != 0;
}

namespace downplan {

std::vector<DownRange> MakeGapList(const std::vector<uint8_t>& snapshot, size_t maxGaps,
                                   const std::vector<RunningThread>& running) {
    std::vector<DownRange> gaps;
    if (snapshot.size() < static_cast<size_t>(kProgressHeaderSize)) return gaps;
    ProgressHeader header;
    std::memcpy(&header, snapshot.data(), sizeof header);
    const int64_t count = header.pieceCount;
    if (count <= 0 || snapshot.size() < static_cast<size_t>(kProgressHeaderSize + BitmapBytesOf(count))) return gaps;
    const uint8_t* bits = snapshot.data() + kProgressHeaderSize;

    maxGaps += running.size();
    gaps.reserve(maxGaps);
    int64_t next = 0;
    while (gaps.size() < maxGaps) {
        const int64_t first = NextClearBit(bits, next, count);
        if (first >= count) break;
        const int64_t end = NextSetBit(bits, first, count);
        gaps.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(end), nullptr});
        next = end;
    }
    // Before the threads have written much, one gap can hold several of them (a fresh file is a
    // single gap), and a thread that has not delivered yet sits past its gap's first piece. Each
    // thread owns only the part from its position to the next thread's; what lies before the
    // lowest one is nobody's. So a split is made in one thread's share and a new run never starts
    // where another thread is about to deliver.
    std::vector<RunningThread> byPiece(running);
    std::sort(byPiece.begin(), byPiece.end(),
              [](const RunningThread& a, const RunningThread& b) { return a.currentPiece < b.currentPiece; });
    // Shares appended below are visited too: a third thread in the same gap lies in the second's.
    for (size_t g = 0; g < gaps.size(); ++g) {
        for (const RunningThread& r : byPiece) {
            DownRange& gap = gaps[g];
            if (r.currentPiece < gap.first || r.currentPiece >= gap.end) continue;
            const int64_t position = r.position >= 0 ? std::min(r.position, r.currentPiece)
                                                     : (gap.thread ? r.currentPiece : int64_t{gap.first});
            if (position <= gap.first) {
                gap.thread = r.thread;
                continue;
            }
            const DownRange share{static_cast<uint32_t>(position), gap.end, r.thread};
            gap.end = share.first;
            gaps.push_back(share);
            break;
        }
    }
    // Shares were appended out of order; the plan reads best, and picks equal gaps, in file order.
    std::sort(gaps.begin(), gaps.end(), [](const DownRange& a, const DownRange& b) { return a.first < b.first; });
    return gaps;
}

bool PickWork(std::vector<DownRange>& gaps, const void* thread, int divisor, uint32_t& startPiece) {
    int freeIndex = -1;
    int busyIndex = -1;
    for (int i = 0; i < static_cast<int>(gaps.size()); ++i) {
        int& best = gaps[i].thread ? busyIndex : freeIndex;
        // Strictly longer only, so that the earlier of two equal gaps wins.
        if (best < 0 || gaps[i].end - gaps[i].first > gaps[best].end - gaps[best].first) best = i;
    }
    if (freeIndex >= 0) {
        gaps[freeIndex].thread = thread;
        startPiece = gaps[freeIndex].first;
        return true;
    }
    if (busyIndex < 0) return false;
    const DownRange busy = gaps[busyIndex];
    const uint32_t length = busy.end - busy.first;
    if (length <= kMinSplitPieces) return false;
    divisor = std::clamp(divisor, 1, 255);
    const uint32_t step = length / static_cast<uint32_t>(divisor) / kSplitAlignPieces * kSplitAlignPieces;
    // A step of 0 would start a second connection on the same pieces as the first, and a step
    // of the whole length would start one past the gap; neither splits anything.
    if (step == 0 || step >= length) return false;
    const uint32_t split = busy.first + step;
    gaps[busyIndex].end = split;
    gaps.push_back({split, busy.end, thread});
    startPiece = split;
    return true;
}

int64_t RequestPieces(int64_t segmentPieces, int maxDivisor) {
    if (segmentPieces <= kMinSplitPieces) return std::max<int64_t>(segmentPieces, 0);
    const int64_t step = segmentPieces / std::max(maxDivisor, 1) / kSplitAlignPieces * kSplitAlignPieces;
    return std::min(segmentPieces, std::max<int64_t>(kSplitAlignPieces, step - kSplitAlignPieces));
}

} // namespace downplan

bool IsPermanentFailure(const DownFailure& failure) {
    if (failure.code == kHttpErrorUrl || failure.sizeChanged) return true;
    if (failure.code != kHttpErrorStatus) return false;
    const int status = failure.httpStatus;
    if (status >= 200 && status <= 299) return failure.contentLength <= 0;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return false;
    return true;
}

CDownManager::CDownManager(IDownTarget& target, std::string url, int64_t size, int threadCount, IMonoClock* clock)
    : m_target(target), m_clock(clock ? *clock : SystemMonoClock()), m_url(std::move(url)), m_size(size) {
    if (threadCount < 0) threadCount = 0;
    m_splitDivisorLimit = std::max(2, threadCount + 1);
    std::vector<DownRange> gaps;
    if (!m_target.IsRefusingPieces()) gaps = MakeGapList(static_cast<size_t>(threadCount), {});
    m_threads.reserve(static_cast<size_t>(threadCount));
    std::vector<CDownThread*> all;
    for (int i = 0; i < threadCount; ++i) {
        m_threads.push_back(std::make_unique<CDownThread>(*this));
        all.push_back(m_threads.back().get());
    }
    // A thread that gets no work stays idle until a check finds some.
    GiveWork(gaps, all, threadCount + 1);
}

CDownManager::~CDownManager() {
    // Ask every thread first (which also shuts its connection down), so that they end together
    // rather than one after the other.
    for (auto& thread : m_threads)
        thread->Stop(0);
    for (auto& thread : m_threads)
        thread->Stop(CThread::kNoTimeLimit);
    m_threads.clear();
}

bool CDownManager::Check() {
    JoinEndedRuns();
    std::vector<CDownThread*> running;
    std::vector<CDownThread*> idle;
    size_t errors = 0;
    const int64_t now = m_clock.TickMs();
    for (auto& thread : m_threads) {
        if (thread->IsRunning()) {
            running.push_back(thread.get());
            continue;
        }
        const int code = thread->ErrorCode();
        if (code >= kHttpErrorUrl && code <= kHttpErrorRecv) {
            ++errors;
            if (now - thread->ErrorTick() > kRetryDelayMs) idle.push_back(thread.get());
        } else {
            idle.push_back(thread.get());
        }
    }
    int64_t delivered = 0;
    for (auto& thread : m_threads)
        delivered += thread->Delivered();
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        if (delivered != m_deliveredMark) m_failedRunsInRow = 0;
        if (m_failedRunsInRow >= m_threads.size() && !m_threads.empty()) errors = m_threads.size();
    }
    m_deliveredMark = delivered;
    if (errors >= m_threads.size()) return false;
    if (idle.empty()) return true;
    if (!m_replan) {
        if (!running.empty()) return true;
        m_replan = true;
    }
    if (m_target.IsRefusingPieces()) return true;

    std::vector<DownRange> gaps = MakeGapList(idle.size(), running);
    if (!GiveWork(gaps, idle, static_cast<int>(idle.size()) + 1)) m_replan = false;
    return true;
}

bool CDownManager::WaitForChange(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_eventLock);
    const bool changed = m_event.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                          [this] { return m_runEnds != m_seenRunEnds; });
    m_seenRunEnds = m_runEnds;
    return changed;
}

DownFailure CDownManager::LastFailure() const {
    std::lock_guard<std::mutex> guard(m_eventLock);
    return m_lastFailure;
}

int CDownManager::RunningCount() const {
    int count = 0;
    for (const auto& thread : m_threads)
        count += thread->IsRunning() ? 1 : 0;
    return count;
}

void CDownManager::OnRunEnded(const CDownThread& thread) {
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        ++m_runEnds;
        const int code = thread.ErrorCode();
        if (code >= kHttpErrorUrl && code <= kHttpErrorRecv && thread.Received() == 0) ++m_failedRunsInRow;
    }
    m_event.notify_all();
}

void CDownManager::OnRunFailed(const CDownThread& /*thread*/, const DownFailure& failure) {
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_lastFailure = failure;
}

// A run whose body has returned is over as far as the plan goes; waiting here for its thread to
// clear the running flag (microseconds) lets a check reuse it at once instead of a tick later.
void CDownManager::JoinEndedRuns() {
    for (auto& thread : m_threads) {
        if (thread->IsRunning() && !thread->IsRunActive()) thread->WaitRunEnd(kRunEndWaitMs);
    }
}

std::vector<DownRange> CDownManager::MakeGapList(size_t maxGaps, const std::vector<CDownThread*>& running) {
    const int64_t start = m_clock.TickMs();
    // The threads keep delivering while the plan is made, so the bitmap and their positions are
    // read in an order that keeps them consistent. Each thread's position (the first piece of the
    // step it is handing over, which may still be on its way into the store) is read before the
    // bitmap: every piece of its run before that one is then in the bitmap, so its share starts at
    // or before the first missing piece and nothing it is delivering looks like nobody's. Its
    // current piece is read after the bitmap: it is then at or past that first missing piece, so
    // the thread is found in its gap and the gap never looks free.
    std::vector<downplan::RunningThread> runningPieces;
    runningPieces.reserve(running.size());
    for (CDownThread* thread : running) {
        runningPieces.push_back({thread, 0, thread->HandedPiece()});
    }
    const std::vector<uint8_t> snapshot = m_target.GetBitmapCopy();
    for (size_t i = 0; i < running.size(); ++i)
        runningPieces[i].currentPiece = running[i]->CurrentPiece();
    std::vector<DownRange> gaps = downplan::MakeGapList(snapshot, maxGaps, runningPieces);
    if (IsDebugOn()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "文件总块数: %lld, 耗时: %d, 计算出需要下载%d块数据: ", static_cast<long long>(m_size / 1024),
                      static_cast<int>(m_clock.TickMs() - start), static_cast<int>(gaps.size()));
        LogLine(line);
        for (const DownRange& gap : gaps) {
            std::snprintf(line, sizeof line, "thread:%p %d-%d", gap.thread, static_cast<int>(gap.first),
                          static_cast<int>(gap.end));
            LogLine(line);
        }
    }
    return gaps;
}

bool CDownManager::GiveWork(std::vector<DownRange>& gaps, const std::vector<CDownThread*>& idle, int firstDivisor) {
    const bool oneGap = gaps.size() == 1;
    std::vector<std::pair<CDownThread*, uint32_t>> picked;
    bool all = true;
    for (size_t i = 0; i < idle.size(); ++i) {
        const int divisor = oneGap ? firstDivisor - static_cast<int>(i) : 2;
        uint32_t startPiece = 0;
        if (!downplan::PickWork(gaps, idle[i], divisor, startPiece)) {
            all = false;
            break;
        }
        picked.emplace_back(idle[i], startPiece);
    }
    // The plan is complete: every segment now has its final end. Running threads whose segment a
    // split cut stop at the cut; new runs ask for nothing past theirs.
    for (const DownRange& gap : gaps) {
        if (!gap.thread) continue;
        for (auto& thread : m_threads) {
            if (thread.get() == gap.thread && thread->IsRunActive())
                thread->LimitEnd(static_cast<int64_t>(gap.end) * kPieceSize);
        }
    }
    for (const auto& pick : picked) {
        CDownThread* thread = pick.first;
        const uint32_t startPiece = pick.second;
        auto gap = std::find_if(gaps.begin(), gaps.end(),
                                [&](const DownRange& g) { return g.thread == thread && g.first == startPiece; });
        const int64_t end = gap != gaps.end() ? static_cast<int64_t>(gap->end) * kPieceSize : m_size;
        if (!thread->Start(m_url, static_cast<int64_t>(startPiece) * kPieceSize, end)) {
            if (IsDebugOn()) LogErrorLine("CDownThread Start failed: " + m_url + " ");
            all = false;
        }
    }
    return all;
}

} // namespace ld
