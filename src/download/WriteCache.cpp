#include "download/WriteCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "download/DStore.h"
#include "download/Speed.h"
#include "download/StoreLog.h"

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

}  // namespace

CWriteFileThread::~CWriteFileThread() { Stop(kNoTimeLimit); }

void CWriteFileThread::RequestStop() {
    CThread::RequestStop();
    m_cache.Wake();
}

void CWriteFileThread::Run() {
    while (!StopRequested()) {
        switch (m_cache.WriteRound(this)) {
        case CWriteCache::ERound::Idle:
            m_cache.WaitForWork(1000);
            break;
        case CWriteCache::ERound::Failed:
            PauseUnlessStopped(500);
            break;
        default:
            break;
        }
    }
}

CWriteCache::CWriteCache() { m_pool.reserve(kPoolLimit); }

CWriteCache::~CWriteCache() { Destroy(); }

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
    if (!m_thread.Start(false)) {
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
    if (m_fd < 0 || offset < 0 || length <= 0 || length > kPieceSize || offset + length > m_size) return false;
    const int64_t window = offset & ~static_cast<int64_t>(kWindowSize - 1);
    const int64_t now = m_store->Clock().TickMs();
    std::lock_guard<std::mutex> lock(m_lock);
    CacheNode* node = m_head;
    while (node != nullptr && node->offset != window) node = node->next;
    if (node == nullptr) {
        if (!m_pool.empty()) {
            node = m_pool.back();
            m_pool.pop_back();
        } else {
            node = new (std::nothrow) CacheNode;
            if (node == nullptr) return false;
        }
        node->offset = window;
        node->filled = 0;
        std::memset(node->bits, 0, sizeof node->bits);
        node->next = m_head;
        m_head = node;
        DebugLogF("ACacheNode: %lld", static_cast<long long>(window));
    }
    node->tick = now;
    const int64_t inWindow = offset - window;
    std::memcpy(node->data + inWindow, data, static_cast<size_t>(length));
    SetBit(node->bits, inWindow / kPieceSize);
    while (node->filled < kPiecesPerWindow && TestBit(node->bits, node->filled)) ++node->filled;
    if (IsFull(node)) {
        m_fullNode = true;
        m_work.notify_one();
    }
    return true;
}

size_t CWriteCache::NodeCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t count = 0;
    for (CacheNode* node = m_head; node != nullptr; node = node->next) ++count;
    return count;
}

void CWriteCache::Wake() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_work.notify_all();
}

bool CWriteCache::WaitForWork(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_work.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_fullNode || m_thread.StopRequested(); });
}

int CWriteCache::PickNodes(CacheNode** picked, bool all) {
    const int64_t now = m_store->Clock().TickMs();
    const bool final = m_store->ReceivedRelaxed() >= m_size;
    std::lock_guard<std::mutex> lock(m_lock);
    m_fullNode = false;
    int count = 0;
    CacheNode** link = &m_head;
    while (*link != nullptr && count < kMaxRoundNodes) {
        CacheNode* node = *link;
        if (all || final || IsFull(node) || now - node->tick > m_idleFlushMs) {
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

void CWriteCache::Recycle(CacheNode** nodes, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < count; ++i) {
        if (m_pool.size() < kPoolLimit) m_pool.push_back(nodes[i]);
        else delete nodes[i];
    }
}

bool CWriteCache::WriteNodes(CacheNode* const* nodes, int count, int& error) {
    for (int n = 0; n < count; ++n) {
        const CacheNode* node = nodes[n];
        DebugLogF("WriteDataToFile: %lld", static_cast<long long>(node->offset));
        const int64_t windowLength = std::min<int64_t>(kWindowSize, m_size - node->offset);
        if (IsFull(node)) {
            if (!PositionedWrite(m_fd, node->data, windowLength, node->offset, error)) return false;
            continue;
        }
        // Runs of consecutive present pieces, each written with one call.
        for (int piece = 0; piece < kPiecesPerWindow;) {
            if (!TestBit(node->bits, piece)) {
                ++piece;
                continue;
            }
            int end = piece;
            while (end < kPiecesPerWindow && TestBit(node->bits, end)) ++end;
            int64_t from = static_cast<int64_t>(piece) * kPieceSize;
            int64_t to = std::min<int64_t>(static_cast<int64_t>(end) * kPieceSize, windowLength);
            if (!PositionedWrite(m_fd, node->data + from, to - from, node->offset + from, error)) return false;
            piece = end;
        }
    }
    const int64_t start = m_store->Clock().TickMs();
    if (::fdatasync(m_fd) != 0) {
        error = errno;
        return false;
    }
    DebugLogF("写入成功, 消耗时间: %d", static_cast<int>(m_store->Clock().TickMs() - start));
    return true;
}

bool CWriteCache::RecordNodes(CacheNode* const* nodes, int count) {
    bool go = true;
    for (int n = 0; n < count && go; ++n) {
        const CacheNode* node = nodes[n];
        const int64_t windowLength = std::min<int64_t>(kWindowSize, m_size - node->offset);
        if (IsFull(node)) {
            go = m_store->WriteFileBlock(node->offset, static_cast<int>(windowLength));
            continue;
        }
        for (int piece = 0; piece < kPiecesPerWindow && go;) {
            if (!TestBit(node->bits, piece)) {
                ++piece;
                continue;
            }
            int end = piece;
            while (end < kPiecesPerWindow && TestBit(node->bits, end)) ++end;
            int64_t from = static_cast<int64_t>(piece) * kPieceSize;
            int64_t to = std::min<int64_t>(static_cast<int64_t>(end) * kPieceSize, windowLength);
            go = m_store->WriteFileBlock(node->offset + from, static_cast<int>(to - from));
            piece = end;
        }
    }
    m_store->FlushProgress();
    return go;
}

CWriteCache::ERound CWriteCache::WriteRound(const CThread* writer) {
    CacheNode* picked[kMaxRoundNodes];
    const bool all = writer == nullptr;
    const int count = PickNodes(picked, all);
    if (count == 0) return ERound::Idle;
    int error = 0;
    if (!WriteNodes(picked, count, error)) {
        ErrorLogF("WriteDataToFile failed: %s at %lld: %s", m_path.c_str(), static_cast<long long>(picked[0]->offset),
                  std::strerror(error));
        m_store->SetWriteError(error);
        // The writer keeps the nodes and tries again; the closing thread has nobody to retry.
        if (all) Recycle(picked, count);
        else PutBack(picked, count);
        return ERound::Failed;
    }
    m_store->SetWriteError(0);
    auto storeLock = m_store->LockUnlessStopped(writer);
    if (!storeLock.owns_lock()) {
        // The store is closing and holds its lock: the closing thread writes these again.
        PutBack(picked, count);
        return ERound::Abandoned;
    }
    const bool go = RecordNodes(picked, count);
    storeLock.unlock();
    Recycle(picked, count);
    if (!go && writer != nullptr) m_thread.RequestStop();
    return ERound::Wrote;
}

bool CWriteCache::FlushAll() {
    if (m_fd < 0) return true;
    m_thread.Stop(300);
    bool ok = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            ERound round = WriteRound(nullptr);
            if (round == ERound::Idle) break;
            if (round == ERound::Failed) ok = false;
        }
        // A writer that was still busy when the time limit passed gives its nodes back as soon
        // as it sees the stop; wait for it and write those too.
        if (pass == 0) m_thread.Stop(CThread::kNoTimeLimit);
    }
    return ok;
}

void CWriteCache::Destroy() {
    m_thread.Stop(CThread::kNoTimeLimit);
    std::lock_guard<std::mutex> lock(m_lock);
    while (m_head != nullptr) {
        CacheNode* node = m_head;
        m_head = node->next;
        delete node;
    }
    for (CacheNode* node : m_pool) delete node;
    m_pool.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace ld
