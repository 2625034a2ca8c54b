#include "download/WriteCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "app/Log.h"
#include "download/DStore.h"
#include "download/Speed.h"
#include "platform/MonoClock.h"

namespace ld {
namespace {

// Writes all of [data, data + length) at `offset`, going on after short writes and EINTR.
bool PositionedWrite(int fd, const uint8_t* data, int64_t length, int64_t offset, int& error) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        offset += n;
        length -= n;
    }
    return true;
}

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CWriteFileThread::~CWriteFileThread() {
    Stop(kNoTimeLimit);
}

void CWriteFileThread::RequestStop() {
    CThread::RequestStop();
    m_cache.Wake();
}

void CWriteFileThread::Run() {
    while (!StopRequested()) {
        switch (m_cache.WriteRound(this)) {
        case CWriteCache::ERound::Idle:
            ++m_cache.m_idleRounds;
            m_cache.WaitForWork();
            break;
        case CWriteCache::ERound::Failed:
            PauseUnlessStopped(500);
            break;
        default:
            break;
        }
    }
}

CSyncFileThread::~CSyncFileThread() {
    Stop(kNoTimeLimit);
}

void CSyncFileThread::RequestStop() {
    CThread::RequestStop();
    m_cache.Wake();
}

void CSyncFileThread::Run() {
    while (!StopRequested()) {
        const bool final = m_cache.m_store->ReceivedRelaxed() >= m_cache.m_size;
        switch (m_cache.SyncRound(this, final)) {
        case CWriteCache::ERound::Idle:
            m_cache.WaitForSync();
            break;
        case CWriteCache::ERound::Failed:
            PauseUnlessStopped(500);
            break;
        default:
            break;
        }
    }
}

CWriteCache::CWriteCache() {
    m_pool.reserve(size_t{kRoomNodes} * 2);
    m_all.reserve(size_t{kRoomNodes} * 2);
}

CWriteCache::~CWriteCache() {
    Destroy();
}

bool CWriteCache::Open(CDStore* store, const std::string& packagePath, int64_t size) {
    if (m_fd >= 0) return true;
    m_store = store;
    m_path = packagePath;
    m_size = size;
    int fd = ::open(packagePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size > size && ::ftruncate(fd, size) != 0)) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Allocating every block now makes a full disk fail here rather than in the middle of the
    // download, and keeps later writes from changing the file's size.
    int rc = ::posix_fallocate(fd, 0, size);
    if (rc != 0) {
        ::close(fd);
        errno = rc;
        return false;
    }
    m_fd = fd;
    if (!m_thread.Start(false) || !m_syncThread.Start(false)) {
        StopThreads(CThread::kNoTimeLimit);
        ::close(m_fd);
        m_fd = -1;
        errno = EAGAIN;
        return false;
    }
    return true;
}

int CWriteCache::PiecesIn(const CacheNode* node) const {
    int64_t rest = m_size - node->offset;
    int64_t pieces = (rest + kPieceSize - 1) / kPieceSize;
    return pieces >= kPiecesPerWindow ? kPiecesPerWindow : static_cast<int>(pieces);
}

bool CWriteCache::Put(int64_t offset, const char* data, int length) {
    const int64_t window = offset & ~static_cast<int64_t>(kWindowSize - 1);
    if (m_fd < 0 || offset < 0 || offset % kPieceSize != 0 || length <= 0 || offset - window + length > kWindowSize ||
        offset + length > m_size)
        return false;
    const int64_t now = m_store->Clock().TickMs();
    std::lock_guard<std::mutex> lock(m_lock);
    CacheNode* node = m_head;
    while (node != nullptr && node->offset != window)
        node = node->next;
    if (node == nullptr) {
        if (!m_pool.empty()) {
            node = m_pool.back();
            m_pool.pop_back();
        } else {
            node = new (std::nothrow) CacheNode;
            if (node == nullptr) return false;
            m_all.push_back(node);
        }
        node->offset = window;
        node->since = now;
        node->first = static_cast<int32_t>((offset - window) / kPieceSize);
        node->filled = 0;
        std::memset(node->bits, 0, sizeof node->bits);
        node->next = m_head;
        m_head = node;
        m_store->OnCacheNodes(++m_busy);
        DebugLogF("ACacheNode: %lld", static_cast<long long>(window));
    }
    node->tick = now;
    const int64_t inWindow = offset - window;
    std::memcpy(node->data + inWindow, data, static_cast<size_t>(length));
    for (int64_t piece = inWindow / kPieceSize; piece * kPieceSize < inWindow + length; ++piece)
        SetBit(node->bits, piece);
    if (inWindow / kPieceSize < node->first) {
        // Pieces before the node's lowest one: the run is counted again from them.
        node->first = static_cast<int32_t>(inWindow / kPieceSize);
        node->filled = 0;
    }
    while (node->first + node->filled < kPiecesPerWindow && TestBit(node->bits, node->first + node->filled))
        ++node->filled;
    if (IsFull(node)) {
        m_fullNode = true;
        m_work.notify_one();
    }
    return true;
}

size_t CWriteCache::NodeCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<size_t>(m_busy);
}

size_t CWriteCache::AllocatedNodes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_all.size();
}

void CWriteCache::Wake() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_work.notify_all();
    m_syncWork.notify_all();
}

void CWriteCache::StopThreads(int timeoutMs) {
    // Both are asked first, so that neither waits for the other's lock meanwhile.
    m_thread.RequestStop();
    m_syncThread.RequestStop();
    m_thread.Stop(timeoutMs);
    m_syncThread.Stop(timeoutMs);
}

bool CWriteCache::IsSyncDueLocked() {
    return !m_unsynced.empty() &&
           (m_unsyncedBytes >= kSyncBytes || UnsyncedAgeMs() >= kSyncMs ||
            m_store->Clock().TickMs() - m_unsyncedOldestTick >= kDurableMs || m_store->ReceivedRelaxed() >= m_size);
}

void CWriteCache::WaitForSync() {
    std::unique_lock<std::mutex> lock(m_lock);
    int64_t timeoutMs = 1000;
    if (!m_unsynced.empty()) {
        const int64_t durableLeft = m_unsyncedOldestTick + kDurableMs - m_store->Clock().TickMs();
        timeoutMs = std::min(kSyncMs - UnsyncedAgeMs(), WaitStepMs(m_store->Clock(), durableLeft, kTestClockStepMs));
        timeoutMs = std::max<int64_t>(1, timeoutMs);
    }
    m_syncWork.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return m_syncThread.StopRequested() || IsSyncDueLocked(); });
}

int64_t CWriteCache::UnsyncedAgeMs() {
    if (m_unsynced.empty()) return 0;
    return (SteadyUs() - m_unsyncedSinceUs) / 1000;
}

// Milliseconds until the oldest piece in a node has waited kDurableMs (1000 with no node).
int64_t CWriteCache::DurableLeftMsLocked(int64_t now) const {
    int64_t left = 1000;
    for (const CacheNode* node = m_head; node != nullptr; node = node->next)
        left = std::min(left, node->since + kDurableMs - now);
    return left;
}

bool CWriteCache::WaitForWork() {
    const int64_t now = m_store->Clock().TickMs();
    std::unique_lock<std::mutex> lock(m_lock);
    // Under memory pressure idle partial nodes are looked at soon; otherwise a full node (or the
    // stop) wakes the writer, or the moment the oldest piece has waited long enough.
    int64_t timeoutMs = 1000;
    if (m_head != nullptr) timeoutMs = WaitStepMs(m_store->Clock(), DurableLeftMsLocked(now), kTestClockStepMs);
    if (m_busy >= kRoomNodes) timeoutMs = std::min<int64_t>(timeoutMs, kPressureIdleMs);
    timeoutMs = std::max<int64_t>(1, timeoutMs);
    return m_work.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_fullNode || m_thread.StopRequested(); });
}

int CWriteCache::PickNodes(CacheNode** picked, bool all) {
    const int64_t now = m_store->Clock().TickMs();
    const bool final = m_store->ReceivedRelaxed() >= m_size;
    std::lock_guard<std::mutex> lock(m_lock);
    m_fullNode = false;
    const bool pressure = m_busy >= kRoomNodes;
    int count = 0;
    CacheNode** link = &m_head;
    while (*link != nullptr && count < kMaxRoundNodes) {
        CacheNode* node = *link;
        const int64_t idle = now - node->tick;
        const bool due = now - node->since >= kDurableMs || idle > m_idleFlushMs;
        if (all || final || IsFull(node) || due || (pressure && idle > kPressureIdleMs)) {
            // Detached while it is written, so that pieces arriving meanwhile go to a new node
            // instead of into memory the writer has already copied from.
            *link = node->next;
            node->next = nullptr;
            picked[count++] = node;
        } else {
            link = &node->next;
        }
    }
    return count;
}

void CWriteCache::PutBack(CacheNode** nodes, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < count; ++i) {
        nodes[i]->next = m_head;
        m_head = nodes[i];
    }
}

// Returns written (or dropped) nodes to the pool and queues their runs for the next sync.
void CWriteCache::Recycle(CacheNode** nodes, int count, const std::vector<Run>& runs) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < count; ++i)
        m_pool.push_back(nodes[i]);
    m_busy -= count;
    if (!runs.empty()) {
        int64_t oldest = nodes[0]->since;
        for (int i = 1; i < count; ++i)
            oldest = std::min(oldest, nodes[i]->since);
        if (m_unsynced.empty()) {
            m_unsyncedSinceUs = SteadyUs();
            m_unsyncedOldestTick = oldest;
        } else {
            m_unsyncedOldestTick = std::min(m_unsyncedOldestTick, oldest);
        }
        for (const Run& run : runs) {
            m_unsynced.push_back(run);
            m_unsyncedBytes += run.length;
        }
        if (IsSyncDueLocked()) m_syncWork.notify_one();
    }
    m_store->OnCacheNodes(m_busy);
}

// Appends the runs of consecutive present pieces of `node`, a full node being one run.
void CWriteCache::AddRuns(const CacheNode* node, std::vector<Run>& runs) const {
    const int64_t windowLength = std::min<int64_t>(kWindowSize, m_size - node->offset);
    if (IsFull(node)) {
        const int64_t from = static_cast<int64_t>(node->first) * kPieceSize;
        runs.push_back({node->offset + from, static_cast<int>(windowLength - from)});
        return;
    }
    for (int piece = node->first; piece < kPiecesPerWindow;) {
        if (!TestBit(node->bits, piece)) {
            ++piece;
            continue;
        }
        int end = piece;
        while (end < kPiecesPerWindow && TestBit(node->bits, end))
            ++end;
        const int64_t from = static_cast<int64_t>(piece) * kPieceSize;
        const int64_t to = std::min<int64_t>(static_cast<int64_t>(end) * kPieceSize, windowLength);
        runs.push_back({node->offset + from, static_cast<int>(to - from)});
        piece = end;
    }
}

bool CWriteCache::WriteNodes(CacheNode* const* nodes, int count, std::vector<Run>& runs, int& error) {
    runs.clear();
    for (int n = 0; n < count; ++n) {
        const CacheNode* node = nodes[n];
        DebugLogF("WriteDataToFile: %lld", static_cast<long long>(node->offset));
        const size_t first = runs.size();
        AddRuns(node, runs);
        for (size_t r = first; r < runs.size(); ++r) {
            const uint8_t* from = node->data + (runs[r].offset - node->offset);
            if (!PositionedWrite(m_fd, from, runs[r].length, runs[r].offset, error)) return false;
        }
    }
    return true;
}

// Tells the store which bytes reached the package file, so that they can be hashed while they
// are still in the page cache. Without the store's lock (see CDStore::OnDataWritten).
void CWriteCache::ReportWritten(const std::vector<Run>& runs) {
    for (const Run& run : runs)
        m_store->OnDataWritten(run.offset, run.length);
}

// Sends written runs on their way to the disk at once. Left to the kernel, dirty pages wait for
// the next sync, and the disk then works only while the writer is inside fdatasync and writes
// nothing: the download stalls for every sync. Started early, the disk writes while the writer
// goes on, and the sync finds little left to wait for. Only a start: durability still comes
// from the sync.
void CWriteCache::StartWriteback(const std::vector<Run>& runs) {
    for (const Run& run : runs)
        ::sync_file_range(m_fd, run.offset, run.length, SYNC_FILE_RANGE_WRITE);
}

// Drops synced runs from the page cache when nobody reads them again: a package is written once,
// and gigabytes of it in the page cache would push out what the rest of the system keeps there
// (and on some virtual machines every fresh page costs more than a reused one).
void CWriteCache::DropSynced(const std::vector<Run>& runs) {
    if (!m_dropSynced) return;
    for (const Run& run : runs)
        ::posix_fadvise(m_fd, run.offset, run.length, POSIX_FADV_DONTNEED);
}

bool CWriteCache::RecordRuns(const std::vector<Run>& runs) {
    bool go = true;
    for (size_t r = 0; r < runs.size() && go; ++r)
        go = m_store->WriteFileBlock(runs[r].offset, runs[r].length);
    m_store->FlushProgress();
    return go;
}

// Makes the unsynced runs durable and records them, when they are due or `force` is set.
CWriteCache::ERound CWriteCache::SyncRound(const CThread* syncer, bool force) {
    std::vector<Run> runs;
    int64_t oldestTick = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_unsynced.empty()) return ERound::Idle;
        if (!force && !IsSyncDueLocked()) return ERound::Idle;
        runs.swap(m_unsynced);
        m_unsyncedBytes = 0;
        oldestTick = m_unsyncedOldestTick;
    }
    const int64_t start = SteadyUs();
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        ErrorLogF("WriteDataToFile failed: %s sync: %s", m_path.c_str(), std::strerror(error));
        m_store->SetWriteError(error);
        // The kernel may have dropped the pages it could not write: fetch those bytes again.
        auto storeLock = m_store->LockUnlessStopped(syncer);
        if (storeLock.owns_lock()) {
            for (const Run& run : runs)
                m_store->ForgetReceived(run.offset, run.length);
        }
        return ERound::Failed;
    }
    DebugLogF("写入成功, 消耗时间: %d", static_cast<int>((SteadyUs() - start) / 1000));
    if (!m_writeFailed) m_store->SetWriteError(0);
    auto storeLock = m_store->LockUnlessStopped(syncer);
    if (!storeLock.owns_lock()) {
        // The store is closing and holds its lock: the closing thread records these.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_unsynced.empty()) {
            m_unsyncedSinceUs = SteadyUs();
            m_unsyncedOldestTick = oldestTick;
        } else {
            m_unsyncedOldestTick = std::min(m_unsyncedOldestTick, oldestTick);
        }
        for (const Run& run : runs) {
            m_unsynced.push_back(run);
            m_unsyncedBytes += run.length;
        }
        return ERound::Abandoned;
    }
    const bool go = RecordRuns(runs);
    storeLock.unlock();
    DropSynced(runs);
    if (!go && syncer != nullptr) {
        // The store is complete: nothing is left to write or sync.
        m_thread.RequestStop();
        m_syncThread.RequestStop();
    }
    return ERound::Wrote;
}

CWriteCache::ERound CWriteCache::WriteRound(const CThread* writer) {
    CacheNode* picked[kMaxRoundNodes];
    const bool all = writer == nullptr;
    const int count = PickNodes(picked, all);
    std::vector<Run> runs;
    if (count > 0) {
        int error = 0;
        if (!WriteNodes(picked, count, runs, error)) {
            ErrorLogF("WriteDataToFile failed: %s at %lld: %s", m_path.c_str(),
                      static_cast<long long>(picked[0]->offset), std::strerror(error));
            m_store->SetWriteError(error);
            m_writeFailed = true;
            // The writer keeps the nodes and tries again; the closing thread has nobody to retry.
            if (all)
                Recycle(picked, count, {});
            else
                PutBack(picked, count);
            return ERound::Failed;
        }
        m_writeFailed = false;
        ReportWritten(runs);
        StartWriteback(runs);
        Recycle(picked, count, runs);
        if (writer != nullptr) m_store->WaitForHashing(*writer);
    }
    // The writer leaves syncing to the syncer; the closing thread syncs what it wrote itself.
    if (!all) return count > 0 ? ERound::Wrote : ERound::Idle;
    const ERound synced = SyncRound(nullptr, true);
    return synced == ERound::Idle && count > 0 ? ERound::Wrote : synced;
}

bool CWriteCache::FlushAll() {
    if (m_fd < 0) return true;
    StopThreads(300);
    bool ok = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            ERound round = WriteRound(nullptr);
            if (round == ERound::Idle) break;
            if (round == ERound::Failed) ok = false;
        }
        // A writer or syncer that was still busy when the time limit passed gives its nodes and
        // runs back as soon as it sees the stop; wait for them and write those too.
        if (pass == 0) StopThreads(CThread::kNoTimeLimit);
    }
    return ok;
}

void CWriteCache::Destroy() {
    StopThreads(CThread::kNoTimeLimit);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (CacheNode* node : m_all)
            delete node;
        m_all.clear();
        m_pool.clear();
        m_head = nullptr;
        m_unsynced.clear();
        m_unsyncedBytes = 0;
        if (m_busy != 0 && m_store != nullptr) m_store->OnCacheNodes(0);
        m_busy = 0;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace ld
